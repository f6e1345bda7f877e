// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SetStateAction } from "react";
import type { NodeRecord } from "./bootstrap";
import { defaultCache, type ClientCache } from "./cache";
import {
  buildSingBoxConfig,
  connect,
  disconnect,
  validateCoreConfig,
  type ConnectionContext,
  type ConnectionStatus,
} from "./connection";
import { coreRecord, FakeBackend, settle, elapse } from "./testing/fakeBackend";

const API = "https://127.0.0.1:47803";

const NODE: NodeRecord = {
  id: "hk-2",
  name: "香港 02",
  region: "香港",
  host: "hk2.nodes.test",
  port: 8443,
  sni: "hk2.nodes.test",
};

const TOKEN = {
  ttlSeconds: 600,
  credential: {
    uuid: "0f8fad5b-d9cb-469f-a165-70867728950e",
    password: "s3cret",
  },
};

const EXPECTED_CONFIG = `{
  "log": {
    "level": "info",
    "timestamp": true
  },
  "inbounds": [
    {
      "type": "mixed",
      "tag": "local-mixed",
      "listen": "127.0.0.1",
      "listen_port": 2080
    }
  ],
  "outbounds": [
    {
      "type": "tuic",
      "tag": "tuic-out",
      "server": "hk2.nodes.test",
      "server_port": 8443,
      "uuid": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "password": "s3cret",
      "congestion_control": "bbr",
      "zero_rtt_handshake": false,
      "heartbeat": "10s",
      "tls": {
        "enabled": true,
        "server_name": "hk2.nodes.test",
        "insecure": false
      }
    },
    {
      "type": "direct",
      "tag": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "final": "tuic-out"
  }
}`;

/** A screen as the flows see it: every setter records what it was given. */
function harness(overrides: Partial<ConnectionContext> = {}) {
  const state = {
    cache: overrides.cache ?? defaultCache(),
    statuses: [] as ConnectionStatus[],
    busy: [] as boolean[],
    logs: [] as string[],
    cacheWrites: 0,
  };
  const context: ConnectionContext = {
    cache: state.cache,
    setCache: (update: SetStateAction<ClientCache>) => {
      state.cacheWrites += 1;
      state.cache = typeof update === "function" ? update(state.cache) : update;
    },
    apiBaseUrl: API,
    selectedNode: NODE,
    setBusy: (value) => state.busy.push(value),
    setConnectionStatus: (value) => state.statuses.push(value),
    appendLog: (message) => state.logs.push(message),
    ...overrides,
  };
  return { state, context };
}

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  localStorage.clear();
  backend = new FakeBackend().install();
  backend.serve("/api/connect/token", TOKEN);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("buildSingBoxConfig", () => {
  it("writes the whole document, two spaces deep, 40 lines, no line end after the last brace", () => {
    const text = buildSingBoxConfig(NODE, TOKEN, 2080);
    expect(text).toBe(EXPECTED_CONFIG);
    expect(text.split("\n")).toHaveLength(40);
  });

  it.each([
    {
      what: "a missing uuid is left out",
      credential: { password: "s3cret" },
      lines: 39,
      has: ['      "password": "s3cret",'],
      lacks: ['"uuid"'],
    },
    {
      what: "a null password is written as null",
      credential: { uuid: "u", password: null },
      lines: 40,
      has: ['      "uuid": "u",', '      "password": null,'],
      lacks: [],
    },
    {
      what: "quotes, backslashes and control characters are escaped, other text kept",
      credential: { uuid: 'a"b\\c', password: "密\n码\u0001" },
      lines: 40,
      has: [
        '      "uuid": "a\\"b\\\\c",',
        '      "password": "密\\n码\\u0001",',
      ],
      lacks: [],
    },
  ])("$what", ({ credential, lines, has, lacks }) => {
    const text = buildSingBoxConfig(
      NODE,
      { ttlSeconds: 1, credential } as never,
      3090,
    );
    const all = text.split("\n");
    expect(all).toHaveLength(lines);
    for (const line of has) expect(all).toContain(line);
    for (const piece of lacks) expect(text).not.toContain(piece);
    expect(all).toContain('      "listen_port": 3090');
    validateCoreConfig(text);
  });

  it("fails when the answer holds no credential object", () => {
    expect(() => buildSingBoxConfig(NODE, { ttlSeconds: 5 }, 2080)).toThrow();
    expect(() =>
      buildSingBoxConfig(NODE, { credential: null } as never, 2080),
    ).toThrow();
  });
});

