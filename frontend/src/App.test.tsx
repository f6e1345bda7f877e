// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cleanup,
  fireEvent,
  render,
  screen,
  within,
} from "@testing-library/react";
import { App } from "./App";
import type { NodeRecord } from "./bootstrap";
import { BOOTSTRAP_URLS } from "./config";
import {
  coreRecord,
  deferred,
  DOWN,
  elapse,
  FakeBackend,
  settle,
} from "./testing/fakeBackend";

const API = "https://127.0.0.1:47803";
const NOW = new Date("2026-03-04T05:06:07.890Z");
const CACHE_KEY = "talvo.windows.cache.v1";

const NODES: NodeRecord[] = [
  {
    id: "jp-1",
    name: "东京 01",
    region: "日本",
    host: "jp1.nodes.test",
    port: 443,
    sni: "jp1.nodes.test",
    latencyMs: 80,
    measuredLatencyMs: 0,
  },
  {
    id: "sg-2",
    name: "新加坡 02",
    region: "新加坡",
    host: "sg2.nodes.test",
    port: 8443,
    sni: "sg2.nodes.test",
  },
];

const DOCUMENT = { api: { baseUrl: API }, nodes: NODES, version: 7 };

let backend: FakeBackend;

/** The run log's messages, oldest first, with the time of day taken off (and checked). */
function logMessages(): string[] {
  const times = new Set<string>();
  for (let t = NOW.getTime() - 1000; t <= Date.now() + 1000; t += 500)
    times.add(new Date(t).toLocaleTimeString());
  const rows = [...document.querySelectorAll(".logs p:not(.empty)")].map(
    (p) => p.textContent!,
  );
  return rows
    .map((row) => {
      const cut = row.indexOf("  ");
      expect(times.has(row.slice(0, cut))).toBe(true);
      return row.slice(cut + 2).replace(/ · \d+ms$/, " · #ms");
    })
    .reverse();
}

function stored() {
  return JSON.parse(localStorage.getItem(CACHE_KEY)!);
}

function storeCache(sections: Record<string, unknown>) {
  localStorage.setItem(
    CACHE_KEY,
    JSON.stringify({ schemaVersion: 1, ...sections }),
  );
}

function button(name: string): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function tab(name: string): HTMLButtonElement {
  return within(document.querySelector(".tabs") as HTMLElement).getByRole(
    "button",
    {
      name,
    },
  ) as HTMLButtonElement;
}

function connectButton(): HTMLButtonElement {
  return document.querySelector(".connectButton") as HTMLButtonElement;
}

function type(placeholder: string, value: string) {
  fireEvent.change(screen.getByPlaceholderText(placeholder), {
    target: { value },
  });
}

