#!/usr/bin/env node
// Drives talvo-preview.exe from Linux as a browser would, then runs the Windows-side test.
// Usage (as the test's runner): preview_client.mjs WINE-RUN PREFIX TEST-EXE [ARGS...]
// Environment: TALVO_PREVIEW_EXE (the loopback host), TALVO_DIST_DIR (the page it embeds),
// TALVO_STAND_INS_DIR (the stand-in sing-box.exe).
import { execFileSync, spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
} from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const [wineRun, prefix, testExe, ...testArgs] = process.argv.slice(2);
const previewExe = process.env.TALVO_PREVIEW_EXE;
const distDir = process.env.TALVO_DIST_DIR;
const standIns = process.env.TALVO_STAND_INS_DIR;
if (!previewExe || !distDir || !standIns) {
  console.error(
    "TALVO_PREVIEW_EXE, TALVO_DIST_DIR and TALVO_STAND_INS_DIR must be set",
  );
  process.exit(2);
}
const appData = mkdtempSync(path.join(os.tmpdir(), "talvo-preview-"));

// The preview runs with at most 4,096 descriptors (the machine may allow far more): under that
// limit a thread per connection gave out at about 1,000 held requests, each costing about four
// descriptors under Wine; served from one thread, a held request costs one, kept by the Wine
// server. Where the machine allows fewer, fewer requests are held, still more than a thread per
// connection could bear.
const hardLimit = (() => {
  const text = execFileSync("bash", ["-c", "ulimit -Hn"]).toString().trim();
  return text === "unlimited" ? Infinity : Number(text);
})();
const descriptorLimit = Math.min(4096, hardLimit);
const heldCount = Math.min(1500, Math.floor((descriptorLimit * 3) / 8));

function request(port, method, target, headers = {}, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: target, headers },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () =>
          resolve({
            status: res.statusCode,
            headers: res.headers,
            body: Buffer.concat(chunks),
          }),
        );
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Sends raw bytes on a connection of its own (and ends its side when asked); what came back
// once the preview closed it.
function exchange(port, bytes, { wait = 60000, end = false } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const chunks = [];
    const socket = net.connect(port, "127.0.0.1", () => {
      if (bytes.length) socket.write(bytes);
      if (end) socket.end();
    });
    const timer = setTimeout(() => {
      socket.destroy();
      reject(
        new Error(
          `not closed within ${wait} ms; got ${Buffer.concat(chunks).toString().slice(0, 80)}`,
        ),
      );
    }, wait);
    socket.on("data", (d) => chunks.push(d));
    socket.on("error", () => {}); // a reset once the answer is in
    socket.on("close", () => {
      clearTimeout(timer);
      resolve({
        text: Buffer.concat(chunks).toString("latin1"),
        ms: Date.now() - started,
      });
    });
  });
}

