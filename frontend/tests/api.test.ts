import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  apiLog,
  apiRequest,
  checkAppVersion,
  coreStatus,
  enableSystemProxy,
  fetchUser,
  httpRequestText,
  invokeCommand,
  loginAccount,
  parseJsonText,
  registerAccount,
  requestConnectToken,
  restoreSystemProxy,
  selectApiBaseUrl,
  setApiLogSink,
  startCore,
  stopCore,
} from "../src/api";
import { errorText, logErrorText } from "../src/errors";
import { captureApiLog, installInvoke, removeInvoke } from "./fakeInvoke";

let lines: string[];
let consoleLines: string[];

beforeEach(() => {
  ({ lines, consoleLines } = captureApiLog());
});

afterEach(() => {
  removeInvoke();
});

// Makes the monotonic clock read the given times, one per call.
function clockReads(...times: number[]) {
  const spy = vi.spyOn(performance, "now");
  for (const t of times) spy.mockReturnValueOnce(t);
}

describe("command wrappers", () => {
  it.each<[string, () => Promise<unknown>, string, [string, unknown][]]>([
    [
      "startCore",
      () => startCore('{"log":{}}', "127.0.0.1", 2080),
      "start_core",
      [
        ["configText", '{"log":{}}'],
        ["localSocksHost", "127.0.0.1"],
        ["localSocksPort", 2080],
      ],
    ],
    ["stopCore", () => stopCore(), "stop_core", []],
    ["coreStatus", () => coreStatus(), "core_status", []],
    [
      "enableSystemProxy",
      () => enableSystemProxy("127.0.0.1", 2080),
      "enable_system_proxy",
      [
        ["host", "127.0.0.1"],
        ["port", 2080],
      ],
    ],
    [
      "restoreSystemProxy",
      () => restoreSystemProxy(),
      "restore_system_proxy",
      [],
    ],
    [
      "httpRequestText without body and time-out",
      () => httpRequestText("GET", "https://api.test/x"),
      "http_request_text",
      [
        ["method", "GET"],
        ["url", "https://api.test/x"],
        ["timeoutMs", 15000],
      ],
    ],
    [
      "httpRequestText with body and a zero time-out",
      () => httpRequestText("POST", "https://api.test/x", "{}", 0),
      "http_request_text",
      [
        ["method", "POST"],
        ["url", "https://api.test/x"],
        ["body", "{}"],
        ["timeoutMs", 0],
      ],
    ],
    [
      "invokeCommand without arguments",
      () => invokeCommand("custom"),
      "custom",
      [],
    ],
  ])("%s sends exactly its members", async (_name, call, command, members) => {
    const fake = installInvoke([{ ok: "answer" }]);
    await expect(call()).resolves.toBe("answer");
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].command).toBe(command);
    expect(Object.entries(fake.calls[0].args)).toEqual(members);
    expect(fake.calls[0].options).toBeUndefined();
  });

  it("returns the invoke function's promise and rejection unchanged", async () => {
    const promise = Promise.reject("Failed to lock core state");
    promise.catch(() => {});
    window.__WEFT__ = { invoke: () => promise };
    expect(coreStatus()).toBe(promise);
    await expect(stopCore()).rejects.toBe("Failed to lock core state");
  });

  it("rejects with the environment's TypeError where no invoke function exists", async () => {
    removeInvoke();
    for (const call of [
      () => startCore("", "127.0.0.1", 2080),
      stopCore,
      coreStatus,
      () => enableSystemProxy("127.0.0.1", 2080),
      restoreSystemProxy,
      () => httpRequestText("GET", "https://api.test/"),
    ]) {
      await expect(call()).rejects.toBeInstanceOf(TypeError);
    }
    await expect(apiRequest("https://api.test", "/p")).rejects.toBeInstanceOf(
      TypeError,
    );
    expect(lines[1]).toMatch(
      /^请求失败: GET https:\/\/api\.test\/p · TypeError: .+ · \d+ms$/,
    );
  });
});

describe("API log", () => {
  it("writes the prefixed line to the console and the bare line to the sink", () => {
    apiLog("第一行");
    expect(consoleLines).toEqual(["[TALVO API] 第一行"]);
    expect(lines).toEqual(["第一行"]);
    const later: string[] = [];
    setApiLogSink((line) => later.push(line));
    apiLog("second");
    expect(later).toEqual(["second"]);
    expect(lines).toEqual(["第一行"]);
  });

  it("reaches the console only while no sink is set", async () => {
    vi.resetModules();
    const fresh = await import("../src/api");
    fresh.apiLog("before any sink");
    expect(consoleLines).toEqual(["[TALVO API] before any sink"]);
    expect(lines).toEqual([]);
  });
});

