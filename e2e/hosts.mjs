// The two hosts the end-to-end runs drive the page through, behind one interface:
//   preview  talvo-preview.exe under Wine answering HTTP on 127.0.0.1, with a Chromium of
//            playwright's own as the web view (it opens the preview's address);
//   product  talvo-windows.exe under Wine with its own window and WebView2 host, on the stand-in
//            runtime (EmbeddedBrowserWebView.dll installed in the prefix where the WebView2
//            loader looks), whose Chromium this harness starts with a DevTools port and drives
//            too, over CDP: the page is the one the product's host opened.
// Each opened host gives { page, appData, coreDir, powershellLog, openedAt, restart(), close() }.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
} from "node:fs";
import { createRequire } from "node:module";
import { userInfo } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

/** A setting of the run's environment, which e2e/run.sh provides. */
export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`e2e: ${name} is not set`);
  return value;
};

export const ROOT = env("TALVO_ROOT");
export const PREFIX = env("TALVO_E2E_PREFIX");
export const WORK = env("TALVO_E2E_WORK");
const PREVIEW = env("TALVO_PREVIEW_EXE");
const PRODUCT = env("TALVO_PRODUCT_EXE");
const RUNTIME_DLL = env("TALVO_WV2_STAND_IN");
export const STAND_INS = env("TALVO_STAND_INS");
const CHROMIUM = process.env.TALVO_CHROMIUM ?? "/usr/bin/chromium";
export const STEP_TIMEOUT_MS = 60000;
const APP_ID = "dur.edurodirev.orizori";

const { chromium } = createRequire(path.join(ROOT, "frontend", "package.json"))(
  "playwright-core",
);

export const wineEnv = {
  ...process.env,
  WINEPREFIX: PREFIX,
  WINEDEBUG: "-all",
  WINEDLLOVERRIDES: "mscoree,mshtml=",
};

/** A Linux path as Wine shows it to Windows programs. */
export const windowsPath = (p) => `Z:${path.resolve(p).replaceAll("/", "\\")}`;

export function run(command, args, options = {}) {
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

const CHROMIUM_FLAGS = [
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-gpu",
  "--no-sandbox",
];

/**
 * The private memory of the running Windows program `exe`, from its Linux side: Wine runs each
 * Windows process as one Linux process, whose command line starts with the program's path.
 * Others can carry that command line too: Wine's launcher, when it stays as the program's
 * parent, and the copies the program forks for a moment while it starts a child (PowerShell,
 * sing-box). Those hold almost nothing of their own; the program is the one that holds most.
 */
export function privateMemoryKiB(exe) {
  const read = (file) => {
    try {
      return readFileSync(file, "utf8");
    } catch {
      return null;
    }
  };
  const privateOf = (pid) => {
    const text = read(`/proc/${pid}/smaps_rollup`);
    if (text === null) return null;
    const field = (name) =>
      Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return field("Private_Clean") + field("Private_Dirty");
  };
  const sizes = readdirSync("/proc")
    .filter(
      (pid) =>
        /^\d+$/.test(pid) &&
        read(`/proc/${pid}/cmdline`)?.split("\0")[0] === exe,
    )
    .map(privateOf)
    .filter((kib) => kib !== null);
  assert.ok(sizes.length > 0, `no process of ${exe} to measure`);
  return Math.max(...sizes);
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve(child.exitCode);
  }
  return Promise.race([
    new Promise((resolve) => child.once("exit", (code) => resolve(code))),
    sleep(ms).then(() => "timeout"),
  ]);
}