const until = async (done, ms, what) => {
  for (const end = Date.now() + ms; !done(); ) {
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

function startPreview(exe = previewExe, dataDir = appData) {
  const args = [exe, "--until-stdin-closes", "--app-data-dir", `Z:${dataDir}`];
  const child = spawn(
    "bash",
    [
      "-c",
      'ulimit -n "$1" && shift && exec "$@"',
      "bash",
      String(descriptorLimit),
      wineRun,
      prefix,
      ...args,
    ],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const ready = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(
      () => reject(new Error(`no listening line; stderr: ${stderr}`)),
      90000,
    );
    child.stdout.on("data", (d) => {
      out += d;
      const m =
        /^talvo-preview listening on (http:\/\/127\.0\.0\.1:(\d+))\/\r?\n/m.exec(
          out,
        );
      if (m) {
        clearTimeout(timer);
        resolve({ origin: m[1], port: Number(m[2]) });
      }
    });
    child.on("exit", (code) =>
      reject(new Error(`preview ended early with ${code}; stderr: ${stderr}`)),
    );
  });
  const exited = new Promise((resolve) =>
    child.on("exit", (code) => resolve(code)),
  );
  return { child, ready, exited, stderr: () => stderr };
}

function runWindowsSide(port) {
  return new Promise((resolve) => {
    const child = spawn(wineRun, [prefix, testExe, ...testArgs], {
      stdio: "inherit",
      env: { ...process.env, TALVO_PREVIEW_PORT: String(port) },
    });
    child.on("exit", (code) => resolve(code));
  });
}

const failures = [];
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e.stack || e}`);
  }
}

const preview = startPreview();
let windowsSide = 1;
try {
  const { origin, port } = await preview.ready;
  const html = readFileSync(path.join(distDir, "index.html"), "utf8");
  const scriptPath = /<script[^>]*type="module"[^>]*src="([^"]+)"/.exec(
    html,
  )[1];
  let key = "";

  const call = (command, args, headers = {}) =>
    request(
      port,
      "POST",
      `/__weft/invoke/${encodeURIComponent(command)}`,
      {
        "Content-Type": "application/json",
        Origin: origin,
        "Weft-Invoke-Key": key,
        ...headers,
      },
      typeof args === "string" ? args : JSON.stringify(args),
    );
  const configPath = path.join(appData, "sing-box-config.json");
  const nothingWritten = () => {
    assert.equal(existsSync(configPath), false, "no configuration was written");
    assert.deepEqual(existsSync(appData) ? readdirSync(appData) : [], []);
  };

  await check(
    "the page document carries the invoke function before its module script",
    async () => {
      for (const target of [
        "/",
        "/index.html",
        "/index.html/",
        "/index",
        "/no/such/page",
      ]) {
        const r = await request(port, "GET", target);
        assert.equal(r.status, 200, target);
        assert.equal(
          r.headers["content-type"].split(";")[0],
          "text/html",
          target,
        );
        assert.equal(r.headers["access-control-allow-origin"], origin, target);
        assert.equal(r.headers["content-security-policy"], undefined, target);
        const body = r.body.toString("utf8");
        const init = body.indexOf("__WEFT__");
        assert.ok(
          init > 0 && init < body.indexOf('<script type="module"'),
          `${target}: ${body.slice(0, 300)}`,
        );
        assert.equal(
          body.replace(/<script>[\s\S]*?<\/script>/, ""),
          html,
          "otherwise the page as built",
        );
        const m = /var KEY = "([0-9a-f]{64})";/.exec(body);
        assert.ok(m, "the key is in the script");
        if (key) assert.equal(m[1], key, "one key for the process");
        key = m[1];
      }
    },
  );

  await check("the script is served as built, as text/javascript", async () => {
    const r = await request(port, "GET", `${scriptPath}?v=1#x`);
    assert.equal(r.status, 200);
    assert.equal(r.headers["content-type"].split(";")[0], "text/javascript");
    assert.deepEqual(r.body, readFileSync(path.join(distDir, scriptPath)));
    const head = await request(port, "HEAD", scriptPath);
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
    assert.equal(Number(head.headers["content-length"]), r.body.length);
  });

  await check(
    "a call with the origin and the key runs and answers",
    async () => {
      const r = await call("core_status", {});
      assert.equal(r.status, 200, r.body.toString());
      assert.equal(r.headers["weft-invoke-result"], "ok");
      assert.equal(
        r.body.toString(),
        '{"running":false,"pid":null,"config_path":null,"log_path":null,' +
          '"local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null}',
      );
      const both = await Promise.all([
        call("core_status", {}),
        call("core_status", { state: 1, app: 2 }),
      ]);
      for (const b of both) assert.equal(b.headers["weft-invoke-result"], "ok");
    },
  );

  await check(
    "built-in commands run only where the permission tables grant them",
    async () => {
      const version = await call("app:version", {});
      assert.equal(
        version.headers["weft-invoke-result"],
        "ok",
        version.body.toString(),
      );
      assert.equal(version.body.toString(), '"0.1.0"');
      const set = await call("window:set_title", { value: "x" });
      assert.equal(set.headers["weft-invoke-result"], "error");
      assert.match(JSON.parse(set.body.toString()), /set_title/);
    },
  );

  await check(
    "wrong key, missing key and foreign origin are refused and nothing runs",
    async () => {
      const args = {
        configText: "{}",
        localSocksHost: "127.0.0.1",
        localSocksPort: 2080,
      };
      const wrong = key.slice(0, -1) + (key.endsWith("0") ? "1" : "0");
      const cases = [
        [{ "Weft-Invoke-Key": wrong }, /invoke key is missing or wrong/],
        [{ "Weft-Invoke-Key": "" }, /invoke key is missing or wrong/],
        [
          { Origin: "http://evil.example" },
          /did not come from the application's origin/,
        ],
        [
          { Origin: "http://127.0.0.1:1" },
          /did not come from the application's origin/,
        ],
        [{ Origin: "null" }, /did not come from the application's origin/],
      ];
      for (const [headers, text] of cases) {
        const r = await call("start_core", args, headers);
        assert.equal(r.status, 400);
        assert.equal(r.headers["weft-invoke-result"], "error");
        const message = JSON.parse(r.body.toString());
        assert.match(message, text);
        assert.equal(message.includes(key), false, "the key is never shown");
      }
      const noKey = await request(
        port,
        "POST",
        "/__weft/invoke/start_core",
        { "Content-Type": "application/json", Origin: origin },
        JSON.stringify(args),
      );
      assert.match(
        JSON.parse(noKey.body.toString()),
        /invoke key is missing or wrong/,
      );
      nothingWritten();
    },
  );

  await check(
    "unknown commands, bad arguments and raw bytes are rejected by the bridge",
    async () => {
      for (const name of ["CORE_STATUS", "core_status ", "core"]) {
        const r = await call(name, {});
        assert.equal(r.headers["weft-invoke-result"], "error");
        assert.ok(JSON.parse(r.body.toString()).includes(name), name);
      }
      const bad = await call("start_core", {
        configText: "{}",
        localSocksHost: "127.0.0.1",
        localSocksPort: "2080",
      });
      assert.equal(bad.headers["weft-invoke-result"], "error");
      assert.match(JSON.parse(bad.body.toString()), /localSocksPort/);
      const raw = await call("start_core", "\u0000\u0001", {
        "Content-Type": "application/octet-stream",
      });
      assert.equal(raw.headers["weft-invoke-result"], "error");
      assert.match(JSON.parse(raw.body.toString()), /configText/);
      nothingWritten();
    },
  );

  await check(
    "other methods and cross-origin preflights get no answer they could use",
    async () => {
      const pre = await request(port, "OPTIONS", "/__weft/invoke/core_status", {
        Origin: "http://evil.example",
        "Access-Control-Request-Method": "POST",
      });
      assert.notEqual(pre.status, 200);
      assert.equal(pre.headers["access-control-allow-origin"], undefined);
      const get = await request(port, "GET", "/__weft/invoke/core_status");
      assert.equal(get.status, 405);
    },
  );

  const answer = async (command, args, headers) => {
    const r = await call(command, args, headers);
    return {
      ok: r.headers["weft-invoke-result"] === "ok",
      value: JSON.parse(r.body.toString()),
    };
  };

  await check(
    "built-in queries of window main run; changing it or making a web view is refused",
    async () => {
      const granted = [
        ["window:title", {}, "Brenvik VPN"],
        ["window:inner_size", {}, { height: 760, width: 1120 }],
        ["window:is_resizable", {}, true],
        ["window:get_all_windows", {}, ["main"]],
        [
          "webview:get_all_webviews",
          {},
          [{ label: "main", windowLabel: "main" }],
        ],
        ["app:name", {}, "Brenvik VPN"],
        ["app:identifier", {}, "dur.edurodirev.orizori"],
        ["path:join", { paths: ["C:\\a", "b\\..\\c.txt"] }, "C:\\a\\c.txt"],
      ];
      for (const [command, args, value] of granted) {
        assert.deepEqual(
          await answer(command, args),
          { ok: true, value },
          command,
        );
      }
      const refused = [
        ["window:set_title", { title: "changed" }],
        ["webview:create_webview", { label: "second" }],
        ["window:close", {}],
        ["app:app_hide", {}],
        ["app:default_window_icon", {}],
      ];
      for (const [command, args] of refused) {
        const r = await answer(command, args);
        assert.equal(r.ok, false, command);
        assert.equal(
          r.value,
          `command ${command} is not allowed for this window and origin`,
        );
      }
      assert.deepEqual(
        await answer("window:title", {}),
        { ok: true, value: "Brenvik VPN" },
        "nothing ran",
      );
      const menu = await answer("menu:new", {});
      assert.deepEqual(menu, {
        ok: false,
        value:
          "command menu:new is not available: this application has no menu",
      });
    },
  );

  await check("the six backend commands run without any grant", async () => {
    assert.equal((await answer("core_status", {})).ok, true);
    assert.equal((await answer("stop_core", {})).ok, true);
    assert.deepEqual(await answer("restore_system_proxy", {}), {
      ok: true,
      value: null,
    });
    // Refused by their own parameter taking, not by the permission check: they were reached.
    for (const [command, key] of [
      ["start_core", "configText"],
      ["enable_system_proxy", "host"],
      ["http_request_text", "method"],
    ]) {
      const r = await answer(command, {});
      assert.equal(r.ok, false, command);
      assert.ok(
        r.value.includes(key) && !r.value.includes("not allowed"),
        `${command}: ${r.value}`,
      );
    }
    nothingWritten();
  });

  await check(
    "a foreign origin is refused for built-in and backend commands alike",
    async () => {
      for (const command of ["window:title", "core_status"]) {
        const r = await answer(command, {}, { Origin: "http://evil.example" });
        assert.equal(r.ok, false, command);
        assert.match(
          r.value,
          new RegExp(
            `"${command}": it did not come from the application's origin`,
          ),
        );
      }
    },
  );

  await check(
    "an emitted event reaches the page's listener over the event stream",
    async () => {
      const refused = await request(port, "GET", "/__weft/events");
      assert.equal(refused.status, 403);
      const wrong = await request(
        port,
        "GET",
        `/__weft/events?key=${"0".repeat(64)}`,
      );
      assert.equal(wrong.status, 403);

      const frames = [];
      let wake = () => {};
      const stream = await new Promise((resolve, reject) => {
        const req = http.get(
          { host: "127.0.0.1", port, path: `/__weft/events?key=${key}` },
          (res) => {
            let text = "";
            res.on("data", (chunk) => {
              text += chunk;
              for (
                let end;
                (end = text.indexOf("\n\n")) >= 0;
                text = text.slice(end + 2)
              ) {
                const data = text
                  .slice(0, end)
                  .split("\n")
                  .filter((l) => l.startsWith("data: "));
                if (data.length)
                  frames.push(
                    JSON.parse(data.map((l) => l.slice(6)).join("\n")),
                  );
              }
              wake();
            });
            resolve({ req, res });
          },
        );
        req.on("error", reject);
      });
      const next = (ms = 10000) =>
        frames.length
          ? Promise.resolve(frames.shift())
          : new Promise((resolve, reject) => {
              const timer = setTimeout(
                () => reject(new Error("no event arrived")),
                ms,
              );
              wake = () => {
                if (frames.length) {
                  clearTimeout(timer);
                  wake = () => {};
                  resolve(frames.shift());
                }
              };
            });
      try {
        assert.equal(stream.res.statusCode, 200);
        assert.equal(stream.res.headers["content-type"], "text/event-stream");
        const listened = await answer("event:listen", {
          event: "status",
          handler: 7,
        });
        assert.equal(listened.ok, true, JSON.stringify(listened));
        const id = listened.value;
        assert.equal(
          (
            await answer("event:emit", {
              event: "status",
              payload: { up: true },
            })
          ).ok,
          true,
        );
        assert.deepEqual(await next(), {
          event: "status",
          handler: 7,
          id,
          payload: { up: true },
        });
        await answer("event:emit_to", {
          event: "status",
          target: { kind: "Window", label: "other" },
          payload: 1,
        });
        await answer("event:emit_to", {
          event: "status",
          target: { kind: "Window", label: "main" },
          payload: 2,
        });
        assert.equal(
          (await next()).payload,
          2,
          "the event for another window is not delivered",
        );
        assert.equal(
          (await answer("event:unlisten", { event: "status", eventId: id })).ok,
          true,
        );
        await answer("event:emit", { event: "status", payload: 3 });
        assert.equal(
          (await answer("event:listen", { event: "marker", handler: 8 })).ok,
          true,
        );
        await answer("event:emit", { event: "marker" });
        assert.equal(
          (await next()).event,
          "marker",
          "nothing for the listener that was removed",
        );
      } finally {
        stream.req.destroy();
      }
    },
  );

  await check(
    `with ${heldCount} requests held unfinished the preview answers others, then closes them`,
    async () => {
      const page = await request(port, "GET", "/");
      const status = await call("core_status", {});
      const held = [];
      await new Promise((resolve, reject) => {
        let connected = 0;
        for (let i = 0; i < heldCount; i++) {
          const h = {
            socket: net.connect(port, "127.0.0.1"),
            text: "",
            wrote: 0,
            closedAfter: null,
          };
          h.socket.on("connect", () => ++connected === heldCount && resolve());
          h.socket.on("data", (d) => (h.text += d.toString("latin1")));
          h.socket.on("error", (e) => connected < heldCount && reject(e));
          h.socket.on("close", () => (h.closedAfter = Date.now() - h.wrote));
          held.push(h);
        }
      });
      for (const h of held) {
        h.wrote = Date.now();
        h.socket.write("GET / HTTP/1.1\r\nX: ");
      }
      const idle = exchange(port, "");
      const stalledBody = exchange(
        port,
        "POST /__weft/invoke/core_status HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}",
      );
      const bareLf = exchange(port, "GET / HTTP/1.1\nHost: x\n\n");
      const bareCr = exchange(port, "GET / HTTP/1.1\rHost: x\r\r");
      try {
        const during = await request(port, "GET", "/");
        const statusDuring = await call("core_status", {});
        assert.equal(
          held.filter((h) => h.closedAfter !== null).length,
          0,
          "all were held while the others were answered",
        );
        assert.equal(during.status, 200);
        assert.deepEqual(during.body, page.body);
        assert.equal(statusDuring.body.toString(), status.body.toString());
        // Heads with bare line ends are answered at once, not held until the time-out (408).
        for (const [name, r] of [
          ["bare LF", await bareLf],
          ["bare CR", await bareCr],
        ]) {
          assert.match(r.text, /^HTTP\/1\.1 400 Bad Request\r\n/, name);
        }

        await until(
          () => held.every((h) => h.closedAfter !== null),
          30000,
          "the held requests closed",
        );
        const after = held.map((h) => h.closedAfter).sort((a, b) => a - b);
        console.log(
          `     ${heldCount} held requests (at most ${descriptorLimit} descriptors): 408 and closed ` +
            `${after[0]}-${after.at(-1)} ms after their first bytes`,
        );
        for (const h of held)
          assert.match(h.text, /^HTTP\/1\.1 408 Request Timeout\r\n/);
        assert.ok(
          after[0] >= 4500,
          `closed ${after[0]} ms after the first byte: the head has 5 s`,
        );
        const body = await stalledBody;
        assert.match(body.text, /^HTTP\/1\.1 408 /, "a body that stalls");
        assert.ok(
          body.ms >= 9500,
          `a stalled body closed after ${body.ms} ms: it has 10 s`,
        );
        const quiet = await idle;
        assert.equal(
          quiet.text,
          "",
          "a connection that never sent a request is closed without an answer",
        );
        assert.ok(
          quiet.ms >= 14500,
          `an idle connection closed after ${quiet.ms} ms: it has 15 s`,
        );

        const afterwards = await request(port, "GET", "/");
        assert.equal(afterwards.status, 200);
        assert.deepEqual(afterwards.body, page.body);
        assert.equal(
          (await call("core_status", {})).body.toString(),
          status.body.toString(),
        );
      } finally {
        for (const h of held) h.socket.destroy();
      }
    },
  );

  await check(
    "chunked bodies and requests whose sender ended its side are answered; trailers or extensions beyond the body limit are refused",
    async () => {
      const chunkedCall =
        `POST /__weft/invoke/core_status HTTP/1.1\r\nHost: x\r\nOrigin: ${origin}\r\n` +
        `Weft-Invoke-Key: ${key}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n` +
        "Connection: close\r\n\r\n1;a=b\r\n{\r\n1\r\n}\r\n0\r\nT: 1\r\n\r\n";
      const ok = await exchange(port, chunkedCall);
      assert.match(ok.text, /^HTTP\/1\.1 200 OK\r\n/);
      assert.match(ok.text, /\r\nWeft-Invoke-Result: ok\r\n/i);
      const ended = await exchange(
        port,
        "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n",
        {
          end: true,
        },
      );
      assert.match(ended.text, /^HTTP\/1\.1 200 OK\r\n[\s\S]*<\/html>/);
      const big = 16 * 1024 * 1024;
      const head =
        "POST /__weft/invoke/core_status HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (const [where, body] of [
        ["trailers", `0\r\nT: ${"t".repeat(big)}\r\n\r\n`],
        ["an extension", `1;${"e".repeat(big)}\r\nx\r\n0\r\n\r\n`],
      ]) {
        assert.match(
          (await exchange(port, head + body)).text,
          /^HTTP\/1\.1 413 Content Too Large\r\n/,
          where,
        );
      }
    },
  );

  windowsSide = await runWindowsSide(port);
  if (windowsSide !== 0) failures.push("the Windows side");

  preview.child.stdin.end();
  const code = await Promise.race([
    preview.exited,
    new Promise((r) => setTimeout(() => r("timeout"), 30000)),
  ]);
  if (code !== 0)
    failures.push(
      `the preview ends with 0 when its input closes (got ${code})`,
    );
} catch (e) {
  failures.push(String(e.stack || e));
} finally {
  preview.child.kill();
  rmSync(appData, { recursive: true, force: true });
}

