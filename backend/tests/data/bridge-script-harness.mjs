// Runs the bridge's init script in fresh script contexts with stand-in fetch and message
// channels, and checks what the page sees. Usage: node bridge-script-harness.mjs SCRIPT ORIGIN KEY
// Exits 0 when every check holds; prints each failure.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import assert from "node:assert/strict";

const [scriptPath, origin, key] = process.argv.slice(2);
const script = readFileSync(scriptPath, "utf8");

function makeWindow({ pageOrigin = origin, fetch, webview, EventSource } = {}) {
  const listeners = {};
  const win = {
    location: { origin: pageOrigin },
    addEventListener(type, fn) {
      (listeners[type] ||= []).push(fn);
    },
    dispatch(type) {
      for (const fn of listeners[type] || []) fn({ type });
    },
    btoa: (s) => Buffer.from(s, "binary").toString("base64"),
  };
  if (fetch) win.fetch = fetch;
  if (webview) win.chrome = { webview };
  if (EventSource) win.EventSource = EventSource;
  win.window = win;
  const ctx = vm.createContext(win);
  // Promise, JSON and ArrayBuffer come from the context itself.
  vm.runInContext(script, ctx);
  return win;
}

function response(status, result, body) {
  return {
    status,
    headers: {
      get: (name) =>
        name.toLowerCase() === "weft-invoke-result" ? result : null,
    },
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
    postMessage(m) {
      posted.push(JSON.parse(JSON.stringify(m)));
    },
    addEventListener(type, fn) {
      if (type === "message") listeners.push(fn);
    },
    reply(data) {
      for (const fn of listeners) fn({ data });
    },
  };
}

// Values made inside the script's context are copied out, so that they compare as plain values.
const plain = (v) =>
  v !== null && typeof v === "object" ? JSON.parse(JSON.stringify(v)) : v;
const settled = (p) =>
  p.then(
    (v) => ({ ok: true, v: plain(v) }),
    (e) => ({ ok: false, e }),
  );
const tick = () => new Promise((r) => setImmediate(r));
const failures = [];
async function check(name, fn) {
  try {
    await fn();
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
  }
}

await check(
  "a document of another origin gets no invoke function",
  async () => {
    const win = makeWindow({
      pageOrigin: "http://evil.example",
      fetch: recordingFetch(() => null),
    });
    assert.equal(win.__WEFT__, undefined);
  },
);

await check(
  "fetch carries command, key and JSON arguments; results decode",
  async () => {
    const fetch = recordingFetch((url) =>
      url.endsWith("/fails")
        ? response(400, "error", JSON.stringify("Failed to lock core state"))
        : url.endsWith("/nothing")
          ? response(200, "ok", "null")
          : response(200, "ok", '{"running":false,"pid":null}'),
    );
    const win = makeWindow({ fetch });
    const ok = await settled(
      win.__WEFT__.invoke("core_status", { a: 1, skipped: undefined, s: "é" }),
    );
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
    assert.deepEqual(await settled(win.__WEFT__.invoke("nothing", {})), {
      ok: true,
      v: null,
    });
  },
);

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
  assert.deepEqual(await settled(win.__WEFT__.invoke("upload", bytes)), {
    ok: true,
    v: "done",
  });
  const { init } = fetch.calls[0];
  assert.equal(init.headers["Content-Type"], "application/octet-stream");
  assert.deepEqual(Array.from(init.body), [0, 1, 254, 255]);
});

await check("a transport failure rejects with a plain text", async () => {
  const fetch = recordingFetch(() => {
    throw new TypeError("Failed to fetch");
  });
  const win = makeWindow({ fetch });
  const r = await settled(win.__WEFT__.invoke("core_status", {}));
  assert.equal(r.ok, false);
  assert.equal(typeof r.e, "string");
  assert.match(r.e, /Failed to fetch/);
});

