// The client end to end, through both of its hosts (e2e/hosts.mjs): the preview, with
// Chromium as the web view of talvo-preview.exe, and the product itself, talvo-windows.exe with
// its own window and WebView2 host on the stand-in runtime. Both run under Wine with the
// stand-in sing-box.exe and powershell.exe beside them and the local service of service.mjs in
// place of the real one. For each host one run walks a user's road and a second one the
// failures; the product's host failure paths run last. Prints the figures; leaves a screenshot
// of each connected screen.
//
//   node e2e/walk.mjs   (run by e2e/run.sh, which provides the environment)
import assert from "node:assert/strict";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  env,
  installProduct,
  installRuntime,
  openPreview,
  openProduct,
  privateMemoryKiB,
  readRecord,
  ROOT,
  run,
  STAND_INS,
  startBrowser,
  startProduct,
  STEP_TIMEOUT_MS,
  WORK,
} from "./hosts.mjs";
import { startService } from "./service.mjs";

const ARTIFACTS = env("TALVO_E2E_ARTIFACTS");
const BOOTSTRAP_PORTS = env("TALVO_BOOTSTRAP_URLS")
  .split(",")
  .map((url) => Number(new URL(url).port));

const INTERNET_SETTINGS =
  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const LOCAL_PROXY_PORT = 2080;
const HOSTS = { preview: openPreview, product: openProduct };
// The road's account, outside ASCII and outside Latin-1: what Windows PowerShell would turn into
// question marks or mojibake if the request script handed it text instead of bytes.
const EMAIL = "路上@布伦维克.test";
const PASSWORD = "密码é中文 correct horse";
const INVITE = "欢迎-WELCOME";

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