// Whether a process of this machine runs from under `dir` (Wine's processes show their
// Windows command lines).
const runsFrom = (dir) =>
  readdirSync("/proc").some((pid) => {
    try {
      return (
        /^\d+$/.test(pid) &&
        readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(
          path.basename(dir),
        )
      );
    } catch {
      return false;
    }
  });

await check(
  "a child started with handle inheritance, as sing-box is, holds none of the preview's sockets",
  async () => {
    // A copy of the preview with the stand-in sing-box where it looks for one; the stand-in
    // sleeps for a while and ends by itself.
    const dir = mkdtempSync(path.join(os.tmpdir(), "talvo-preview-child-"));
    const coreDir = path.join(dir, "resources", "sing-box", "windows-amd64");
    mkdirSync(coreDir, { recursive: true });
    mkdirSync(path.join(dir, "app-data"));
    copyFileSync(previewExe, path.join(dir, "talvo-preview.exe"));
    copyFileSync(
      path.join(standIns, "sing-box.exe"),
      path.join(coreDir, "sing-box.exe"),
    );
    const second = startPreview(
      path.join(dir, "talvo-preview.exe"),
      path.join(dir, "app-data"),
    );
    try {
      const { origin, port } = await second.ready;
      const page = await request(port, "GET", "/");
      const key = /var KEY = "([0-9a-f]{64})";/.exec(page.body.toString())[1];
      // A connection open while the child starts, kept alive after its answer.
      const kept = net.connect(port, "127.0.0.1");
      let keptText = "";
      let keptClosed = false;
      kept.on("data", (d) => (keptText += d));
      kept.on("error", () => {});
      kept.on("close", () => (keptClosed = true));
      kept.write("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
      await until(
        () => keptText.includes("</html>"),
        20000,
        "the kept connection's answer",
      );

      const started = await request(
        port,
        "POST",
        "/__weft/invoke/start_core",
        {
          "Content-Type": "application/json",
          Origin: origin,
          "Weft-Invoke-Key": key,
        },
        JSON.stringify({
          configText: JSON.stringify({
            stand_in: { delay_ms: 40000, exit_code: 0 },
          }),
          localSocksHost: "127.0.0.1",
          localSocksPort: 2080,
        }),
      );
      assert.equal(
        started.headers["weft-invoke-result"],
        "ok",
        started.body.toString(),
      );
      assert.equal(JSON.parse(started.body.toString()).running, true);

      second.child.stdin.end();
      assert.equal(await second.exited, 0);
      await until(
        () => keptClosed,
        10000,
        "the connection open while the child started ended with the preview",
      );
      const refused = await new Promise((resolve) => {
        const probe = net.connect(port, "127.0.0.1", () => {
          probe.destroy();
          resolve(false);
        });
        probe.on("error", (e) => resolve(e.code === "ECONNREFUSED"));
      });
      assert.ok(runsFrom(dir), "the child still runs");
      assert.ok(refused, "nothing listens on the preview's port any more");
    } finally {
      second.child.kill();
      rmSync(dir, { recursive: true, force: true });
    }
  },
);
for (const f of failures) console.log(`failed: ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
