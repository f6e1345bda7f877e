import { APP_VERSION } from "./config";

export function App() {
  return (
    <main className="app">
      <h1>Brenvik VPN</h1>
      <p>Windows {APP_VERSION}</p>
    </main>
  );
}
