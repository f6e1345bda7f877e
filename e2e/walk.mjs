// The client end to end: Chromium is the web view of talvo-preview.exe under Wine, with the
// stand-in sing-box.exe and the stand-in powershell.exe beside it and the local service
// of service.mjs in place of the real one. One run walks a user's road, a second one the
// failures. Prints the timing figures; leaves a screenshot of the connected screen.
//
//   node e2e/walk.mjs   (run by e2e/run.sh, which provides the environment below)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createRequire } from "node:module";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startService } from "./service.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`e2e: ${name} is not set`);
  return value;
};

const ROOT = env("TALVO_ROOT");
const PREFIX = env("TALVO_E2E_PREFIX");
const WORK = env("TALVO_E2E_WORK");
const ARTIFACTS = env("TALVO_E2E_ARTIFACTS");
const PREVIEW = env("TALVO_PREVIEW_EXE");
const STAND_INS = env("TALVO_STAND_INS");
const CHROMIUM = process.env.TALVO_CHROMIUM ?? "/usr/bin/chromium";
const BOOTSTRAP_PORTS = env("TALVO_BOOTSTRAP_URLS")
  .split(",")
  .map((url) => Number(new URL(url).port));

const { chromium } = createRequire(path.join(ROOT, "frontend", "package.json"))(
  "playwright-core",
);

const INTERNET_SETTINGS =
  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const LOCAL_PROXY_PORT = 2080;
const STEP_TIMEOUT_MS = 60000;

const wineEnv = {
  ...process.env,
  WINEPREFIX: PREFIX,
  WINEDEBUG: "-all",
  WINEDLLOVERRIDES: "mscoree,mshtml=",
};

/** A Linux path as Wine shows it to Windows programs. */
const windowsPath = (p) => `Z:${path.resolve(p).replaceAll("/", "\\")}`;

function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env: wineEnv,
      stdio: ["ignore", "pipe", "pipe"],
      ...options,
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.on("error", reject);
    child.on("close", (code) =>
      resolve({ code, stdout: stdout.replaceAll("\r", ""), stderr }),
    );
  });
}

async function regQuery(name) {
  const { code, stdout } = await run("wine", [
    "reg",
    "query",
    INTERNET_SETTINGS,
    "/v",
    name,
  ]);
  if (code !== 0) return undefined;
  const line = stdout.split("\n").find((l) => l.trim().startsWith(name));
  if (!line) return undefined;
  const [, type, ...rest] = line.trim().split(/\s{2,}|\t/);
  const value = rest.join(" ");
  return type === "REG_DWORD" ? Number(value) : value;
}

async function regSet(name, type, data) {
  const { code, stderr } = await run("wine", [
    "reg",
    "add",
    INTERNET_SETTINGS,
    "/v",
    name,
    "/t",
    type,
    "/d",
    String(data),
    "/f",
  ]);
  assert.equal(code, 0, `reg add ${name}: ${stderr}`);
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** Whether the port answers (or stops answering) within the step's time. */
async function portBecomes(port, answering) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if ((await portAnswers(port)) === answering) return true;
    await sleep(50);
  }
  return false;
}

/** A plain HTTP GET sent to the local proxy in absolute form. */
function getThroughProxy(url) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = http.request(
      {
        host: "127.0.0.1",
        port: LOCAL_PROXY_PORT,
        method: "GET",
        path: url,
        headers: { Host: target.host },
      },
      (res) => {
        let body = "";
        res.on("data", (chunk) => (body += chunk));
        res.on("end", () => resolve({ status: res.statusCode, body }));
      },
    );
    req.setTimeout(15000, () =>
      req.destroy(new Error("proxy request timed out")),
    );
    req.on("error", reject);
    req.end();
  });
}

function countLines(file) {
  if (!existsSync(file)) return 0;
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "").length;
}

