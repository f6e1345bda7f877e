// What the page remembers between runs: the client cache document and the device fingerprint,
// each under its own local-storage key. The session id, the token and the last configuration
// text live in memory only and are stored as empty texts.
import type { NodeRecord } from "./bootstrap";
import {
  DEFAULT_LOCAL_PROXY_HOST,
  DEFAULT_LOCAL_PROXY_PORT,
  FALLBACK_API_BASE_URLS,
} from "./config";

export const CACHE_STORAGE_KEY = "talvo.windows.cache.v1";
export const DEVICE_FINGERPRINT_STORAGE_KEY = "talvo.windows.deviceFingerprint";

export interface CachedBootstrap {
  fetchedAt: string;
  apiBaseUrls: string[];
  nodesVersion: string;
  nodes: NodeRecord[];
}

export interface CachedAuth {
  mode: string;
  userId: string;
  sessionId: string;
  token: string;
  email: string;
  expiresAt: string;
}

export interface CachedUser {
  inviteCode: string;
  subscriptionExpiresAt: string;
  lastSyncedAt: string;
}

export interface CachedNodes {
  selectedNodeId: string;
  items: NodeRecord[];
}

export interface CachedConnection {
  lastProtocol: string;
  lastConfigText: string;
  localSocksHost: string;
  localSocksPort: number;
  systemProxyEnabledByApp: boolean;
}

export interface ClientCache {
  schemaVersion: number;
  bootstrap: CachedBootstrap;
  auth: CachedAuth;
  user: CachedUser;
  nodes: CachedNodes;
  connection: CachedConnection;
}

const SECTIONS = ["bootstrap", "auth", "user", "nodes", "connection"] as const;

function defaultAuth(): CachedAuth {
  return {
    mode: "guest",
    userId: "",
    sessionId: "",
    token: "",
    email: "",
    expiresAt: "",
  };
}

function defaultUser(): CachedUser {
  return { inviteCode: "", subscriptionExpiresAt: "", lastSyncedAt: "" };
}

export function defaultCache(): ClientCache {
  return {
    schemaVersion: 1,
    bootstrap: {
      fetchedAt: "",
      apiBaseUrls: [...FALLBACK_API_BASE_URLS],
      nodesVersion: "",
      nodes: [],
    },
    auth: defaultAuth(),
    user: defaultUser(),
    nodes: { selectedNodeId: "", items: [] },
    connection: {
      lastProtocol: "tuic",
      lastConfigText: "",
      localSocksHost: DEFAULT_LOCAL_PROXY_HOST,
      localSocksPort: DEFAULT_LOCAL_PROXY_PORT,
      systemProxyEnabledByApp: false,
    },
  };
}

type JsonObject = Record<string, unknown>;

function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readStored(): string | null {
  try {
    return localStorage.getItem(CACHE_STORAGE_KEY);
  } catch {
    // Storage that refuses the read leaves the page with its defaults.
    return null;
  }
}

// Never fails on the stored content: whatever cannot be used gives way to the defaults. The
// merge reaches one level into each section; lists are taken whole.
export function loadCache(): ClientCache {
  const text = readStored();
  if (text === null || text === "") return defaultCache();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaultCache();
  }
  if (!isPlainObject(stored) || stored.schemaVersion !== 1)
    return defaultCache();

  const defaults = defaultCache();
  const result: JsonObject = { ...defaults, ...stored };
  for (const name of SECTIONS) {
    const section = stored[name];
    // A section that is not an object is not ours to read: it counts as missing.
    result[name] = {
      ...defaults[name],
      ...(isPlainObject(section) ? section : {}),
    };
  }
  const bootstrap = result.bootstrap as JsonObject;
  const storedBootstrap = stored.bootstrap;
  const storedNodes = isPlainObject(storedBootstrap)
    ? storedBootstrap.nodes
    : undefined;
  bootstrap.nodes =
    storedNodes === undefined || storedNodes === null ? [] : storedNodes;
  return result as unknown as ClientCache;
}

// The whole document as one compact text, the in-memory-only members written empty.
export function cacheStorageText(cache: ClientCache): string {
  return JSON.stringify({
    ...cache,
    auth: { ...cache.auth, sessionId: "", token: "" },
    connection: { ...cache.connection, lastConfigText: "" },
  });
}

// A save that storage refuses (quota, storage switched off) leaves the page running on its
// in-memory cache; the next change tries again.
export function saveCache(cache: ClientCache): void {
  const text = cacheStorageText(cache);
  try {
    localStorage.setItem(CACHE_STORAGE_KEY, text);
  } catch (error) {
    const kind =
      typeof error === "object" && error !== null
        ? (error as Error).name
        : "error";
    console.warn(`[TALVO] the client cache could not be saved (${kind})`);
  }
}

// Log-out: the account and user sections back to their defaults, the last configuration text
// emptied; everything else stays.
export function clearSession(cache: ClientCache): ClientCache {
  return {
    ...cache,
    auth: defaultAuth(),
    user: defaultUser(),
    connection: { ...cache.connection, lastConfigText: "" },
  };
}

// "windows-" and a random UUID, made on first use. It is returned only once it is stored, so
// no fingerprint reaches the service that a later call would not give again. Storage failures
// reach the caller.
export function getDeviceFingerprint(): string {
  const stored = localStorage.getItem(DEVICE_FINGERPRINT_STORAGE_KEY);
  if (typeof stored === "string" && stored !== "") return stored;
  const fingerprint = `windows-${crypto.randomUUID()}`;
  localStorage.setItem(DEVICE_FINGERPRINT_STORAGE_KEY, fingerprint);
  return fingerprint;
}