await check(
  "the page cannot replace the invoke function or the fetch it uses",
  async () => {
    const fetch = recordingFetch(() => response(200, "ok", "true"));
    const win = makeWindow({ fetch });
    const invoke = win.__WEFT__.invoke;
    assert.throws(() => {
      "use strict";
      win.__WEFT__.invoke = () => 0;
    });
    win.fetch = () => {
      throw new Error("page fetch used");
    };
    assert.equal(win.__WEFT__.invoke, invoke);
    assert.deepEqual(await settled(win.__WEFT__.invoke("x", {})), {
      ok: true,
      v: true,
    });
  },
);

await check(
  "calls before the bridge is ready are held and sent in order over web messages",
  async () => {
    const win = makeWindow({});
    const first = settled(win.__WEFT__.invoke("first", { n: 1 }));
    const second = settled(
      win.__WEFT__.invoke("second", new Uint8Array([104, 105])),
    );
    await tick();
    const channel = fakeChannel();
    win.chrome = { webview: channel };
    win.dispatch("DOMContentLoaded");
    assert.equal(channel.posted.length, 2);
    assert.deepEqual(channel.posted[0], {
      __weft: "invoke",
      id: 1,
      command: "first",
      key,
      args: '{"n":1}',
    });
    assert.deepEqual(channel.posted[1], {
      __weft: "invoke",
      id: 2,
      command: "second",
      key,
      raw: "aGk=",
    });
    channel.reply({ __weft: "reply", id: 2, ok: false, value: "bad bytes" });
    channel.reply({ something: "of the page's own" });
    channel.reply({
      __weft: "reply",
      id: 1,
      ok: true,
      value: { running: true },
    });
    assert.deepEqual(await first, { ok: true, v: { running: true } });
    assert.deepEqual(await second, { ok: false, e: "bad bytes" });
    const later = settled(win.__WEFT__.invoke("third"));
    assert.equal(channel.posted[2].id, 3);
    channel.reply({ __weft: "reply", id: 3, ok: true, value: null });
    assert.deepEqual(await later, { ok: true, v: null });
  },
);

await check(
  "without any transport the held calls reject once the DOM is loaded",
  async () => {
    const win = makeWindow({});
    const held = settled(win.__WEFT__.invoke("core_status", {}));
    win.dispatch("DOMContentLoaded");
    const r = await held;
    assert.deepEqual(r, {
      ok: false,
      e: "The command bridge is not available in this document",
    });
    const after = await settled(win.__WEFT__.invoke("core_status", {}));
    assert.equal(after.ok, false);
  },
);

// An EventSource stand-in: records the URL; the test opens it and sends messages.
function fakeEventSources() {
  const made = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.listeners = {};
      this.closed = false;
      made.push(this);
    }
    addEventListener(type, fn) {
      (this.listeners[type] ||= []).push(fn);
    }
    close() {
      this.closed = true;
    }
    fire(type, data) {
      for (const fn of this.listeners[type] || []) fn({ type, data });
    }
  }
  FakeEventSource.made = made;
  return FakeEventSource;
}

// A fetch that answers the event commands as the backend does: listener ids from 1.
function eventFetch() {
  let nextId = 1;
  return recordingFetch((url) =>
    url.endsWith("/event%3Alisten")
      ? response(200, "ok", String(nextId++))
      : response(200, "ok", "null"),
  );
}