/** A folder holding the preview host, and the stand-in core beside it when asked for. */
function installPreview(name, { withCore }) {
  const dir = path.join(WORK, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  copyFileSync(PREVIEW, path.join(dir, "talvo-preview.exe"));
  // Beside the host: its program search looks there first, before the system's PowerShell
  // folder, where Wine keeps a stub of its own.
  copyFileSync(
    path.join(STAND_INS, "powershell.exe"),
    path.join(dir, "powershell.exe"),
  );
  const coreDir = path.join(dir, "resources", "sing-box", "windows-amd64");
  mkdirSync(coreDir, { recursive: true });
  const appData = path.join(dir, "app-data");
  mkdirSync(appData);
  if (withCore)
    copyFileSync(
      path.join(STAND_INS, "sing-box.exe"),
      path.join(coreDir, "sing-box.exe"),
    );
  return { dir, coreDir, appData, exe: path.join(dir, "talvo-preview.exe") };
}

async function startPreview(install, powershellLog) {
  const args = [
    install.exe,
    "--until-stdin-closes",
    "--app-data-dir",
    windowsPath(install.appData),
  ];
  const child = spawn("wine", args, {
    cwd: install.dir,
    env: {
      ...wineEnv,
      TALVO_POWERSHELL_LOG: windowsPath(powershellLog),
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let output = "";
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`talvo-preview did not start:\n${output}`)),
      STEP_TIMEOUT_MS,
    );
    const look = (chunk) => {
      output += chunk;
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)\/?/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
    child.once("exit", (code) =>
      reject(new Error(`talvo-preview ended with ${code}:\n${output}`)),
    );
  });
  return {
    address,
    async stop() {
      child.stdin.end();
      const ended = new Promise((resolve) => child.once("exit", resolve));
      const timeout = sleep(10000).then(() => "timeout");
      if ((await Promise.race([ended, timeout])) === "timeout") {
        child.kill("SIGKILL");
        await ended;
      }
    },
  };
}

async function openBrowser(name) {
  const profile = mkdtempSync(path.join(WORK, `${name}-profile-`));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 760 },
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-gpu",
      "--no-sandbox",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  return { context, page };
}

/** The run log's messages, oldest first, without their time of day. */
async function logMessages(page) {
  const rows = await page.locator(".logs p:not(.empty)").allTextContents();
  return rows.map((row) => row.slice(row.indexOf("  ") + 2)).reverse();
}

async function waitForLog(page, predicate, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (Date.now() < deadline) {
    const messages = await logMessages(page);
    const found = messages.find(predicate);
    if (found !== undefined) return found;
    await sleep(50);
  }
  throw new Error(
    `no log line ${what}; the log holds:\n${(await logMessages(page)).join("\n")}`,
  );
}

/**
 * The start sequence ends with the version check (a guest has no user refresh) and then one
 * status question to the backend, which answers at once; a connect pressed before that answer
 * would see its status overwritten by it.
 */
async function startSequenceEnded(page, service) {
  await waitForLog(
    page,
    (m) => m.startsWith(`请求成功: GET ${service.apiBaseUrl}/api/app/version?`),
    "of the version check",
  );
  await sleep(1000);
}

async function expectBadge(page, text) {
  await page.waitForFunction(
    (t) => document.querySelector(".statusBadge")?.textContent === t,
    text,
  );
}