/** A folder holding the host, the stand-in PowerShell beside it and the core folder. */
function install(name, exe, { withCore }) {
  const dir = path.join(WORK, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const target = path.join(dir, path.basename(exe));
  copyFileSync(exe, target);
  // Beside the host: its program search looks there first, before the system's PowerShell
  // folder, where Wine keeps a stub of its own.
  copyFileSync(
    path.join(STAND_INS, "powershell.exe"),
    path.join(dir, "powershell.exe"),
  );
  const coreDir = path.join(dir, "resources", "sing-box", "windows-amd64");
  mkdirSync(coreDir, { recursive: true });
  if (withCore)
    copyFileSync(
      path.join(STAND_INS, "sing-box.exe"),
      path.join(coreDir, "sing-box.exe"),
    );
  const powershellLog = path.join(WORK, `${name}-powershell.log`);
  rmSync(powershellLog, { force: true });
  return { dir, coreDir, exe: target, powershellLog };
}

// --- the preview ---------------------------------------------------------------------------

async function startPreview(place, appData) {
  const args = [
    place.exe,
    "--until-stdin-closes",
    "--app-data-dir",
    windowsPath(appData),
  ];
  const child = spawn("wine", args, {
    cwd: place.dir,
    env: { ...wineEnv, TALVO_POWERSHELL_LOG: windowsPath(place.powershellLog) },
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
  return { child, address };
}

export async function openPreview(name, { withCore }) {
  const place = install(name, PREVIEW, { withCore });
  const appData = path.join(place.dir, "app-data");
  mkdirSync(appData);
  const preview = await startPreview(place, appData);
  const profile = mkdtempSync(path.join(WORK, `${name}-profile-`));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 760 },
    args: CHROMIUM_FLAGS,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const openedAt = performance.now();
  await page.goto(`${preview.address}/`);
  return {
    kind: "preview",
    page,
    appData,
    coreDir: place.coreDir,
    powershellLog: place.powershellLog,
    openedAt,
    exe: place.exe,
    async restart() {
      await page.reload();
    },
    async close() {
      await context.close();
      preview.child.stdin.end();
      if ((await waitForExit(preview.child, 10000)) === "timeout") {
        preview.child.kill("SIGKILL");
        await waitForExit(preview.child, 10000);
      }
    },
  };
}

// --- the product on the stand-in runtime ---------------------------------------------------

// The version folder the stand-in is installed as, laid out as the Evergreen installer does.
const RUNTIME_VERSION = "131.0.2903.70";
const RUNTIME_KEY =
  "HKLM\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

/** Installs the stand-in runtime in the prefix where the WebView2 loader looks for one. */
export async function installRuntime() {
  const folder = `C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\${RUNTIME_VERSION}`;
  const dir = path.join(
    PREFIX,
    "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application",
    RUNTIME_VERSION,
    "EBWebView/x64",
  );
  mkdirSync(dir, { recursive: true });
  copyFileSync(RUNTIME_DLL, path.join(dir, "EmbeddedBrowserWebView.dll"));
  // The installer's per-machine registration, in the registry's 32-bit view.
  const added = await run("wine", [
    "reg",
    "add",
    RUNTIME_KEY,
    "/reg:32",
    "/v",
    "EBWebView",
    "/t",
    "REG_SZ",
    "/d",
    folder,
    "/f",
  ]);
  assert.equal(added.code, 0, `reg add: ${added.stderr}`);
}

/** Chromium with a DevTools port, for the stand-in runtime and for this harness. */
async function startBrowser(name) {
  const profile = mkdtempSync(path.join(WORK, `${name}-browser-`));
  const child = spawn(
    CHROMIUM,
    [
      "--headless",
      "--remote-debugging-address=127.0.0.1",
      "--remote-debugging-port=0",
      `--user-data-dir=${profile}`,
      ...CHROMIUM_FLAGS,
      "about:blank",
    ],
    { stdio: "ignore" },
  );
  const portFile = path.join(profile, "DevToolsActivePort");
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  let lines = [];
  while (Date.now() < deadline) {
    if (existsSync(portFile))
      lines = readFileSync(portFile, "utf8").split("\n");
    if (lines[1]) break;
    await sleep(50);
  }
  assert.ok(lines[1], "Chromium wrote no DevTools port");
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${lines[0]}`);
  return {
    wsUrl: `ws://127.0.0.1:${lines[0]}${lines[1]}`,
    browser,
    async close() {
      await browser.close().catch(() => {});
      child.kill();
      await waitForExit(child, 10000);
    },
  };
}

/** The product's roaming application data folder in the prefix. */
function productAppData() {
  return path.join(
    PREFIX,
    "drive_c/users",
    userInfo().username,
    "AppData/Roaming",
    APP_ID,
  );
}

export function readRecord(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l));
}

/**
 * Starts talvo-windows.exe in `place` on the stand-in runtime over `browser`; resolves once the
 * host's page of the application origin is there (or the process has ended).
 */
export async function startProduct(place, browser, record, fail = "") {
  const child = spawn("wine", [place.exe], {
    cwd: place.dir,
    env: {
      ...wineEnv,
      TALVO_POWERSHELL_LOG: windowsPath(place.powershellLog),
      TALVO_WV2_DEVTOOLS: browser.wsUrl,
      TALVO_WV2_RECORD: windowsPath(record),
      TALVO_WV2_FAIL: fail,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stdout.on("data", (chunk) => (output.stdout += chunk));
  child.stderr.on("data", (chunk) => (output.stderr += chunk));
  const startedAt = performance.now();
  const known = new Set(browser.browser.contexts().flatMap((c) => c.pages()));
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  let page;
  while (!page && Date.now() < deadline && child.exitCode === null) {
    for (const context of browser.browser.contexts()) {
      page ??= context
        .pages()
        .find(
          (p) => !known.has(p) && p.url().startsWith("http://weft.localhost/"),
        );
    }
    if (!page) await sleep(25);
  }
  page?.setDefaultTimeout(STEP_TIMEOUT_MS);
  return {
    child,
    output,
    page,
    startedAt,
    /** Closes the window as its close button does, and gives the exit code. */
    async closeWindow() {
      await run("wine", ["taskkill", "/im", path.basename(place.exe)]);
      const code = await waitForExit(child, 30000);
      if (code === "timeout") child.kill("SIGKILL");
      return code;
    },
    ended: () => waitForExit(child, STEP_TIMEOUT_MS),
  };
}

export async function openProduct(name, { withCore }) {
  const place = install(name, PRODUCT, { withCore });
  const appData = productAppData();
  rmSync(appData, { recursive: true, force: true });
  const record = path.join(WORK, `${name}-runtime.jsonl`);
  const browser = await startBrowser(name);
  let product = await startProduct(place, browser, record);
  assert.ok(
    product.page,
    `the product opened no page:\n${product.output.stderr}`,
  );
  const host = {
    kind: "product",
    page: product.page,
    appData,
    coreDir: place.coreDir,
    powershellLog: place.powershellLog,
    openedAt: product.startedAt,
    exe: place.exe,
    record: () => readRecord(record),
    /** Closes the window (exit code 0) and starts the product again on the same profile. */
    async restart() {
      assert.equal(await product.closeWindow(), 0, product.output.stderr);
      product = await startProduct(place, browser, record);
      assert.ok(
        product.page,
        `the product opened no page again:\n${product.output.stderr}`,
      );
      host.page = product.page;
    },
    async close() {
      try {
        if (product.child.exitCode === null) {
          assert.equal(await product.closeWindow(), 0, product.output.stderr);
        }
      } finally {
        await browser.close();
      }
    },
  };
  return host;
}

export { startBrowser };
/** A folder holding the product, as install() lays it out. */
export const installProduct = (name, options) =>
  install(name, PRODUCT, options);