describe("apiRequest", () => {
  it("logs start and success with the elapsed time rounded half up", async () => {
    const fake = installInvoke([{ ok: '{"a":1}' }]);
    clockReads(1000, 1012.5);
    await expect(
      apiRequest("https://api.test", "/p/q", { method: "" }),
    ).resolves.toEqual({
      a: 1,
    });
    expect(lines).toEqual([
      "请求开始: GET https://api.test/p/q",
      "请求成功: GET https://api.test/p/q · 13ms",
    ]);
    expect(fake.calls[0].args).toEqual({
      method: "GET",
      url: "https://api.test/p/q",
      timeoutMs: 15000,
    });
  });

  it.each<[string, unknown, unknown]>([
    ["a text body", "ab", "ab"],
    ["an object body", { a: 1 }, undefined],
    ["no body", undefined, undefined],
  ])("sends %s as given", async (_name, body, sent) => {
    const fake = installInvoke([{ ok: "" }]);
    await apiRequest("https://api.test", "/p", {
      method: "PUT",
      body,
      timeoutMs: 0,
    });
    expect(fake.calls[0].args).toEqual(
      sent === undefined
        ? { method: "PUT", url: "https://api.test/p", timeoutMs: 0 }
        : {
            method: "PUT",
            url: "https://api.test/p",
            body: sent,
            timeoutMs: 0,
          },
    );
    expect("body" in fake.calls[0].args).toBe(sent !== undefined);
  });

  it.each<[string, unknown]>([
    ["", {}],
    ["null", null],
    ["[1,2]", [1, 2]],
    ['"text"', "text"],
    ["false", false],
    ["word", { rawText: "word" }],
    ["{broken", { rawText: "{broken" }],
  ])("turns the answer %j into its value", async (answer, value) => {
    installInvoke([{ ok: answer }]);
    await expect(apiRequest("https://api.test", "/p")).resolves.toEqual(value);
    expect(parseJsonText(answer)).toEqual(value);
  });

  it.each<[string, unknown, string]>([
    ["a backend text", "HTTP 502: Bad Gateway", "HTTP 502: Bad Gateway"],
    ["an error object", new TypeError("boom"), "TypeError: boom"],
  ])("logs and passes on %s unchanged", async (_name, rejection, logged) => {
    installInvoke([{ fail: rejection }]);
    clockReads(50, 62.4);
    await expect(
      apiRequest("https://api.test", "/x", { method: "POST" }),
    ).rejects.toBe(rejection);
    expect(lines).toEqual([
      "请求开始: POST https://api.test/x",
      `请求失败: POST https://api.test/x · ${logged} · 12ms`,
    ]);
  });
});

describe("selectApiBaseUrl", () => {
  it("de-duplicates, keeps only https:// texts and probes the first", async () => {
    const fake = installInvoke([{ ok: "not json" }]);
    await expect(
      selectApiBaseUrl([
        "https://one.test",
        "http://plain.test",
        "https://one.test",
        5,
        "HTTPS://caps.test",
      ]),
    ).resolves.toBe("https://one.test");
    expect(fake.calls.map((c) => c.args)).toEqual([
      {
        method: "GET",
        url: "https://one.test/api/public/bootstrap",
        timeoutMs: 8000,
      },
    ]);
  });

  it("goes on after a failed probe and logs both", async () => {
    installInvoke([{ fail: "timeout" }, { ok: "{}" }]);
    clockReads(0, 3, 10, 14);
    await expect(
      selectApiBaseUrl(["https://a.test", "https://b.test/"]),
    ).resolves.toBe("https://b.test/");
    expect(lines).toEqual([
      "请求开始: GET https://a.test/api/public/bootstrap",
      "请求失败: GET https://a.test/api/public/bootstrap · timeout · 3ms",
      "请求开始: GET https://b.test//api/public/bootstrap",
      "请求成功: GET https://b.test//api/public/bootstrap · 4ms",
    ]);
  });

  it.each<[string, unknown[], number]>([
    ["no candidates", [], 0],
    [
      "only unusable candidates",
      ["http://a.test", null, "HTTPS://caps.test"],
      0,
    ],
    ["candidates that all fail", ["https://a.test", "https://b.test"], 2],
  ])(
    "rejects with the fixed error after %s",
    async (_name, candidates, probes) => {
      const fake = installInvoke([
        { fail: "down" },
        { fail: new Error("down") },
      ]);
      const failure = await selectApiBaseUrl(candidates).catch(
        (e: unknown) => e,
      );
      expect(failure).toBeInstanceOf(Error);
      expect((failure as Error).message).toBe("No available API base URL.");
      expect(fake.calls).toHaveLength(probes);
      expect(lines).toHaveLength(probes * 2);
    },
  );

  it("appends the fallback list after the candidates", async () => {
    vi.resetModules();
    vi.doMock("../src/config", async (importOriginal) => ({
      ...(await importOriginal<typeof import("../src/config")>()),
      FALLBACK_API_BASE_URLS: ["https://a.test", "https://fallback.test"],
    }));
    try {
      const fresh = await import("../src/api");
      const fake = installInvoke([{ fail: "down" }, { ok: "{}" }]);
      await expect(fresh.selectApiBaseUrl(["https://a.test"])).resolves.toBe(
        "https://fallback.test",
      );
      expect(fake.calls.map((c) => c.args.url)).toEqual([
        "https://a.test/api/public/bootstrap",
        "https://fallback.test/api/public/bootstrap",
      ]);
    } finally {
      vi.doUnmock("../src/config");
    }
  });
});