describe("validateCoreConfig", () => {
  it.each([
    ['{"inbounds":[]}', null],
    ['{"inbounds":{}}', "sing-box config missing inbounds."],
    ["{}", "sing-box config missing inbounds."],
    ["[1]", "sing-box config missing inbounds."],
  ])("%s", (text, message) => {
    if (message === null) expect(() => validateCoreConfig(text)).not.toThrow();
    else expect(() => validateCoreConfig(text)).toThrow(new Error(message));
  });

  it("lets the environment's own error through for null and for text that is not JSON", () => {
    for (const text of ["null", "not json"]) {
      let caught: unknown;
      try {
        validateCoreConfig(text);
      } catch (error) {
        caught = error;
      }
      expect(caught).toBeInstanceOf(Error);
      expect((caught as Error).message).not.toBe(
        "sing-box config missing inbounds.",
      );
    }
  });
});

describe("connect", () => {
  it("asks for a credential, starts the core, points the proxy at it and checks it later", async () => {
    const { state, context } = harness();
    // Another flow changes the cache while the connect waits: its change must survive.
    backend.serve("/api/connect/token", () => {
      context.setCache((c) => ({
        ...c,
        user: { ...c.user, inviteCode: "kept" },
      }));
      return TOKEN;
    });
    backend.command("start_core", coreRecord({ running: true, pid: 4242 }));
    backend.command(
      "core_status",
      coreRecord({
        running: true,
        pid: 4242,
        log_path: "C:\\data\\sing-box.log",
      }),
    );

    await connect(context);

    expect(backend.trail()).toEqual([
      "POST /api/connect/token",
      "start_core",
      "enable_system_proxy",
    ]);
    const [token, start, proxy] = backend.calls;
    expect(token.args.timeoutMs).toBe(15000);
    const fingerprint = localStorage.getItem("talvo.windows.deviceFingerprint");
    expect(fingerprint).toMatch(/^windows-[0-9a-f-]{36}$/);
    expect(token.args.body).toBe(
      JSON.stringify({
        protocol: "tuic",
        nodeId: "hk-2",
        deviceFingerprint: fingerprint,
        platform: "windows",
        model: "Windows PC",
        deviceModel: "Windows PC",
        osVersion: navigator.userAgent,
        appVersion: "0.1.0",
        clientCountry: "",
      }),
    );
    expect(start.args).toEqual({
      configText: EXPECTED_CONFIG,
      localSocksHost: "127.0.0.1",
      localSocksPort: 2080,
    });
    expect(Object.keys(start.args)).toEqual([
      "configText",
      "localSocksHost",
      "localSocksPort",
    ]);
    expect(proxy.args).toEqual({ host: "127.0.0.1", port: 2080 });

    expect(state.statuses).toEqual(["connecting", "connected"]);
    expect(state.busy).toEqual([true, false]);
    expect(state.cache.nodes.selectedNodeId).toBe("hk-2");
    expect(state.cache.connection.lastConfigText).toBe(EXPECTED_CONFIG);
    expect(state.cache.connection.systemProxyEnabledByApp).toBe(true);
    expect(state.cache.user.inviteCode).toBe("kept");
    expect(state.logs.filter((line) => !line.startsWith("请求"))).toEqual([
      "申请连接凭证：香港 02 hk2.nodes.test:8443",
      "连接凭证已获取：有效期 600 秒。",
      "连接成功：pid=4242，系统代理 127.0.0.1:2080",
    ]);

    await elapse(1199);
    expect(backend.trail()).not.toContain("core_status");
    await elapse(1);
    expect(backend.trail().at(-1)).toBe("core_status");
    expect(state.logs.at(-1)).toBe(
      "sing-box 运行中：pid=4242，日志=C:\\data\\sing-box.log",
    );
    expect(state.statuses).toEqual(["connecting", "connected"]);
  });

  it("uses the cached local host and port for the core and the proxy, but listens on loopback", async () => {
    const cache = defaultCache();
    cache.connection.localSocksHost = "localhost";
    cache.connection.localSocksPort = 3090;
    const { context } = harness({ cache });
    await connect(context);
    const start = backend.calls.find((c) => c.command === "start_core")!;
    const proxy = backend.calls.find(
      (c) => c.command === "enable_system_proxy",
    )!;
    expect(start.args.localSocksHost).toBe("localhost");
    expect(start.args.localSocksPort).toBe(3090);
    expect(start.args.configText).toContain(
      '"listen": "127.0.0.1",\n      "listen_port": 3090',
    );
    expect(proxy.args).toEqual({ host: "localhost", port: 3090 });
  });

  it.each([
    {
      what: "no API chosen",
      overrides: { apiBaseUrl: "" },
      line: "API 尚未就绪。",
    },
    {
      what: "no node",
      overrides: { selectedNode: undefined },
      line: "没有可用节点。",
    },
  ])("with $what only logs", async ({ overrides, line }) => {
    const { state, context } = harness(overrides);
    await connect(context);
    expect(state.logs).toEqual([line]);
    expect(backend.calls).toEqual([]);
    expect(state.statuses).toEqual([]);
    expect(state.busy).toEqual([]);
  });

  it.each([
    {
      what: "the token request fails",
      script: (b: FakeBackend) =>
        b.serve("/api/connect/token", () => {
          throw "HTTP 403 Forbidden: node not allowed";
        }),
      error: "HTTP 403 Forbidden: node not allowed",
      trail: ["POST /api/connect/token"],
      ttlLine: false,
    },
    {
      what: "the token answer has no credential",
      script: (b: FakeBackend) =>
        b.serve("/api/connect/token", { ttlSeconds: 600 }),
      error: null,
      trail: ["POST /api/connect/token"],
      ttlLine: true,
    },
    {
      what: "start_core fails",
      script: (b: FakeBackend) =>
        b.command("start_core", () => {
          throw "sing-box executable not found: C:\\app\\resources\\sing-box\\windows-amd64\\sing-box.exe";
        }),
      error:
        "sing-box executable not found: C:\\app\\resources\\sing-box\\windows-amd64\\sing-box.exe",
      trail: ["POST /api/connect/token", "start_core"],
      ttlLine: true,
    },
    {
      what: "enable_system_proxy fails",
      script: (b: FakeBackend) =>
        b.command("enable_system_proxy", () => {
          throw "Failed to open Internet Settings: Access is denied. (os error 5)";
        }),
      error: "Failed to open Internet Settings: Access is denied. (os error 5)",
      trail: [
        "POST /api/connect/token",
        "start_core",
        "enable_system_proxy",
        "stop_core",
      ],
      ttlLine: true,
    },
    {
      what: "enable_system_proxy fails and stop_core too",
      script: (b: FakeBackend) =>
        b
          .command("enable_system_proxy", () => {
            throw "proxy refused";
          })
          .command("stop_core", () => {
            throw "Failed to lock core state";
          }),
      error: "Failed to lock core state",
      trail: [
        "POST /api/connect/token",
        "start_core",
        "enable_system_proxy",
        "stop_core",
      ],
      ttlLine: true,
    },
  ])("when $what it ends in error and leaves the cache alone", async (row) => {
    row.script(backend);
    const { state, context } = harness();
    await connect(context);
    await settle();

    expect(backend.trail()).toEqual(row.trail);
    expect(state.statuses).toEqual(["connecting", "error"]);
    expect(state.busy).toEqual([true, false]);
    expect(state.cacheWrites).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    const own = state.logs.filter((line) => !line.startsWith("请求"));
    expect(own[0]).toBe("申请连接凭证：香港 02 hk2.nodes.test:8443");
    if (row.ttlLine) expect(own[1]).toBe("连接凭证已获取：有效期 600 秒。");
    expect(own).toHaveLength(row.ttlLine ? 3 : 2);
    const last = own.at(-1)!;
    if (row.error === null) {
      expect(last).toMatch(/^连接失败：\S/);
    } else {
      expect(last).toBe(`连接失败：${row.error}`);
    }
  });
});