await check(
  "listen opens the event stream once, then registers; deliveries reach the callback",
  async () => {
    const EventSource = fakeEventSources();
    const fetch = eventFetch();
    const win = makeWindow({ fetch, EventSource });
    const heard = [];
    const first = settled(
      win.__WEFT__.listen("status", (e) => heard.push(plain(e))),
    );
    const second = settled(
      win.__WEFT__.listen("other", (e) => heard.push(plain(e)), {
        target: "main",
      }),
    );
    await tick();
    assert.equal(EventSource.made.length, 1, "one stream for the document");
    assert.equal(EventSource.made[0].url, `${origin}/__weft/events?key=${key}`);
    assert.equal(
      fetch.calls.length,
      0,
      "nothing is registered before the stream is open",
    );
    EventSource.made[0].fire("open");
    assert.deepEqual(await first, { ok: true, v: 1 });
    assert.deepEqual(await second, { ok: true, v: 2 });
    const bodies = fetch.calls.map((c) => JSON.parse(c.init.body));
    assert.deepEqual(bodies[0], {
      event: "status",
      target: { kind: "Any" },
      handler: 1,
    });
    assert.deepEqual(bodies[1], {
      event: "other",
      target: { kind: "Window", label: "main" },
      handler: 2,
    });
    EventSource.made[0].fire(
      "message",
      JSON.stringify({
        event: "status",
        id: 1,
        handler: 1,
        payload: { up: true },
      }),
    );
    EventSource.made[0].fire("message", "not json");
    EventSource.made[0].fire(
      "message",
      JSON.stringify({ event: "x", id: 9, handler: 99, payload: 0 }),
    );
    assert.deepEqual(heard, [
      { event: "status", id: 1, payload: { up: true } },
    ]);

    assert.deepEqual(await settled(win.__WEFT__.unlisten("status", 1)), {
      ok: true,
      v: null,
    });
    assert.deepEqual(JSON.parse(fetch.calls[2].init.body), {
      event: "status",
      eventId: 1,
    });
    assert.ok(fetch.calls[2].url.endsWith("/event%3Aunlisten"));
    EventSource.made[0].fire(
      "message",
      JSON.stringify({ event: "status", id: 1, handler: 1, payload: 2 }),
    );
    assert.equal(heard.length, 1, "an unlistened callback hears nothing more");

    await win.__WEFT__.emit("ping", { n: 1 });
    await win.__WEFT__.emitTo("main", "ping");
    assert.deepEqual(JSON.parse(fetch.calls[3].init.body), {
      event: "ping",
      payload: { n: 1 },
    });
    assert.deepEqual(JSON.parse(fetch.calls[4].init.body), {
      target: { kind: "Window", label: "main" },
      event: "ping",
      payload: null,
    });
    assert.ok(fetch.calls[4].url.endsWith("/event%3Aemit_to"));
  },
);

await check(
  "a stream that cannot open fails the listen, and a later listen tries again",
  async () => {
    const EventSource = fakeEventSources();
    const win = makeWindow({ fetch: eventFetch(), EventSource });
    const failed = settled(win.__WEFT__.listen("status", () => {}));
    await tick();
    EventSource.made[0].fire("error");
    assert.deepEqual(await failed, {
      ok: false,
      e: "The event stream of the application could not be opened",
    });
    assert.equal(EventSource.made[0].closed, true);
    const again = settled(win.__WEFT__.listen("status", () => {}));
    await tick();
    assert.equal(EventSource.made.length, 2);
    EventSource.made[1].fire("open");
    assert.equal((await again).ok, true);
    assert.deepEqual(await settled(win.__WEFT__.listen("status", 5)), {
      ok: false,
      e: "listen needs a callback function",
    });
  },
);

await check(
  "with a host message channel, events arrive as web messages and no stream is opened",
  async () => {
    const EventSource = fakeEventSources();
    const channel = fakeChannel();
    const win = makeWindow({
      fetch: eventFetch(),
      webview: channel,
      EventSource,
    });
    const heard = [];
    assert.deepEqual(
      await settled(win.__WEFT__.listen("status", (e) => heard.push(plain(e)))),
      { ok: true, v: 1 },
    );
    assert.equal(EventSource.made.length, 0);
    channel.reply({
      __weft: "event",
      message: { event: "status", id: 1, handler: 1, payload: "up" },
    });
    channel.reply({ __weft: "reply", id: 1, ok: true, value: null });
    assert.deepEqual(heard, [{ event: "status", id: 1, payload: "up" }]);
  },
);

for (const f of failures) console.error(f);
process.exit(failures.length === 0 ? 0 : 1);