async function start() {
  const view = render(<App />);
  await settle();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(console, "info").mockImplementation(() => {});
  localStorage.clear();
  backend = new FakeBackend().install();
  backend.serve("/api/public/bootstrap", { ok: true });
  backend.serve("/api/app/version?platform=windows&currentVersion=0.1.0", {
    hasUpdate: false,
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("start sequence", () => {
  it("with empty storage and nothing reachable shows the empty screen and still asks the core", async () => {
    await start();

    expect(logMessages()).toEqual([
      "客户端启动，优先读取 OSS bootstrap。",
      `OSS bootstrap 失败: ${BOOTSTRAP_URLS[0]} · ${DOWN}`,
      `OSS bootstrap 开始: GET ${BOOTSTRAP_URLS[1]}`,
      `OSS bootstrap 失败: ${BOOTSTRAP_URLS[1]} · ${DOWN}`,
      "bootstrap 暂不可用，使用本地缓存 API：Bootstrap unavailable",
      "API 初始化失败：No available API base URL.",
    ]);
    expect(backend.trail().at(-1)).toBe("core_status");
    expect(screen.getByText("暂无节点，点击刷新服务重试。")).toBeTruthy();
    expect(screen.getByText("等待节点")).toBeTruthy();
    expect(screen.getByText("请先刷新节点列表")).toBeTruthy();
    expect(screen.getByText("API 未连接")).toBeTruthy();
    expect(screen.getByText("游客模式")).toBeTruthy();
    expect(document.querySelector(".statusBadge")!.className).toBe(
      "statusBadge idle",
    );
    expect(document.querySelector(".statusBadge")!.textContent).toBe("未连接");
    expect(connectButton().textContent).toBe("连接");
    expect(button("刷新节点列表").disabled).toBe(true);
    expect(stored()).toMatchObject({
      schemaVersion: 1,
      auth: { mode: "guest" },
      nodes: { items: [] },
    });
  });

  it("loads the bootstrap, chooses the API, shows the notice, syncs the user and finds a running core", async () => {
    storeCache({
      auth: {
        mode: "user",
        userId: "u 1/2",
        sessionId: "s",
        token: "s",
        email: "li@mail.test",
      },
      user: {
        inviteCode: "OLD",
        subscriptionExpiresAt: "2026-01-01",
        lastSyncedAt: "",
      },
      nodes: { selectedNodeId: "gone", items: [] },
    });
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    backend.serve("/api/app/version?platform=windows&currentVersion=0.1.0", {
      hasUpdate: true,
      latestVersion: "0.2.0",
      forceUpgrade: true,
    });
    backend.serve("/api/users/u%201%2F2", {
      inviteCode: null,
      subscriptionExpiresAt: "2027-05-01",
    });
    backend.command("core_status", coreRecord({ running: true, pid: null }));

    await start();

    const bytes = new TextEncoder().encode(JSON.stringify(DOCUMENT)).length;
    expect(logMessages()).toEqual([
      "客户端启动，优先读取 OSS bootstrap。",
      `OSS bootstrap 已读取: ${BOOTSTRAP_URLS[0]} · ${bytes} bytes`,
      `OSS bootstrap 成功: ${BOOTSTRAP_URLS[0]} · API=${API} · 线路=2 条`,
      `bootstrap 已提供 API=${API}，线路=2 条。`,
      `请求开始: GET ${API}/api/public/bootstrap`,
      `请求成功: GET ${API}/api/public/bootstrap · #ms`,
      `API 已选择：${API}`,
      `请求开始: GET ${API}/api/app/version?platform=windows&currentVersion=0.1.0`,
      `请求成功: GET ${API}/api/app/version?platform=windows&currentVersion=0.1.0 · #ms`,
      `请求开始: GET ${API}/api/users/u%201%2F2`,
      `请求成功: GET ${API}/api/users/u%201%2F2 · #ms`,
      "用户信息已同步。",
      "检测到 sing-box 正在运行，pid=unknown。",
    ]);

    // The screen.
    expect(screen.getByText(API).className).toBe("muted");
    expect(document.querySelector(".notice")!.textContent).toBe(
      "发现新版本 0.2.0，需要强制更新",
    );
    expect(document.querySelector(".statusBadge")!.className).toBe(
      "statusBadge connected",
    );
    expect(document.querySelector(".statusBadge")!.textContent).toBe("已连接");
    expect(connectButton().className).toBe("connectButton connected");
    expect(connectButton().textContent).toBe("断开");
    const rows = [...document.querySelectorAll(".nodeItem")];
    expect(rows.map((row) => row.className)).toEqual([
      "nodeItem selected",
      "nodeItem",
    ]);
    expect(
      rows.map((row) => row.querySelector(".latency")!.textContent),
    ).toEqual(["0 ms", "-- ms"]);
    expect(rows.map((row) => row.querySelector("strong")!.textContent)).toEqual(
      ["东京 01", "新加坡 02"],
    );
    expect(rows.map((row) => row.querySelector("em")!.textContent)).toEqual([
      "日本",
      "新加坡",
    ]);
    expect(
      within(document.querySelector(".hero") as HTMLElement).getByRole(
        "heading",
      ).textContent,
    ).toBe("日本 · 东京 01");
    expect(screen.getByText("jp1.nodes.test:443")).toBeTruthy();
    const account = document.querySelector(".accountBox")!;
    expect(account.querySelector("strong")!.textContent).toBe("li@mail.test");
    expect(
      within(account as HTMLElement).getByText("到期：2027-05-01"),
    ).toBeTruthy();

    // The cache: the missing choice stays stored, the kept invite code survives the sync.
    const cache = stored();
    expect(cache.bootstrap).toEqual({
      fetchedAt: NOW.toISOString(),
      apiBaseUrls: [API],
      nodesVersion: "7",
      nodes: NODES,
    });
    expect(cache.nodes).toEqual({ selectedNodeId: "gone", items: NODES });
    expect(cache.user).toEqual({
      inviteCode: "OLD",
      subscriptionExpiresAt: "2027-05-01",
      lastSyncedAt: NOW.toISOString(),
    });
    expect(cache.auth.sessionId).toBe("");
  });

  it("falls back to the cached API list and nodes, and the notice follows each version answer", async () => {
    storeCache({
      bootstrap: {
        fetchedAt: "",
        apiBaseUrls: [API],
        nodesVersion: "",
        nodes: NODES,
      },
      nodes: { selectedNodeId: "", items: [] },
    });
    const version = vi.fn<() => unknown>(() => ({
      hasUpdate: true,
      latestVersion: "0.3.0",
    }));
    backend.serve(
      "/api/app/version?platform=windows&currentVersion=0.1.0",
      () => version(),
    );

    await start();
    expect(logMessages()).toContain(
      "bootstrap 暂不可用，使用本地缓存 API：Bootstrap unavailable",
    );
    expect(logMessages()).toContain(`API 已选择：${API}`);
    expect(
      [...document.querySelectorAll(".nodeItem strong")].map(
        (n) => n.textContent,
      ),
    ).toEqual(["东京 01", "新加坡 02"]);
    expect(stored().nodes.selectedNodeId).toBe("jp-1");
    expect(document.querySelector(".notice")!.textContent).toBe(
      "发现新版本 0.3.0",
    );

    // A failed check leaves the notice; an answer without an update clears it.
    version.mockImplementation(() => {
      throw "HTTP 502 Bad Gateway";
    });
    fireEvent.click(button("刷新服务"));
    await settle();
    expect(logMessages().at(-1)).toBe("版本检测暂不可用：HTTP 502 Bad Gateway");
    expect(document.querySelector(".notice")!.textContent).toBe(
      "发现新版本 0.3.0",
    );

    version.mockImplementation(() => ({ hasUpdate: false }));
    fireEvent.click(button("刷新服务"));
    await settle();
    expect(document.querySelector(".notice")).toBeNull();

    // The probe fails now: the earlier API stays shown.
    backend.serve("/api/public/bootstrap", () => {
      throw DOWN;
    });
    fireEvent.click(button("刷新服务"));
    await settle();
    expect(logMessages().at(-1)).toBe(
      "API 初始化失败：No available API base URL.",
    );
    expect(screen.getByText(API).className).toBe("muted");
  });
});

describe("node list", () => {
  it("refreshes from the cached bootstrap nodes, and selecting a node moves the header at once", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    await start();
    fireEvent.click(button("刷新节点列表"));
    expect(logMessages().at(-1)).toBe("节点列表已刷新：2 条。");

    fireEvent.click(screen.getByText("新加坡 02"));
    await settle();
    expect(logMessages().at(-1)).toBe("已选择节点：新加坡 02");
    const rows = [...document.querySelectorAll(".nodeItem")];
    expect(rows.map((row) => row.className)).toEqual([
      "nodeItem",
      "nodeItem selected",
    ]);
    expect(document.querySelector(".hero h2")!.textContent).toBe(
      "新加坡 · 新加坡 02",
    );
    expect(screen.getByText("sg2.nodes.test:8443")).toBeTruthy();
    expect(stored().nodes.selectedNodeId).toBe("sg-2");
    expect(
      backend
        .trail()
        .filter((c) => c !== "core_status" && !c.startsWith("GET")),
    ).toEqual([]);
  });

  it("says so when the cached bootstrap holds no nodes", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    storeCache({ nodes: { selectedNodeId: "", items: [] } });
    await start();
    // The bootstrap list is in the cache now; empty it as an earlier run would have left it.
    backend.serve(BOOTSTRAP_URLS[0], () => {
      throw DOWN;
    });
    cleanup();
    storeCache({ bootstrap: { apiBaseUrls: [API], nodes: [] } });
    await start();
    fireEvent.click(button("刷新节点列表"));
    expect(logMessages().at(-1)).toBe("OSS bootstrap 没有缓存线路。");
    expect(screen.getByText("暂无节点，点击刷新服务重试。")).toBeTruthy();
  });
});

describe("account", () => {
  it("registers, logs in with the fields kept, and logs out back to the form", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    backend.serve("/api/auth/register", { email: "li@mail.test" });
    backend.serve("/api/auth/login", {
      user: {
        id: "u-7",
        email: "li@mail.test",
        inviteCode: "INV9",
        subscriptionExpiresAt: null,
      },
      session: { id: "sess-1" },
    });
    await start();

    expect(screen.queryByPlaceholderText("邀请码，可留空")).toBeNull();
    fireEvent.click(tab("注册"));
    expect(tab("注册").className).toBe("active");
    type("邮箱", "  li@mail.test ");
    type("密码", " pw ");
    type("邀请码，可留空", " INV9 ");
    fireEvent.click(document.querySelector(".primaryButton")!);
    await settle();

    const [register] = backend.requests("/api/auth/register");
    expect(register.args.method).toBe("POST");
    const fingerprint = localStorage.getItem("talvo.windows.deviceFingerprint");
    expect(register.args.body).toBe(
      `{"email":"li@mail.test","password":" pw ","inviteCode":"INV9","deviceFingerprint":"${fingerprint}"}`,
    );
    expect(logMessages().at(-1)).toBe("注册成功：li@mail.test，请登录。");
    expect(stored().auth.mode).toBe("guest");
    expect(document.querySelector(".tabs .active")!.textContent).toBe("登录");
    expect(
      (screen.getByPlaceholderText("邮箱") as HTMLInputElement).value,
    ).toBe("  li@mail.test ");
    expect((screen.getByPlaceholderText("密码") as HTMLInputElement).type).toBe(
      "password",
    );

    fireEvent.click(document.querySelector(".primaryButton")!);
    await settle();
    const [login] = backend.requests("/api/auth/login");
    expect(login.args.body).toBe('{"email":"li@mail.test","password":" pw "}');
    expect(logMessages().at(-1)).toBe("登录成功：li@mail.test");
    expect(screen.getByText("账号")).toBeTruthy();
    expect(document.querySelector(".accountBox strong")!.textContent).toBe(
      "li@mail.test",
    );
    expect(screen.getByText("到期：未开通")).toBeTruthy();
    const cache = stored();
    expect(cache.auth).toMatchObject({
      mode: "user",
      userId: "u-7",
      email: "li@mail.test",
      sessionId: "",
      token: "",
    });
    expect(cache.user).toEqual({
      inviteCode: "INV9",
      subscriptionExpiresAt: "",
      lastSyncedAt: NOW.toISOString(),
    });
    // No request carries the session.
    expect(JSON.stringify(backend.calls)).not.toContain("sess-1");

    fireEvent.click(button("退出"));
    await settle();
    expect(logMessages().at(-1)).toBe("已退出登录。");
    expect(screen.getByText("游客模式")).toBeTruthy();
    expect(
      (screen.getByPlaceholderText("邮箱") as HTMLInputElement).value,
    ).toBe("  li@mail.test ");
    expect(stored().auth.mode).toBe("guest");
    expect(stored().nodes.items).toEqual(NODES);
  });

  it.each([
    {
      what: "before an API is chosen",
      api: false,
      email: "a@b.c",
      password: "x",
      line: "API 尚未就绪，不能登录。",
    },
    {
      what: "with an e-mail of blanks",
      api: true,
      email: "   ",
      password: "x",
      line: "请输入邮箱和密码。",
    },
    {
      what: "without a password",
      api: true,
      email: "a@b.c",
      password: "",
      line: "请输入邮箱和密码。",
    },
  ])(
    "refuses $what without a request",
    async ({ api, email, password, line }) => {
      if (api) backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
      await start();
      const before = backend.calls.length;
      fireEvent.click(tab("注册"));
      type("邮箱", email);
      type("密码", password);
      fireEvent.click(document.querySelector(".primaryButton")!);
      await settle();
      expect(logMessages().at(-1)).toBe(line);
      expect(backend.calls.length).toBe(before);
    },
  );

  it.each([
    {
      what: "an answer without a session",
      answer: () => ({ user: { id: "u", email: "a@b.c" } }),
      line: /^登录失败：\S/,
    },
    {
      what: "a service error",
      answer: () => {
        throw "HTTP 401 Unauthorized: bad password";
      },
      line: /^登录失败：HTTP 401 Unauthorized: bad password$/,
    },
  ])("keeps the guest view after $what", async ({ answer, line }) => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    backend.serve("/api/auth/login", answer);
    await start();
    type("邮箱", "a@b.c");
    type("密码", "   ");
    fireEvent.click(document.querySelector(".primaryButton")!);
    await settle();
    expect(backend.requests("/api/auth/login")[0].args.body).toBe(
      '{"email":"a@b.c","password":"   "}',
    );
    expect(logMessages().at(-1)).toMatch(line);
    expect(screen.getByText("游客模式")).toBeTruthy();
    expect(stored().auth.mode).toBe("guest");
    expect(
      document.querySelector(".primaryButton")!.hasAttribute("disabled"),
    ).toBe(false);
  });

  it("disables the busy buttons while a login runs, and leaves tabs and node rows usable", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    const answer = deferred<unknown>();
    backend.serve("/api/auth/login", () => answer.promise);
    await start();
    type("邮箱", "a@b.c");
    type("密码", "pw");
    fireEvent.click(document.querySelector(".primaryButton")!);
    await settle();

    expect(connectButton().textContent).toBe("处理中");
    expect(connectButton().disabled).toBe(true);
    expect(
      (document.querySelector(".primaryButton") as HTMLButtonElement).disabled,
    ).toBe(true);
    expect(button("刷新服务").disabled).toBe(true);
    expect(button("刷新节点列表").disabled).toBe(true);
    expect(tab("注册").disabled).toBe(false);
    expect(
      [...document.querySelectorAll<HTMLButtonElement>(".nodeItem")].some(
        (b) => b.disabled,
      ),
    ).toBe(false);
    fireEvent.click(screen.getByText("新加坡 02"));
    expect(logMessages().at(-1)).toBe("已选择节点：新加坡 02");

    answer.resolve({ user: { id: "u", email: "a@b.c" }, session: { id: "s" } });
    await settle();
    expect(connectButton().textContent).toBe("连接");
    expect(connectButton().disabled).toBe(false);
    expect(button("刷新服务").disabled).toBe(false);
    expect(button("退出").disabled).toBe(false);
  });
});