describe("the check after a connect", () => {
  it.each([
    {
      what: "a core that exited",
      status: coreRecord({
        running: false,
        last_error: "sing-box exited with code 1",
      }),
      line: "sing-box 已退出：sing-box exited with code 1",
      statuses: ["connecting", "connected", "error"],
    },
    {
      what: "a core that stopped cleanly",
      status: coreRecord({ running: false, last_error: "" }),
      line: "sing-box 已退出：未知错误",
      statuses: ["connecting", "connected", "error"],
    },
    {
      what: "a running core without pid or log",
      status: coreRecord({ running: true, pid: null, log_path: null }),
      line: "sing-box 运行中：pid=unknown，日志=未记录",
      statuses: ["connecting", "connected"],
    },
    {
      what: "a failed query",
      status: () => {
        throw "Failed to lock core state";
      },
      line: "检查 sing-box 状态失败：Failed to lock core state",
      statuses: ["connecting", "connected"],
    },
  ])("reports $what", async ({ status, line, statuses }) => {
    backend.command("start_core", coreRecord({ running: true, pid: null }));
    backend.command("core_status", status);
    const { state, context } = harness();
    await connect(context);
    expect(state.logs.at(-1)).toBe(
      "连接成功：pid=unknown，系统代理 127.0.0.1:2080",
    );
    await elapse(1200);
    expect(state.logs.at(-1)).toBe(line);
    expect(state.statuses).toEqual(statuses);
    expect(state.busy).toEqual([true, false]);
  });
});