async function userRoad(kind, service, figures) {
  service.state.accounts.clear();
  await regSet("ProxyEnable", "REG_DWORD", 0);
  await regSet("ProxyServer", "REG_SZ", "127.0.0.1:3128");

  // First start with empty storage: the first screen, then the start sequence.
  const host = await HOSTS[kind](`road-${kind}`, { withCore: true });
  const { powershellLog } = host;
  let page = host.page;
  try {
    const opened = host.openedAt;
    await page.locator(".app .hero").waitFor();
    figures.firstRender = {
      ms: performance.now() - opened,
      powershell: countLines(powershellLog),
      // The browser's own view: when the host's answer ended and the first paint came.
      ...(await page.evaluate(() => ({
        timeOrigin: performance.timeOrigin,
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
      powershell: countLines(powershellLog),
    };
    figures.privateMemoryKiB = privateMemoryKiB(host.exe);

    // The framework's own commands from the page: a granted query, a change the grants refuse,
    // and an event the page emits reaching its own listener (on the preview's event stream, as
    // a web message in the product).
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
    await page.getByPlaceholder("邮箱").fill(`  ${EMAIL} `);
    await page.getByPlaceholder("密码").fill(PASSWORD);
    await page.getByPlaceholder("邀请码，可留空").fill(INVITE);
    await page.locator(".primaryButton").click();
    await waitForLog(
      page,
      (m) => m === `注册成功：${EMAIL}，请登录。`,
      "of the registration",
    );
    assert.equal(await page.locator(".tabs .active").textContent(), "登录");
    await page.locator(".primaryButton").click();
    await waitForLog(page, (m) => m === `登录成功：${EMAIL}`, "of the login");
    await page.locator(".accountBox", { hasText: EMAIL }).waitFor();
    await page.getByText("到期：2027-06-30T00:00:00.000Z").waitFor();
    // The service got the account's texts as they were typed, and answered them back unchanged.
    assert.deepEqual(
      (({ email, password, inviteCode }) => ({ email, password, inviteCode }))(
        service.state.accounts.get(EMAIL) ?? {},
      ),
      { email: EMAIL, password: PASSWORD, inviteCode: INVITE },
    );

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
      readFileSync(path.join(host.appData, "sing-box-config.json"), "utf8"),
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
    await page.screenshot({
      path: path.join(
        ARTIFACTS,
        kind === "preview" ? "connected.png" : `connected-${kind}.png`,
      ),
    });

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

    // A reload (the product: the window closed and the client started again) opens in the
    // account view, from the cache.
    await host.restart();
    page = host.page;
    await page.locator(".accountBox", { hasText: EMAIL }).waitFor();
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
    if (kind === "product") await productChecks(host, page);
  } finally {
    await host.close();
  }
  if (kind === "product") checkRuntimeRecord(host.record(), figures);
}

async function failures(kind, service) {
  await service.closeBootstrap();
  service.state.tokenMode = "ok";
  // No bootstrap host reachable, empty storage: the empty screen.
  const host = await HOSTS[kind](`failures-${kind}`, { withCore: false });
  const { page } = host;
  let blocker;
  try {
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
      path.join(host.coreDir, "sing-box.exe"),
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
    await host.close();
  }
}

/** What only the product's host shows, while it runs. */
async function productChecks(host, page) {
  // The page is the embedded one, unchanged: nothing is written into it, and the invoke
  // function comes from the host's init script alone.
  const served = await page.evaluate(() =>
    fetch("/index.html", { cache: "no-store" }).then((r) => r.text()),
  );
  assert.equal(
    served,
    readFileSync(path.join(ROOT, "dist", "index.html"), "utf8"),
  );
  assert.ok(!served.includes("__WEFT__"));
  assert.equal(
    await page.evaluate(() => typeof window.__WEFT__.invoke),
    "function",
  );

  // The web-message transport, both ways: a call with a wrong key reaches the bridge through
  // chrome.webview.postMessage and its refusal comes back as a message.
  const reply = await page.evaluate(
    () =>
      new Promise((resolve) => {
        chrome.webview.addEventListener("message", (event) => {
          if (event.data?.__weft === "reply" && event.data.id === 4242)
            resolve(event.data);
        });
        chrome.webview.postMessage({
          __weft: "invoke",
          id: 4242,
          command: "core_status",
          key: "not the key",
          args: "{}",
        });
        setTimeout(() => resolve("no reply within 5 s"), 5000);
      }),
  );
  assert.deepEqual(reply, {
    __weft: "reply",
    id: 4242,
    ok: false,
    value:
      'The command bridge refused the call of "core_status": its invoke key is missing or wrong',
  });
}

/** The stand-in runtime's record of a product road: what the host asked of the runtime. */
function checkRuntimeRecord(record, figures) {
  const of = (kind) => record.filter((e) => e.kind === kind);
  assert.deepEqual(
    of("unimplemented"),
    [],
    "the host called a slot the stand-in does not know",
  );
  assert.deepEqual(of("error"), []);
  assert.deepEqual(of("late-response"), []);
  const requests = of("request");
  assert.deepEqual(
    requests.filter((r) => r.outcome !== "fulfilled"),
    [],
    "a request of the application origin was left unanswered",
  );
  // Two starts (the road and the restart), each with its own window, web view and page.
  const entries = of("entry");
  assert.equal(entries.length, 2);
  for (const e of entries) {
    assert.equal(e.runtimeType, 0);
    assert.match(
      e.userDataFolder,
      /\\AppData\\Local\\dur\.edurodirev\.orizori$/,
    );
  }
  assert.equal(of("close").length, 2);
  const starts = [record.indexOf(entries[1]), record.length];
  for (const [from, to] of [[0, starts[0]], starts]) {
    const part = record.slice(from, to);
    const kinds = part.map((e) => e.kind);
    // The bridge's script is in place before the page is loaded, and only the application
    // origin is intercepted.
    assert.equal(part.filter((e) => e.kind === "script").length, 1);
    assert.ok(
      kinds.indexOf("script") < kinds.indexOf("navigate"),
      kinds.join(" "),
    );
    assert.deepEqual(
      part.filter((e) => e.kind === "filter").map((e) => [e.uri, e.context]),
      [["http://weft.localhost/*", 0]],
    );
    const [navigation] = part.filter((e) => e.kind === "navigate");
    assert.equal(navigation.uri, "http://weft.localhost/index.html");
    const settings = navigation.settings;
    assert.deepEqual(
      {
        scripts: settings.IsScriptEnabled,
        webMessages: settings.IsWebMessageEnabled,
        zoomControl: settings.IsZoomControlEnabled,
        generalAutofill: settings.IsGeneralAutofillEnabled,
        passwordAutosave: settings.IsPasswordAutosaveEnabled,
        userAgent: settings.UserAgent,
      },
      {
        scripts: true,
        webMessages: true,
        zoomControl: false,
        generalAutofill: true,
        passwordAutosave: false,
        userAgent: null,
      },
    );
    const bounds = part.find((e) => e.kind === "bounds");
    assert.deepEqual([bounds.width, bounds.height], [1120, 760]);
    assert.ok(part.some((e) => e.kind === "visible" && e.value === true));
    assert.ok(part.some((e) => e.kind === "focus"));
  }
  // Every command of the road went through the host's resource handler.
  const commands = new Set(
    requests
      .filter((r) => r.method === "POST")
      .map((r) =>
        decodeURIComponent(
          new URL(r.uri).pathname.replace("/__weft/invoke/", ""),
        ),
      ),
  );
  for (const command of [
    "http_request_text",
    "core_status",
    "start_core",
    "enable_system_proxy",
    "restore_system_proxy",
    "stop_core",
    "window:title",
    "window:set_title",
    "event:listen",
    "event:emit",
    "event:unlisten",
  ]) {
    assert.ok(commands.has(command), `${command} did not reach the host`);
  }
  const messages = of("message-in");
  assert.ok(messages.length >= 1);
  for (const m of messages)
    assert.equal(m.source, "http://weft.localhost/index.html");
  assert.ok(of("message-out").length >= 2);
  const first = figures.firstRender;
  figures.windowToFirstPaintMs =
    first.timeOrigin + first.paintMs - entries[0].at;
}

/** The product's host when the runtime fails it: fail-closed, every time. */
async function hostFailurePaths() {
  const browser = await startBrowser("host-failures");
  const place = installProduct("host-failures", { withCore: false });
  const report =
    "thread 'main' ended abnormally: error while running the application: ";
  try {
    // A runtime that is installed but cannot make the environment or the web view ends the
    // process as any framework start-up failure does.
    for (const [fail, text] of [
      ["environment-call", "The WebView2 environment could not be created: "],
      ["environment", "The WebView2 environment could not be created: "],
      ["webview", 'The web view of window "main" could not be created: '],
    ]) {
      const record = path.join(WORK, `host-failures-${fail}.jsonl`);
      const product = await startProduct(place, browser, record, fail);
      assert.equal(product.page, undefined, fail);
      assert.equal(await product.ended(), 101, fail);
      assert.ok(
        product.output.stderr.startsWith(report + text) &&
          product.output.stderr.endsWith(")\n") &&
          product.output.stderr.split("\n").length === 2,
        `${fail}: ${product.output.stderr}`,
      );
      assert.equal(product.output.stdout, "");
    }

    // Answers that cannot be made, or set, or requests that cannot be read: an error status
    // with a text, never a request left to the network.
    const cases = [
      {
        fail: "make-response:200",
        uri: "http://weft.localhost/index.html",
        status: 500,
        shows: async (page) =>
          assert.equal(
            await page.evaluate(() => document.body.innerText.trim()),
            "The application could not answer this request.",
          ),
      },
      {
        fail: "set-response:/__weft/invoke/core_status",
        uri: "http://weft.localhost/__weft/invoke/core_status",
        status: 500,
        shows: (page) =>
          waitForLog(
            page,
            (m) =>
              m ===
              "读取核心状态失败：The application could not answer this request.",
            "of the failed status question",
          ),
      },
      {
        fail: "read-request:/__weft/invoke/http_request_text",
        uri: "http://weft.localhost/__weft/invoke/http_request_text",
        status: 400,
        shows: (page) =>
          waitForLog(
            page,
            (m) => m.endsWith("The request could not be read."),
            "of the unreadable request",
          ),
      },
    ];
    for (const c of cases) {
      const record = path.join(
        WORK,
        `host-failures-${c.fail.replace(/[:/]/g, "_")}.jsonl`,
      );
      const product = await startProduct(place, browser, record, c.fail);
      if (!product.page) {
        const code = await product.ended();
        const seen = readRecord(record).map((e) => e.kind);
        assert.fail(
          `${c.fail}: no page; exit code ${code}, stderr ${JSON.stringify(product.output.stderr)}, the runtime saw ${seen.join(" ")}`,
        );
      }
      await c.shows(product.page);
      assert.equal(await product.closeWindow(), 0, product.output.stderr);
      const entries = readRecord(record);
      assert.equal(
        entries.filter((e) => e.kind === "failure-acted").length,
        1,
        c.fail,
      );
      const answered = entries.filter(
        (e) => e.kind === "request" && e.uri === c.uri,
      );
      assert.equal(answered[0].outcome, "fulfilled", c.fail);
      assert.equal(answered[0].status, c.status, c.fail);
      assert.deepEqual(
        entries.filter(
          (e) => e.kind === "request" && e.outcome !== "fulfilled",
        ),
        [],
        c.fail,
      );
    }
  } finally {
    await browser.close();
  }
}

const figures = { preview: {}, product: {} };
const cert = readFileSync(env("TALVO_E2E_CERT"), "utf8");
const key = readFileSync(env("TALVO_E2E_KEY"), "utf8");
const service = await startService({
  cert,
  key,
  passphrase: env("TALVO_BOOTSTRAP_PASSPHRASE"),
  bootstrapPorts: BOOTSTRAP_PORTS,
});
await installRuntime();
try {
  for (const kind of ["preview", "product"]) {
    await userRoad(kind, service, figures[kind]);
    console.log(`e2e: the user's road through the ${kind} passed`);
    await failures(kind, service);
    console.log(`e2e: the failure run through the ${kind} passed`);
  }
  await hostFailurePaths();
  console.log("e2e: the product host's failure paths passed");
} finally {
  await service.stop();
}
const line = (what, f) =>
  `${what}: ${f.ms.toFixed(0)} ms, ${f.powershell} PowerShell start${f.powershell === 1 ? "" : "s"}`;
for (const [kind, f] of Object.entries(figures)) {
  const opening =
    kind === "preview" ? "opening the page" : "starting talvo-windows.exe";
  console.log(
    line(`figure: ${kind}: ${opening} -> first rendered screen`, f.firstRender),
  );
  console.log(
    `figure: ${kind}: in the page: index.html answered at ${f.firstRender.answeredMs?.toFixed(0)} ms, first paint at ${f.firstRender.paintMs?.toFixed(0)} ms after navigation start`,
  );
  if (f.windowToFirstPaintMs !== undefined) {
    console.log(
      `figure: ${kind}: window opened (runtime asked for) -> first paint: ${f.windowToFirstPaintMs.toFixed(0)} ms`,
    );
  }
  console.log(
    line(`figure: ${kind}: ${opening} -> API chosen`, f.startSequence),
  );
  console.log(line(`figure: ${kind}: pressing connect -> 已连接`, f.connect));
  console.log(
    `figure: ${kind}: private memory of the host process once the page has loaded: ${(f.privateMemoryKiB / 1024).toFixed(1)} MiB`,
  );
}
writeFileSync(
  path.join(ARTIFACTS, "figures.json"),
  JSON.stringify(figures, null, 2),
);
