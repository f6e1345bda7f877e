import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  CACHE_STORAGE_KEY,
  DEVICE_FINGERPRINT_STORAGE_KEY,
  clearSession,
  defaultCache,
  getDeviceFingerprint,
  loadCache,
  saveCache,
  type ClientCache,
} from "../src/cache";

beforeEach(() => {
  localStorage.clear();
});

const DEFAULT_TEXT =
  '{"schemaVersion":1,' +
  '"bootstrap":{"fetchedAt":"","apiBaseUrls":[],"nodesVersion":"","nodes":[]},' +
  '"auth":{"mode":"guest","userId":"","sessionId":"","token":"","email":"","expiresAt":""},' +
  '"user":{"inviteCode":"","subscriptionExpiresAt":"","lastSyncedAt":""},' +
  '"nodes":{"selectedNodeId":"","items":[]},' +
  '"connection":{"lastProtocol":"tuic","lastConfigText":"","localSocksHost":"127.0.0.1",' +
  '"localSocksPort":2080,"systemProxyEnabledByApp":false}}';

const NODE = {
  id: "n1",
  name: "东京",
  region: "JP",
  host: "h.test",
  port: 443,
  sni: "h.test",
};

function loadFrom(text: string | undefined): ClientCache {
  if (text !== undefined) localStorage.setItem(CACHE_STORAGE_KEY, text);
  return loadCache();
}

function savedText(cache: ClientCache): string | null {
  saveCache(cache);
  return localStorage.getItem(CACHE_STORAGE_KEY);
}

describe("defaultCache", () => {
  it("is the default document, new at every call", () => {
    expect(JSON.stringify(defaultCache())).toBe(DEFAULT_TEXT);
    const first = defaultCache();
    first.bootstrap.apiBaseUrls.push("https://x.test");
    expect(defaultCache().bootstrap.apiBaseUrls).toEqual([]);
  });
});

describe("loadCache", () => {
  it.each<[string, string | undefined]>([
    ["nothing stored", undefined],
    ["an empty text", ""],
    ["a text that is not JSON", "{schemaVersion:1"],
    ["null", "null"],
    ["a number", "1"],
    ["a text", '"cache"'],
    ["an array", "[1]"],
    ["schemaVersion 2", '{"schemaVersion":2,"auth":{"mode":"user"}}'],
    ['schemaVersion "1"', '{"schemaVersion":"1","auth":{"mode":"user"}}'],
    ["no schemaVersion", '{"auth":{"mode":"user"}}'],
  ])("falls back to the defaults on %s", (_name, text) => {
    expect(JSON.stringify(loadFrom(text))).toBe(DEFAULT_TEXT);
  });

  it("merges one level deep, keeps extra members and takes lists whole", () => {
    const stored = {
      future: { keep: true },
      schemaVersion: 1,
      auth: { email: "a@b.test", mode: "user", userId: "u1", note: "extra" },
      bootstrap: { apiBaseUrls: null, fetchedAt: "2026-01-01T00:00:00.000Z" },
      nodes: { items: [{ id: "bare" }] },
      connection: { localSocksPort: 1080, systemProxyEnabledByApp: null },
    };
    const cache = loadFrom(JSON.stringify(stored));
    expect(cache.user).toEqual(defaultCache().user);
    expect(cache.bootstrap).toEqual({
      fetchedAt: "2026-01-01T00:00:00.000Z",
      apiBaseUrls: null,
      nodesVersion: "",
      nodes: [],
    });
    expect(cache.nodes).toEqual({
      selectedNodeId: "",
      items: [{ id: "bare" }],
    });
    expect(savedText(cache)).toBe(
      '{"schemaVersion":1,' +
        '"bootstrap":{"fetchedAt":"2026-01-01T00:00:00.000Z","apiBaseUrls":null,"nodesVersion":"","nodes":[]},' +
        '"auth":{"mode":"user","userId":"u1","sessionId":"","token":"","email":"a@b.test","expiresAt":"","note":"extra"},' +
        '"user":{"inviteCode":"","subscriptionExpiresAt":"","lastSyncedAt":""},' +
        '"nodes":{"selectedNodeId":"","items":[{"id":"bare"}]},' +
        '"connection":{"lastProtocol":"tuic","lastConfigText":"","localSocksHost":"127.0.0.1",' +
        '"localSocksPort":1080,"systemProxyEnabledByApp":null},' +
        '"future":{"keep":true}}',
    );
  });

  it.each<[string, unknown, unknown[]]>([
    ["a null node list", null, []],
    ["an empty node list", [], []],
    ["a node list", [NODE, { id: "partial" }], [NODE, { id: "partial" }]],
    ["a node list of another type", "nodes", "nodes" as never],
  ])("reads %s of the bootstrap section", (_name, nodes, loaded) => {
    const cache = loadFrom(
      JSON.stringify({ schemaVersion: 1, bootstrap: { nodes } }),
    );
    expect(cache.bootstrap.nodes).toEqual(loaded);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a text", "user"],
    ["an array", ["x"]],
    ["a number", 3],
  ])("takes the defaults for a section that is %s", (_name, section) => {
    const cache = loadFrom(
      JSON.stringify({ schemaVersion: 1, user: section, auth: section }),
    );
    expect(cache.user).toEqual(defaultCache().user);
    expect(cache.auth).toEqual(defaultCache().auth);
  });

  it("falls back to the defaults when storage refuses the read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(JSON.stringify(loadCache())).toBe(DEFAULT_TEXT);
  });
});