async function userRoad(service, figures) {
  const install = installPreview("road", { withCore: true });
  const powershellLog = path.join(WORK, "road-powershell.log");
  rmSync(powershellLog, { force: true });
  await regSet("ProxyEnable", "REG_DWORD", 0);
  await regSet("ProxyServer", "REG_SZ", "127.0.0.1:3128");

  const preview = await startPreview(install, powershellLog);
  const { context, page } = await openBrowser("road");
  try {
    // First start with empty storage: the first screen, then the start sequence.
    const before = countLines(powershellLog);
    const opened = performance.now();
    await page.goto(`${preview.address}/`);
    await page.locator(".app .hero").waitFor();
    figures.firstRender = {
      ms: performance.now() - opened,
      powershell: countLines(powershellLog) - before,
      // The browser's own view: when the host's answer ended and the first paint came.
      ...(await page.evaluate(() => ({
        answeredMs: performance.getEntriesByType("navigation")[0]?.responseEnd,
        paintMs: performance.getEntriesByName("first-contentful-paint")[0]
          ?.startTime,
      }))),
    };

    await waitForLog(
      page,
      (m) => m.startsWith("API 已选择："),
      "choosing the API",
    );
    figures.startSequence = {
      ms: performance.now() - opened,
      powershell: countLines(powershellLog) - before,
    };

    // The framework's own commands from the page in a real browser: a granted query, a change
    // the grants refuse, and an event the page emits reaching its own listener on the stream.
    const builtins = await page.evaluate(async () => {
      const weft = window.__WEFT__;
      const title = await weft.invoke("window:title", {});
      const refused = await weft
        .invoke("window:set_title", { title: "x" })
        .then(
          () => "ran",
          (e) => e,
        );
      let heard;
      const delivered = new Promise((resolve) => (heard = resolve));
      const id = await weft.listen("e2e-ping", (e) => heard(e.payload));
      await weft.emit("e2e-ping", { n: 1 });
      const payload = await Promise.race([
        delivered,
        new Promise((resolve) =>
          setTimeout(() => resolve("no event within 5 s"), 5000),
        ),
      ]);
      await weft.unlisten("e2e-ping", id);
      return { title, refused, payload };
    });
    assert.deepEqual(builtins, {
      title: "Brenvik VPN",
      refused:
        "command window:set_title is not allowed for this window and origin",
      payload: { n: 1 },
    });
    const start = await logMessages(page);
    assert.equal(start[0], "客户端启动，优先读取 OSS bootstrap。");
    assert.ok(
      start.includes(`bootstrap 已提供 API=${service.apiBaseUrl}，线路=3 条。`),
      start.join("\n"),
    );
    assert.ok(start.includes(`API 已选择：${service.apiBaseUrl}`));
    await page.getByText(service.apiBaseUrl, { exact: true }).waitFor();
    assert.deepEqual(await page.locator(".nodeItem strong").allTextContents(), [
      "东京 01",
      "新加坡 02",
      "法兰克福 03",
    ]);
    assert.deepEqual(
      await page.locator(".nodeItem .latency").allTextContents(),
      ["62 ms", "0 ms", "-- ms"],
    );
    await expectBadge(page, "未连接");

    // Register, then log in with the fields as they were left.
    await page.locator(".tabs button", { hasText: "注册" }).click();
    await page.getByPlaceholder("邮箱").fill("  road@brenvik.test ");
    await page.getByPlaceholder("密码").fill("correct horse");
    await page.getByPlaceholder("邀请码，可留空").fill("WELCOME");
    await page.locator(".primaryButton").click();
    await waitForLog(
      page,
      (m) => m === "注册成功：road@brenvik.test，请登录。",
      "of the registration",
    );
    assert.equal(await page.locator(".tabs .active").textContent(), "登录");
    await page.locator(".primaryButton").click();
    await waitForLog(
      page,
      (m) => m === "登录成功：road@brenvik.test",
      "of the login",
    );
    await page
      .locator(".accountBox", { hasText: "road@brenvik.test" })
      .waitFor();
    await page.getByText("到期：2027-06-30T00:00:00.000Z").waitFor();

    // Pick the second node and connect.
    await page.locator(".nodeItem", { hasText: "新加坡 02" }).click();
    await page.locator(".hero h2", { hasText: "新加坡 · 新加坡 02" }).waitFor();
    const beforeConnect = countLines(powershellLog);
    const pressed = performance.now();
    await page.locator(".connectButton").click();
    await expectBadge(page, "已连接");
    figures.connect = {
      ms: performance.now() - pressed,
      powershell: countLines(powershellLog) - beforeConnect,
    };
    const connected = await waitForLog(
      page,
      (m) => m.startsWith("连接成功："),
      "of the connect",
    );
    assert.match(connected, /^连接成功：pid=\d+，系统代理 127\.0\.0\.1:2080$/);

    // The configuration file holds the node, the credential and the local port.
    const credential = service.state.credentials.at(-1);
    const tokenRequest = JSON.parse(
      service.state.requests
        .filter((r) => r.path === "/api/connect/token")
        .at(-1).body,
    );
    assert.equal(tokenRequest.nodeId, "sin-02");
    const config = JSON.parse(
      readFileSync(path.join(install.appData, "sing-box-config.json"), "utf8"),
    );
    assert.equal(config.inbounds[0].listen, "127.0.0.1");
    assert.equal(config.inbounds[0].listen_port, LOCAL_PROXY_PORT);
    assert.equal(config.outbounds[0].server, "127.0.0.1");
    assert.equal(config.outbounds[0].server_port, 24432);
    assert.equal(config.outbounds[0].uuid, credential.uuid);
    assert.equal(config.outbounds[0].password, credential.password);
    assert.deepEqual(config.outbounds[0].tls, {
      enabled: true,
      server_name: "sin-02.nodes.brenvik.test",
      insecure: false,
    });

    // The stand-in listens there, the registry points at it, and a request goes through.
    assert.equal(await portBecomes(LOCAL_PROXY_PORT, true), true);
    assert.equal(await regQuery("ProxyEnable"), 1);
    assert.equal(
      await regQuery("ProxyServer"),
      "http=127.0.0.1:2080;https=127.0.0.1:2080;socks=127.0.0.1:2080",
    );
    const through = await getThroughProxy(service.targetUrl);
    assert.equal(through.status, 200);
    assert.equal(through.body, "reached the local service");

    // The check 1200 ms later finds the core running.
    const running = await waitForLog(
      page,
      (m) => m.startsWith("sing-box 运行中："),
      "of the check",
    );
    assert.match(running, /^sing-box 运行中：pid=\d+，日志=.*sing-box\.log$/);
    await expectBadge(page, "已连接");
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "connected.png") });

    // Disconnect: the registry holds the values from before, the core is gone.
    await page.locator(".connectButton").click();
    await waitForLog(
      page,
      (m) => m === "已断开连接，并尝试恢复系统代理。",
      "of the disconnect",
    );
    await expectBadge(page, "未连接");
    assert.equal(await regQuery("ProxyEnable"), 0);
    assert.equal(await regQuery("ProxyServer"), "127.0.0.1:3128");
    assert.equal(await portBecomes(LOCAL_PROXY_PORT, false), true);

    // A reload opens in the account view, from the cache.
    await page.reload();
    await page
      .locator(".accountBox", { hasText: "road@brenvik.test" })
      .waitFor();
    await page
      .locator(".nodeItem.selected", { hasText: "新加坡 02" })
      .waitFor();
    await waitForLog(
      page,
      (m) => m === "用户信息已同步。",
      "of the user refresh",
    );
    await expectBadge(page, "未连接");
    const stored = JSON.parse(
      await page.evaluate(() => localStorage.getItem("talvo.windows.cache.v1")),
    );
    assert.equal(stored.auth.sessionId, "");
    assert.equal(stored.connection.lastConfigText, "");
    assert.equal(stored.connection.systemProxyEnabledByApp, false);
  } finally {
    await context.close();
    await preview.stop();
  }
}

