#!/usr/bin/env node
// Drives talvo-preview.exe from Linux as a browser would, then runs the Windows-side test.
// Usage (as the test's runner): preview_client.mjs WINE-RUN PREFIX TEST-EXE [ARGS...]
// Environment: TALVO_PREVIEW_EXE (the loopback host), TALVO_DIST_DIR (the page it embeds).
import { spawn } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
} from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const [wineRun, prefix, testExe, ...testArgs] = process.argv.slice(2);
const previewExe = process.env.TALVO_PREVIEW_EXE;
const distDir = process.env.TALVO_DIST_DIR;
if (!previewExe || !distDir) {
  console.error("TALVO_PREVIEW_EXE and TALVO_DIST_DIR must be set");
  process.exit(2);
}
const appData = mkdtempSync(path.join(os.tmpdir(), "talvo-preview-"));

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

function startPreview() {
  const child = spawn(
    wineRun,
    [
      prefix,
      previewExe,
      "--until-stdin-closes",
      "--app-data-dir",
      `Z:${appData}`,
    ],
    {
      stdio: ["pipe", "pipe", "pipe"],
    },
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
for (const f of failures) console.log(`failed: ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
