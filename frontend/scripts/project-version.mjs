// The client's version, written once: the project() statement of the root CMakeLists.txt, which
// the native build takes it from as well.
import { readFileSync } from "node:fs";

export function projectVersion(
  cmakeLists = new URL("../../CMakeLists.txt", import.meta.url),
) {
  const text = readFileSync(cmakeLists, "utf8");
  const found = /^project\(\s*\w+\s+VERSION\s+(\d+\.\d+\.\d+)[\s)]/m.exec(text);
  if (!found) throw new Error("CMakeLists.txt states no project version");
  return found[1];
}
