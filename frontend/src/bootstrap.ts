// Loads the bootstrap document (the API base URLs and the server nodes) from the two bootstrap
// hosts in turn. The document comes as plain JSON, as a base64 text of it, or inside an
// AES-256-GCM envelope whose key is derived from the build's pass phrase. Only the envelope is
// authenticated.
import {
  apiLog,
  httpRequestText,
  parseJsonText,
  REQUEST_TIMEOUT_MS,
} from "./api";
import { BOOTSTRAP_PASSPHRASE, BOOTSTRAP_URLS } from "./config";
import { isErrorObject, logErrorText } from "./errors";

export interface NodeRecord {
  id: string;
  name: string;
  region: string;
  host: string;
  port: number;
  sni: string;
  latencyMs?: number;
  measuredLatencyMs?: number;
}

export interface BootstrapEnvelope {
  kdf: { salt: string; iterations?: number | null };
  cipher: { iv: string; tag: string };
  ciphertext: string;
}

export interface BootstrapDocument {
  api?: { baseUrl?: unknown; baseUrls?: unknown } | null;
  apiBaseUrls?: unknown;
  apiUrl?: unknown;
  nodes?: unknown;
  version?: unknown;
}

export interface BootstrapResult {
  apiBaseUrls: string[];
  nodes: NodeRecord[];
  version?: string;
}

export const DEFAULT_PBKDF2_ITERATIONS = 120000;
const GCM_TAG_BITS = 128;

const utf8Encoder = new TextEncoder();

export function concatBytes(
  first: Uint8Array,
  second: Uint8Array,
): Uint8Array<ArrayBuffer> {
  const joined = new Uint8Array(first.length + second.length);
  joined.set(first, 0);
  joined.set(second, first.length);
  return joined;
}

// Standard base64 and base64url, even mixed, with or without their "=" padding. The platform's
// forgiving-base64 decoder does the rest: ASCII white space is skipped, anything else fails.
export function base64UrlDecode(text: string): Uint8Array<ArrayBuffer> {
  if (typeof text !== "string")
    throw new TypeError("base64 input is not a text");
  let normal = text.replace(/-/g, "+").replace(/_/g, "/");
  while (normal.length % 4 !== 0) normal += "=";
  const binary = atob(normal);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function hasEnvelopeMembers(value: object): boolean {
  return "kdf" in value && "cipher" in value && "ciphertext" in value;
}

async function openEnvelope(envelope: BootstrapEnvelope): Promise<Uint8Array> {
  const material = await crypto.subtle.importKey(
    "raw",
    utf8Encoder.encode(BOOTSTRAP_PASSPHRASE),
    "PBKDF2",
    false,
    ["deriveKey"],
  );
  const key = await crypto.subtle.deriveKey(
    {
      name: "PBKDF2",
      hash: "SHA-256",
      salt: base64UrlDecode(envelope.kdf.salt),
      iterations: envelope.kdf.iterations ?? DEFAULT_PBKDF2_ITERATIONS,
    },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  // WebCrypto takes the tag as the last 16 bytes of the data, so a tag of another length fails
  // the authentication like any other change.
  const data = concatBytes(
    base64UrlDecode(envelope.ciphertext),
    base64UrlDecode(envelope.cipher.tag),
  );
  const plain = await crypto.subtle.decrypt(
    {
      name: "AES-GCM",
      iv: base64UrlDecode(envelope.cipher.iv),
      tagLength: GCM_TAG_BITS,
    },
    key,
    data,
  );
  return new Uint8Array(plain);
}

// The document's UTF-8 bytes from the payload (the parsed answer text).
export async function decodeBootstrapPayload(
  payload: unknown,
): Promise<Uint8Array> {
  if (typeof payload === "string") return base64UrlDecode(payload);
  if (payload === null || typeof payload !== "object") {
    throw new Error("Invalid bootstrap payload");
  }
  if (!hasEnvelopeMembers(payload))
    return utf8Encoder.encode(JSON.stringify(payload));
  return openEnvelope(payload as BootstrapEnvelope);
}

// The candidates in document order, de-duplicated, only "https://" ones, trailing "/" removed.
export function extractApiBaseUrls(document: BootstrapDocument): string[] {
  const found: unknown[] = [];
  const api = document.api;
  if (typeof api === "object" && api !== null) {
    if (typeof api.baseUrl === "string") found.push(api.baseUrl);
    if (Array.isArray(api.baseUrls)) found.push(...api.baseUrls);
  }
  if (Array.isArray(document.apiBaseUrls)) found.push(...document.apiBaseUrls);
  if (typeof document.apiUrl === "string") found.push(document.apiUrl);
  return [...new Set(found)]
    .filter(
      (entry): entry is string =>
        typeof entry === "string" && entry.startsWith("https://"),
    )
    .map((entry) => entry.replace(/\/+$/, ""));
}

function isNodeRecord(value: unknown): value is NodeRecord {
  if (typeof value !== "object" || value === null) return false;
  const node = value as Record<string, unknown>;
  return (
    typeof node.id === "string" &&
    typeof node.name === "string" &&
    typeof node.region === "string" &&
    typeof node.host === "string" &&
    typeof node.sni === "string" &&
    typeof node.port === "number"
  );
}

// The valid nodes, each carried on unchanged with every member it has.
export function extractNodes(document: BootstrapDocument): NodeRecord[] {
  return Array.isArray(document.nodes)
    ? document.nodes.filter(isNodeRecord)
    : [];
}

async function loadFrom(url: string): Promise<BootstrapResult> {
  const text = await httpRequestText("GET", url, undefined, REQUEST_TIMEOUT_MS);
  apiLog(
    `OSS bootstrap 已读取: ${url} · ${utf8Encoder.encode(text).length} bytes`,
  );
  const bytes = await decodeBootstrapPayload(parseJsonText(text));
  const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes));
  const document = (
    Array.isArray(parsed) ? { nodes: parsed } : parsed
  ) as BootstrapDocument;
  const nodes = extractNodes(document);
  const apiBaseUrls = extractApiBaseUrls(document);
  if (nodes.length === 0 || apiBaseUrls.length === 0) {
    throw new Error(
      `Bootstrap 缺少 api.baseUrl 或 nodes: API=${apiBaseUrls.length}, 线路=${nodes.length}`,
    );
  }
  apiLog(
    `OSS bootstrap 成功: ${url} · API=${apiBaseUrls.join(", ")} · 线路=${nodes.length} 条`,
  );
  const version = document.version;
  return version
    ? { apiBaseUrls, nodes, version: String(version) }
    : { apiBaseUrls, nodes };
}

// Tries each bootstrap URL in order and resolves with the first good document. After the last
// URL fails it rejects with that failure, or with "Bootstrap unavailable" when the failure is
// the backend's plain error text.
export async function loadBootstrap(): Promise<BootstrapResult> {
  let lastFailure: unknown;
  for (const url of BOOTSTRAP_URLS) {
    apiLog(`OSS bootstrap 开始: GET ${url}`);
    try {
      return await loadFrom(url);
    } catch (error) {
      apiLog(`OSS bootstrap 失败: ${url} · ${logErrorText(error)}`);
      lastFailure = error;
    }
  }
  throw isErrorObject(lastFailure)
    ? lastFailure
    : new Error("Bootstrap unavailable");
}