async function failures(service) {
  const install = installPreview("failures", { withCore: false });
  const powershellLog = path.join(WORK, "failures-powershell.log");
  await service.closeBootstrap();
  const preview = await startPreview(install, powershellLog);
  const { context, page } = await openBrowser("failures");
  let blocker;
  try {
    // No bootstrap host reachable, empty storage: the empty screen.
    await page.goto(`${preview.address}/`);
    await waitForLog(
      page,
      (m) => m.startsWith("API 初始化失败："),
      "of the failed API choice",
    );
    const messages = await logMessages(page);
    assert.ok(
      messages.includes(
        "bootstrap 暂不可用，使用本地缓存 API：Bootstrap unavailable",
      ),
      messages.join("\n"),
    );
    assert.ok(messages.includes("API 初始化失败：No available API base URL."));
    await page.getByText("暂无节点，点击刷新服务重试。").waitFor();
    await page.getByText("等待节点").waitFor();
    await page.getByText("API 未连接").waitFor();

    // The hosts come back; a token answer without a credential fails the connect.
    await service.openBootstrap();
    service.state.tokenMode = "no-credential";
    await page.getByRole("button", { name: "刷新服务" }).click();
    await startSequenceEnded(page, service);
    await page.locator(".connectButton").click();
    const noCredential = await waitForLog(
      page,
      (m) => m.startsWith("连接失败："),
      "of the failed connect",
    );
    assert.notEqual(noCredential, "连接失败：");
    await expectBadge(page, "异常");
    const afterToken = await logMessages(page);
    assert.ok(afterToken.includes("连接凭证已获取：有效期 600 秒。"));

    // A missing sing-box.
    service.state.tokenMode = "ok";
    await page.locator(".connectButton").click();
    await waitForLog(
      page,
      (m) =>
        m ===
        "连接失败：Missing sing-box.exe. Place it under resources/sing-box/windows-amd64/.",
      "of the missing sing-box",
    );
    await expectBadge(page, "异常");
    assert.equal(await regQuery("ProxyEnable"), 0);

    // A sing-box that exits at once: another program holds the local port.
    copyFileSync(
      path.join(STAND_INS, "sing-box.exe"),
      path.join(install.coreDir, "sing-box.exe"),
    );
    blocker = net.createServer((socket) => socket.destroy());
    await new Promise((resolve) =>
      blocker.listen(LOCAL_PROXY_PORT, "127.0.0.1", resolve),
    );
    await page.locator(".connectButton").click();
    await waitForLog(page, (m) => m.startsWith("连接成功："), "of the connect");
    const exited = await waitForLog(
      page,
      (m) => m.startsWith("sing-box 已退出："),
      "of the exit",
    );
    assert.match(
      exited,
      /^sing-box 已退出：sing-box exited with exit code: 1: .*cannot listen on 127\.0\.0\.1:2080/,
    );
    await expectBadge(page, "异常");

    // The system proxy stays pointed at the local port, and the button offers a new connect.
    assert.equal(await regQuery("ProxyEnable"), 1);
    assert.equal(await page.locator(".connectButton").textContent(), "连接");
  } finally {
    if (blocker) await new Promise((resolve) => blocker.close(resolve));
    await context.close();
    await preview.stop();
  }
}