describe("disconnect", () => {
  it.each([
    {
      what: "restores the proxy, then stops the core",
      script: () => {},
      trail: ["restore_system_proxy", "stop_core"],
      statuses: ["disconnecting", "idle"],
      line: "已断开连接，并尝试恢复系统代理。",
      cleared: true,
    },
    {
      what: "keeps the core when the proxy cannot be restored",
      script: (b: FakeBackend) =>
        b.command("restore_system_proxy", () => {
          throw "Failed to write ProxyEnable: Access is denied. (os error 5)";
        }),
      trail: ["restore_system_proxy"],
      statuses: ["disconnecting", "error"],
      line: "断开失败：Failed to write ProxyEnable: Access is denied. (os error 5)",
      cleared: false,
    },
    {
      what: "reports a core that cannot be stopped",
      script: (b: FakeBackend) =>
        b.command("stop_core", () => {
          throw "Failed to lock core state";
        }),
      trail: ["restore_system_proxy", "stop_core"],
      statuses: ["disconnecting", "error"],
      line: "断开失败：Failed to lock core state",
      cleared: false,
    },
  ])("$what", async (row) => {
    row.script(backend);
    const cache = defaultCache();
    cache.connection.systemProxyEnabledByApp = true;
    const { state, context } = harness({ cache });
    await disconnect(context);
    expect(backend.trail()).toEqual(row.trail);
    expect(backend.calls.every((c) => JSON.stringify(c.args) === "{}")).toBe(
      true,
    );
    expect(state.statuses).toEqual(row.statuses);
    expect(state.busy).toEqual([true, false]);
    expect(state.logs).toEqual([row.line]);
    expect(state.cache.connection.systemProxyEnabledByApp).toBe(!row.cleared);
    expect(state.cacheWrites).toBe(row.cleared ? 1 : 0);
  });
});
