// Runs the bridge's init script in fresh script contexts with stand-in fetch and message
// channels, and checks what the page sees. Usage: node bridge-script-harness.mjs SCRIPT ORIGIN KEY
// Exits 0 when every check holds; prints each failure.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import assert from "node:assert/strict";

const [scriptPath, origin, key] = process.argv.slice(2);
const script = readFileSync(scriptPath, "utf8");

function makeWindow({ pageOrigin = origin, fetch, webview } = {}) {
  const listeners = {};
  const win = {
    location: { origin: pageOrigin },
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
    dispatch(type) { for (const fn of listeners[type] || []) fn({ type }); },
    btoa: (s) => Buffer.from(s, "binary").toString("base64"),
  };
  if (fetch) win.fetch = fetch;
  if (webview) win.chrome = { webview };
  win.window = win;
  const ctx = vm.createContext(win);
  // Promise, JSON and ArrayBuffer come from the context itself.
  vm.runInContext(script, ctx);
  return win;
}

function response(status, result, body) {
  return {
    status,
    headers: { get: (name) => (name.toLowerCase() === "weft-invoke-result" ? result : null) },
    text: async () => body,
  };
}

function recordingFetch(answer) {
  const calls = [];
  const fn = async (url, init) => {
    calls.push({ url, init });
    return answer(url, init);
  };
  fn.calls = calls;
  return fn;
}

function fakeChannel() {
  const posted = [];
  const listeners = [];
  return {
    posted,
    postMessage(m) { posted.push(JSON.parse(JSON.stringify(m))); },
    addEventListener(type, fn) { if (type === "message") listeners.push(fn); },
    reply(data) { for (const fn of listeners) fn({ data }); },
  };
}

// Values made inside the script's context are copied out, so that they compare as plain values.
const plain = (v) => (v !== null && typeof v === "object" ? JSON.parse(JSON.stringify(v)) : v);
const settled = (p) => p.then((v) => ({ ok: true, v: plain(v) }), (e) => ({ ok: false, e }));
const tick = () => new Promise((r) => setImmediate(r));
const failures = [];
async function check(name, fn) {
  try { await fn(); } catch (e) { failures.push(`${name}: ${e.message}`); }
}

await check("a document of another origin gets no invoke function", async () => {
  const win = makeWindow({ pageOrigin: "http://evil.example", fetch: recordingFetch(() => null) });
  assert.equal(win.__WEFT__, undefined);
});

await check("fetch carries command, key and JSON arguments; results decode", async () => {
  const fetch = recordingFetch((url) =>
    url.endsWith("/fails") ? response(400, "error", JSON.stringify("Failed to lock core state"))
      : url.endsWith("/nothing") ? response(200, "ok", "null")
      : response(200, "ok", '{"running":false,"pid":null}'));
  const win = makeWindow({ fetch });
  const ok = await settled(win.__WEFT__.invoke("core_status", { a: 1, skipped: undefined, s: "é" }));
  assert.deepEqual(ok, { ok: true, v: { running: false, pid: null } });
  const { url, init } = fetch.calls[0];
  assert.equal(url, `${origin}/__weft/invoke/core_status`);
  assert.equal(init.method, "POST");
  assert.equal(init.headers["Weft-Invoke-Key"], key);
  assert.equal(init.headers["Content-Type"], "application/json");
  assert.equal(init.body, '{"a":1,"s":"é"}');
  const failed = await settled(win.__WEFT__.invoke("fails"));
  assert.deepEqual(failed, { ok: false, e: "Failed to lock core state" });
  assert.equal(fetch.calls[1].init.body, "{}");
  assert.deepEqual(await settled(win.__WEFT__.invoke("nothing", {})), { ok: true, v: null });
});

await check("command names are percent-encoded into the path", async () => {
  const fetch = recordingFetch(() => response(200, "ok", "1"));
  const win = makeWindow({ fetch });
  await win.__WEFT__.invoke("a b/c?", {});
  assert.equal(fetch.calls[0].url, `${origin}/__weft/invoke/a%20b%2Fc%3F`);
});

await check("raw bytes go as application/octet-stream", async () => {
  const fetch = recordingFetch(() => response(200, "ok", '"done"'));
  const win = makeWindow({ fetch });
  const bytes = new Uint8Array([0, 1, 254, 255]);
  assert.deepEqual(await settled(win.__WEFT__.invoke("upload", bytes)), { ok: true, v: "done" });
  const { init } = fetch.calls[0];
  assert.equal(init.headers["Content-Type"], "application/octet-stream");
  assert.deepEqual(Array.from(init.body), [0, 1, 254, 255]);
});

await check("a transport failure rejects with a plain text", async () => {
  const fetch = recordingFetch(() => { throw new TypeError("Failed to fetch"); });
  const win = makeWindow({ fetch });
  const r = await settled(win.__WEFT__.invoke("core_status", {}));
  assert.equal(r.ok, false);
  assert.equal(typeof r.e, "string");
  assert.match(r.e, /Failed to fetch/);
});

await check("the page cannot replace the invoke function or the fetch it uses", async () => {
  const fetch = recordingFetch(() => response(200, "ok", "true"));
  const win = makeWindow({ fetch });
  const invoke = win.__WEFT__.invoke;
  assert.throws(() => { "use strict"; win.__WEFT__.invoke = () => 0; });
  win.fetch = () => { throw new Error("page fetch used"); };
  assert.equal(win.__WEFT__.invoke, invoke);
  assert.deepEqual(await settled(win.__WEFT__.invoke("x", {})), { ok: true, v: true });
});

await check("calls before the bridge is ready are held and sent in order over web messages", async () => {
  const win = makeWindow({});
  const first = settled(win.__WEFT__.invoke("first", { n: 1 }));
  const second = settled(win.__WEFT__.invoke("second", new Uint8Array([104, 105])));
  await tick();
  const channel = fakeChannel();
  win.chrome = { webview: channel };
  win.dispatch("DOMContentLoaded");
  assert.equal(channel.posted.length, 2);
  assert.deepEqual(channel.posted[0], { __weft: "invoke", id: 1, command: "first", key, args: '{"n":1}' });
  assert.deepEqual(channel.posted[1], { __weft: "invoke", id: 2, command: "second", key, raw: "aGk=" });
  channel.reply({ __weft: "reply", id: 2, ok: false, value: "bad bytes" });
  channel.reply({ something: "of the page's own" });
  channel.reply({ __weft: "reply", id: 1, ok: true, value: { running: true } });
  assert.deepEqual(await first, { ok: true, v: { running: true } });
  assert.deepEqual(await second, { ok: false, e: "bad bytes" });
  const later = settled(win.__WEFT__.invoke("third"));
  assert.equal(channel.posted[2].id, 3);
  channel.reply({ __weft: "reply", id: 3, ok: true, value: null });
  assert.deepEqual(await later, { ok: true, v: null });
});

await check("without any transport the held calls reject once the DOM is loaded", async () => {
  const win = makeWindow({});
  const held = settled(win.__WEFT__.invoke("core_status", {}));
  win.dispatch("DOMContentLoaded");
  const r = await held;
  assert.deepEqual(r, { ok: false, e: "The command bridge is not available in this document" });
  const after = await settled(win.__WEFT__.invoke("core_status", {}));
  assert.equal(after.ok, false);
});

for (const f of failures) console.error(f);
process.exit(failures.length === 0 ? 0 : 1);