describe("endpoints", () => {
  const base = "https://api.test";
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    [
      "registerAccount",
      () =>
        registerAccount(base, {
          deviceFingerprint: "windows-f",
          inviteCode: "",
          password: " 密码 ",
          email: "用户@例子.cn",
          extra: "dropped",
        } as never),
      {
        method: "POST",
        url: `${base}/api/auth/register`,
        body: '{"email":"用户@例子.cn","password":" 密码 ","inviteCode":"","deviceFingerprint":"windows-f"}',
        timeoutMs: 15000,
      },
    ],
    [
      "loginAccount",
      () => loginAccount(base, { password: "pw", email: "a@b.test" }),
      {
        method: "POST",
        url: `${base}/api/auth/login`,
        body: '{"email":"a@b.test","password":"pw"}',
        timeoutMs: 15000,
      },
    ],
    [
      "fetchUser",
      () => fetchUser(base, "a b/ü?#~*'()!-_.%"),
      {
        method: "GET",
        url: `${base}/api/users/a%20b%2F%C3%BC%3F%23~*'()!-_.%25`,
        timeoutMs: 15000,
      },
    ],
    [
      "requestConnectToken",
      () =>
        requestConnectToken(base, {
          clientCountry: "",
          appVersion: "0.1.0",
          osVersion: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
          deviceModel: "Windows PC",
          model: "Windows PC",
          platform: "windows",
          deviceFingerprint: "windows-f",
          nodeId: "n1",
          protocol: "tuic",
        }),
      {
        method: "POST",
        url: `${base}/api/connect/token`,
        body:
          '{"protocol":"tuic","nodeId":"n1","deviceFingerprint":"windows-f","platform":"windows",' +
          '"model":"Windows PC","deviceModel":"Windows PC",' +
          '"osVersion":"Mozilla/5.0 (Windows NT 10.0; Win64; x64)","appVersion":"0.1.0","clientCountry":""}',
        timeoutMs: 15000,
      },
    ],
    [
      "checkAppVersion",
      () => checkAppVersion(base),
      {
        method: "GET",
        url: `${base}/api/app/version?platform=windows&currentVersion=0.1.0`,
        timeoutMs: 15000,
      },
    ],
  ])("%s sends its request", async (_name, call, args) => {
    const fake = installInvoke([{ ok: '{"ok":true}' }]);
    await expect(call()).resolves.toEqual({ ok: true });
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ["http_request_text", args],
    ]);
  });

  it("logs neither the password nor the answer's session", async () => {
    installInvoke([
      { ok: '{"user":{"id":"u1"},"session":{"id":"session-secret-1"}}' },
    ]);
    const answer = await loginAccount(base, {
      email: "a@b.test",
      password: "hunter2-secret",
    });
    expect(answer?.session?.id).toBe("session-secret-1");
    const logged = [...lines, ...consoleLines].join("\n");
    expect(lines).toHaveLength(2);
    expect(logged).not.toMatch(/hunter2-secret|session-secret-1/);
  });
});

describe("error texts", () => {
  it.each<[unknown, string, string]>([
    [
      new Error("No available API base URL."),
      "No available API base URL.",
      "Error: No available API base URL.",
    ],
    [
      new TypeError("x is not a function"),
      "x is not a function",
      "TypeError: x is not a function",
    ],
    [
      new DOMException("The operation failed", "OperationError"),
      "The operation failed",
      "OperationError: The operation failed",
    ],
    ["HTTP 404: Not Found", "HTTP 404: Not Found", "HTTP 404: Not Found"],
    [5, "5", "5"],
    [null, "null", "null"],
  ])("%o reads %j on the screen and %j in the log", (value, screen, log) => {
    expect(errorText(value)).toBe(screen);
    expect(logErrorText(value)).toBe(log);
  });
});
