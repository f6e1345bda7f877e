// A stand-in for the framework's invoke function: it records every call and answers each from
// a script, in order. A call beyond the script fails the test.
import { vi } from "vitest";
import { setApiLogSink, type InvokeFunction } from "../src/api";

export type Answer = { ok: unknown } | { fail: unknown };

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
  options: unknown;
}

export function installInvoke(script: Answer[] = []) {
  const calls: InvokeCall[] = [];
  const pending = [...script];
  const invoke: InvokeFunction = (command, args, options) => {
    calls.push({ command, args, options });
    const answer = pending.shift();
    if (answer === undefined) {
      return Promise.reject(new Error(`unexpected call of ${command}`));
    }
    return "ok" in answer
      ? Promise.resolve(answer.ok)
      : Promise.reject(answer.fail);
  };
  window.__WEFT__ = { invoke };
  return { calls, invoke, remaining: () => pending.length };
}

export function removeInvoke() {
  delete window.__WEFT__;
}

// Collects the API log: the bare lines the sink receives and the prefixed console lines.
export function captureApiLog() {
  const lines: string[] = [];
  const consoleLines: string[] = [];
  setApiLogSink((line) => lines.push(line));
  vi.spyOn(console, "info").mockImplementation((text: string) => {
    consoleLines.push(text);
  });
  return { lines, consoleLines };
}