describe("saveCache", () => {
  it("stores the in-memory-only members as empty texts and leaves memory alone", () => {
    const cache = defaultCache();
    cache.auth = {
      ...cache.auth,
      mode: "user",
      userId: "u1",
      sessionId: "sess-1",
      token: "sess-1",
    };
    cache.connection.lastConfigText = '{"outbounds":[{"password":"p"}]}';
    cache.connection.systemProxyEnabledByApp = true;
    const text = savedText(cache)!;
    expect(JSON.parse(text).auth).toEqual({
      ...defaultCache().auth,
      mode: "user",
      userId: "u1",
    });
    expect(JSON.parse(text).connection.lastConfigText).toBe("");
    expect(JSON.parse(text).connection.systemProxyEnabledByApp).toBe(true);
    expect(text).not.toMatch(/sess-1|outbounds/);
    expect(cache.auth.sessionId).toBe("sess-1");
    expect(cache.connection.lastConfigText).toContain("outbounds");
  });

  it("empties secrets that a stored document held once it is saved again", () => {
    localStorage.setItem(
      CACHE_STORAGE_KEY,
      JSON.stringify({
        schemaVersion: 1,
        auth: { sessionId: "old-session", token: "old-token" },
        connection: { lastConfigText: "old-config" },
      }),
    );
    const cache = loadCache();
    expect([
      cache.auth.sessionId,
      cache.auth.token,
      cache.connection.lastConfigText,
    ]).toEqual(["old-session", "old-token", "old-config"]);
    expect(savedText(cache)).toBe(DEFAULT_TEXT);
  });

  it("writes non-ASCII unescaped and keeps the page running when storage refuses", () => {
    const cache = defaultCache();
    cache.nodes.items = [NODE];
    expect(savedText(cache)).toContain('"name":"东京"');
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveCache(defaultCache())).not.toThrow();
    expect(console.warn).toHaveBeenCalledTimes(1);
  });
});

describe("clearSession", () => {
  it("resets auth and user, empties the last configuration and keeps the rest", () => {
    const cache = loadFrom(
      JSON.stringify({
        schemaVersion: 1,
        extra: 1,
        bootstrap: {
          apiBaseUrls: ["https://api.test"],
          nodes: [NODE],
          nodesVersion: "3",
        },
        auth: {
          mode: "user",
          userId: "u1",
          sessionId: "s",
          token: "s",
          email: "a@b",
          note: 1,
        },
        user: {
          inviteCode: "INV",
          lastSyncedAt: "2026-01-01T00:00:00.000Z",
          note: 2,
        },
        nodes: { selectedNodeId: "n1", items: [NODE] },
        connection: {
          localSocksHost: "127.0.0.2",
          localSocksPort: 1081,
          systemProxyEnabledByApp: true,
          lastConfigText: "cfg",
          note: 3,
        },
      }),
    );
    cache.connection.lastConfigText = "in-memory config";
    const before = JSON.stringify(cache);
    localStorage.setItem(DEVICE_FINGERPRINT_STORAGE_KEY, "windows-kept");
    const cleared = clearSession(cache);
    expect(JSON.stringify(cache)).toBe(before);
    expect(cleared.auth).toEqual(defaultCache().auth);
    expect(cleared.user).toEqual(defaultCache().user);
    expect(cleared.connection).toEqual({
      ...cache.connection,
      lastConfigText: "",
    });
    expect(cleared.bootstrap).toBe(cache.bootstrap);
    expect(cleared.nodes).toBe(cache.nodes);
    expect((cleared as unknown as { extra: number }).extra).toBe(1);
    expect(localStorage.getItem(DEVICE_FINGERPRINT_STORAGE_KEY)).toBe(
      "windows-kept",
    );
  });
});

describe("getDeviceFingerprint", () => {
  const FORM =
    /^windows-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("makes one on first use, stores it and gives it again", () => {
    const first = getDeviceFingerprint();
    expect(first).toMatch(FORM);
    expect(first).toHaveLength(44);
    expect(localStorage.getItem(DEVICE_FINGERPRINT_STORAGE_KEY)).toBe(first);
    expect(getDeviceFingerprint()).toBe(first);
  });

  it.each<[string, string, boolean]>([
    ["an empty text", "", false],
    ["a text of another form", "legacy id", true],
  ])("replaces or keeps %s", (_name, stored, kept) => {
    localStorage.setItem(DEVICE_FINGERPRINT_STORAGE_KEY, stored);
    const fingerprint = getDeviceFingerprint();
    if (kept) expect(fingerprint).toBe(stored);
    else expect(fingerprint).toMatch(FORM);
  });

  it("returns nothing when storing fails, and the next call makes a new one", () => {
    const setItem = vi
      .spyOn(Storage.prototype, "setItem")
      .mockImplementationOnce(() => {
        throw new DOMException("full", "QuotaExceededError");
      });
    expect(() => getDeviceFingerprint()).toThrow("full");
    expect(localStorage.getItem(DEVICE_FINGERPRINT_STORAGE_KEY)).toBeNull();
    const second = getDeviceFingerprint();
    expect(second).toMatch(FORM);
    expect(setItem.mock.calls[0][1]).not.toBe(second);
  });
});
