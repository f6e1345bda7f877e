// A stand-in for the framework's invoke function: it records every command call and answers
// from a script that a test sets up.
import { act } from "@testing-library/react";
import { vi } from "vitest";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

/** Throwing from a handler rejects the call with the thrown value (the backend's plain text). */
export type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const DOWN = "Unable to connect to the remote server";

export function coreRecord(overrides: Record<string, unknown> = {}) {
  return {
    running: false,
    pid: null,
    config_path: null,
    log_path: null,
    local_socks_host: "127.0.0.1",
    local_socks_port: 2080,
    last_error: null,
    ...overrides,
  };
}

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  /** Answers of the backend commands other than http_request_text, by command name. */
  readonly commands = new Map<string, Handler>();
  /** Answers of http_request_text, by URL (exact) or by the URL's path with its query. */
  readonly http = new Map<string, Handler>();

  constructor() {
    this.commands.set("core_status", () => coreRecord());
    this.commands.set("start_core", () =>
      coreRecord({ running: true, pid: 4242 }),
    );
    this.commands.set("stop_core", () => coreRecord());
    this.commands.set("enable_system_proxy", () => null);
    this.commands.set("restore_system_proxy", () => null);
  }

  install(): this {
    (window as unknown as { __WEFT__: unknown }).__WEFT__ = {
      invoke: (command: string, args?: Record<string, unknown>) =>
        this.invoke(command, args ?? {}),
    };
    return this;
  }

  /** Answers a URL with a JSON document (or text as it is). */
  serve(urlOrPath: string, answer: unknown | Handler): this {
    const handler: Handler =
      typeof answer === "function" ? (answer as Handler) : () => answer;
    this.http.set(urlOrPath, handler);
    return this;
  }

  command(name: string, answer: unknown | Handler): this {
    const handler: Handler =
      typeof answer === "function" ? (answer as Handler) : () => answer;
    this.commands.set(name, handler);
    return this;
  }

  /** The commands called, in order; http_request_text shown as "METHOD path". */
  trail(): string[] {
    return this.calls.map(({ command, args }) => {
      if (command !== "http_request_text") return command;
      const url = new URL(String(args.url));
      return `${String(args.method)} ${url.pathname}${url.search}`;
    });
  }

  requests(path: string): RecordedCall[] {
    return this.calls.filter(
      (call) =>
        call.command === "http_request_text" &&
        new URL(String(call.args.url)).pathname === path,
    );
  }

  private async invoke(
    command: string,
    args: Record<string, unknown>,
  ): Promise<unknown> {
    this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    await Promise.resolve();
    if (command === "http_request_text") {
      const url = String(args.url);
      const parsed = new URL(url);
      const handler =
        this.http.get(url) ?? this.http.get(parsed.pathname + parsed.search);
      if (!handler) throw DOWN;
      const answer = await handler(args);
      return typeof answer === "string" ? answer : JSON.stringify(answer);
    }
    const handler = this.commands.get(command);
    if (!handler) throw `unknown command ${command}`;
    return await handler(args);
  }
}

/** Lets every pending promise chain run to its end (fake timers keep the clock still). */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let round = 0; round < 40; round += 1) {
      await Promise.resolve();
      await vi.advanceTimersByTimeAsync(0);
    }
  });
}

/** Moves the fake clock on, running due timers and what they start. */
export async function elapse(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}