describe("run log", () => {
  it("keeps the newest 80 lines, newest first, and shows repeated lines as rows of their own", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    await start();
    const before = logMessages();
    for (let i = 0; i < 85; i += 1)
      fireEvent.click(screen.getByText("东京 01"));
    await settle();
    const rows = document.querySelectorAll(".logs p");
    expect(rows).toHaveLength(80);
    expect(rows[0].textContent).toBe(
      `${NOW.toLocaleTimeString()}  已选择节点：东京 01`,
    );
    expect(logMessages()).toEqual(Array(80).fill("已选择节点：东京 01"));
    expect(before.length).toBeGreaterThan(0);
  });
});

describe("connect button", () => {
  it("keeps the tunnel, the proxy and the status when the user logs out while connected", async () => {
    storeCache({
      auth: { mode: "user", userId: "u-1", email: "li@mail.test" },
    });
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    backend.serve("/api/users/u-1", { subscriptionExpiresAt: "2027-01-01" });
    backend.serve("/api/connect/token", {
      ttlSeconds: 60,
      credential: { uuid: "u", password: "p" },
    });
    await start();
    fireEvent.click(connectButton());
    await settle();
    expect(connectButton().textContent).toBe("断开");

    fireEvent.click(button("退出"));
    await settle();
    expect(screen.getByText("游客模式")).toBeTruthy();
    expect(document.querySelector(".statusBadge")!.textContent).toBe("已连接");
    expect(connectButton().textContent).toBe("断开");
    expect(backend.trail()).not.toContain("stop_core");
    expect(backend.trail()).not.toContain("restore_system_proxy");
    expect(stored().connection).toMatchObject({
      systemProxyEnabledByApp: true,
      lastConfigText: "",
    });
  });

  it("connects, disconnects, and the pending check then finds no core", async () => {
    backend.serve(BOOTSTRAP_URLS[0], DOCUMENT);
    backend.serve("/api/connect/token", {
      ttlSeconds: 300,
      credential: {
        uuid: "6f1e4ec6-2b7c-4cc0-9f1a-3c2b6d3f5a10",
        password: "pw",
      },
    });
    const running = { value: false };
    backend.command("start_core", () => {
      running.value = true;
      return coreRecord({ running: true, pid: 9001 });
    });
    backend.command("stop_core", () => {
      running.value = false;
      return coreRecord();
    });
    backend.command("core_status", () =>
      coreRecord({ running: running.value }),
    );
    await start();
    fireEvent.click(screen.getByText("新加坡 02"));

    fireEvent.click(connectButton());
    expect(connectButton().textContent).toBe("处理中");
    expect(document.querySelector(".statusBadge")!.textContent).toBe("连接中");
    await settle();
    expect(logMessages().slice(-2)).toEqual([
      "连接凭证已获取：有效期 300 秒。",
      "连接成功：pid=9001，系统代理 127.0.0.1:2080",
    ]);
    expect(document.querySelector(".statusBadge")!.className).toBe(
      "statusBadge connected",
    );
    expect(connectButton().textContent).toBe("断开");
    expect(
      JSON.parse(String(backend.requests("/api/connect/token")[0].args.body))
        .nodeId,
    ).toBe("sg-2");
    expect(stored().connection).toMatchObject({
      systemProxyEnabledByApp: true,
      lastConfigText: "",
    });

    await elapse(500);
    fireEvent.click(connectButton());
    await settle();
    expect(logMessages().at(-1)).toBe("已断开连接，并尝试恢复系统代理。");
    expect(document.querySelector(".statusBadge")!.textContent).toBe("未连接");
    expect(stored().connection.systemProxyEnabledByApp).toBe(false);

    await elapse(700);
    expect(logMessages().at(-1)).toBe("sing-box 已退出：未知错误");
    expect(document.querySelector(".statusBadge")!.className).toBe(
      "statusBadge error",
    );
    expect(document.querySelector(".statusBadge")!.textContent).toBe("异常");
    expect(connectButton().textContent).toBe("连接");
  });
});