const figures = {};
const cert = readFileSync(env("TALVO_E2E_CERT"), "utf8");
const key = readFileSync(env("TALVO_E2E_KEY"), "utf8");
const service = await startService({
  cert,
  key,
  passphrase: env("TALVO_BOOTSTRAP_PASSPHRASE"),
  bootstrapPorts: BOOTSTRAP_PORTS,
});
try {
  await userRoad(service, figures);
  console.log("e2e: the user's road passed");
  await failures(service);
  console.log("e2e: the failure run passed");
} finally {
  await service.stop();
}
const line = (what, f) =>
  `${what}: ${f.ms.toFixed(0)} ms, ${f.powershell} PowerShell start${f.powershell === 1 ? "" : "s"}`;
console.log(
  line(
    "figure: opening the page -> first rendered screen",
    figures.firstRender,
  ),
);
const inPage = figures.firstRender;
console.log(
  `figure: in the page: index.html answered at ${inPage.answeredMs?.toFixed(0)} ms, first paint at ${inPage.paintMs?.toFixed(0)} ms after navigation start`,
);
console.log(
  line("figure: opening the page -> API chosen", figures.startSequence),
);
console.log(line("figure: pressing connect -> 已连接", figures.connect));
writeFileSync(
  path.join(ARTIFACTS, "figures.json"),
  JSON.stringify(figures, null, 2),
);
