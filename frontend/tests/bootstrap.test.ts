import { beforeEach, describe, expect, it } from "vitest";
import {
  base64UrlDecode,
  concatBytes,
  decodeBootstrapPayload,
  extractApiBaseUrls,
  extractNodes,
  loadBootstrap,
} from "../src/bootstrap";
import { BOOTSTRAP_PASSPHRASE, BOOTSTRAP_URLS } from "../src/config";
import { sealBootstrapDocument } from "../scripts/seal-bootstrap.mjs";
import { captureApiLog, installInvoke } from "./fakeInvoke";

const [URL_A, URL_B] = BOOTSTRAP_URLS;
const utf8 = new TextEncoder();

let lines: string[];
let consoleLines: string[];
beforeEach(() => {
  ({ lines, consoleLines } = captureApiLog());
});

const NODE_TOKYO = {
  id: "jp-1",
  name: "东京 01",
  region: "日本",
  host: "jp1.nodes.test",
  port: 443,
  sni: "jp1.nodes.test",
  latencyMs: 38,
};
const NODE_HK = {
  id: "hk-1",
  name: "香港",
  region: "HK",
  host: "hk.nodes.test",
  port: 8443,
  sni: "hk.nodes.test",
};
const DOCUMENT = {
  api: { baseUrl: "https://api.one.test/" },
  apiBaseUrls: ["https://api.two.test"],
  nodes: [NODE_TOKYO, { ...NODE_HK, port: "8443" }, NODE_HK],
  version: 7,
};

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function base64Url(bytes: Uint8Array): string {
  return base64(bytes)
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");
}

interface SealOptions {
  passphrase?: string;
  iterations?: number | null;
  writeIterations?: boolean;
  encode?: (bytes: Uint8Array) => string;
}

// Enciphers a document with the publisher's tool, from a fixed salt and IV, then rewrites the
// fields as a test asks.
async function seal(document: unknown, options: SealOptions = {}) {
  const envelope = await sealBootstrapDocument(
    document,
    options.passphrase ?? BOOTSTRAP_PASSPHRASE,
    {
      salt: Uint8Array.from({ length: 16 }, (_, i) => i * 7 + 1),
      iv: Uint8Array.from({ length: 12 }, (_, i) => 200 - i),
      iterations: options.iterations ?? 120000,
    },
  );
  const kdf: { salt: string; iterations?: number | null } = envelope.kdf;
  if (options.iterations === null) kdf.iterations = null;
  if (options.writeIterations === false) delete kdf.iterations;
  const encode = options.encode;
  if (encode) {
    const recode = (field: string) => encode(base64UrlDecode(field));
    kdf.salt = recode(kdf.salt);
    envelope.cipher.iv = recode(envelope.cipher.iv);
    envelope.cipher.tag = recode(envelope.cipher.tag);
    envelope.ciphertext = recode(envelope.ciphertext);
  }
  return envelope;
}

// Flips one bit of a base64 byte field.
function flipByte(field: string): string {
  const bytes = base64UrlDecode(field);
  bytes[0] ^= 1;
  return base64(bytes);
}

async function decodedText(payload: unknown): Promise<string> {
  return new TextDecoder().decode(await decodeBootstrapPayload(payload));
}

describe("loadBootstrap", () => {
  it("takes the first URL's document and leaves the second alone", async () => {
    const answer = JSON.stringify(DOCUMENT);
    const fake = installInvoke([{ ok: answer }]);
    await expect(loadBootstrap()).resolves.toEqual({
      apiBaseUrls: ["https://api.one.test", "https://api.two.test"],
      nodes: [NODE_TOKYO, NODE_HK],
      version: "7",
    });
    expect(fake.calls).toEqual([
      {
        command: "http_request_text",
        args: { method: "GET", url: URL_A, timeoutMs: 15000 },
        options: undefined,
      },
    ]);
    expect(lines).toEqual([
      `OSS bootstrap 开始: GET ${URL_A}`,
      `OSS bootstrap 已读取: ${URL_A} · ${utf8.encode(answer).length} bytes`,
      `OSS bootstrap 成功: ${URL_A} · API=https://api.one.test, https://api.two.test · 线路=2 条`,
    ]);
    expect(consoleLines[0]).toBe(
      `[TALVO API] OSS bootstrap 开始: GET ${URL_A}`,
    );
  });

  it("falls back to the second URL, which may serve an envelope", async () => {
    const envelope = JSON.stringify(await seal(DOCUMENT));
    const fake = installInvoke([
      { fail: "HTTP 503: Service Unavailable" },
      { ok: envelope },
    ]);
    const result = await loadBootstrap();
    expect(result.nodes).toEqual([NODE_TOKYO, NODE_HK]);
    expect(fake.calls.map((c) => c.args.url)).toEqual([URL_A, URL_B]);
    expect(lines).toEqual([
      `OSS bootstrap 开始: GET ${URL_A}`,
      `OSS bootstrap 失败: ${URL_A} · HTTP 503: Service Unavailable`,
      `OSS bootstrap 开始: GET ${URL_B}`,
      `OSS bootstrap 已读取: ${URL_B} · ${envelope.length} bytes`,
      `OSS bootstrap 成功: ${URL_B} · API=https://api.one.test, https://api.two.test · 线路=2 条`,
    ]);
    expect([...lines, ...consoleLines].join("\n")).not.toContain(
      BOOTSTRAP_PASSPHRASE,
    );
  });

  it("ends in 'Bootstrap unavailable' when the last failure is the backend's text", async () => {
    installInvoke([{ ok: "[]" }, { fail: "Request timed out" }]);
    const failure = await loadBootstrap().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Bootstrap unavailable");
    expect(lines).toEqual([
      `OSS bootstrap 开始: GET ${URL_A}`,
      `OSS bootstrap 已读取: ${URL_A} · 2 bytes`,
      `OSS bootstrap 失败: ${URL_A} · Error: Bootstrap 缺少 api.baseUrl 或 nodes: API=0, 线路=0`,
      `OSS bootstrap 开始: GET ${URL_B}`,
      `OSS bootstrap 失败: ${URL_B} · Request timed out`,
    ]);
  });

  const missing = (api: number, nodes: number) =>
    `Bootstrap 缺少 api.baseUrl 或 nodes: API=${api}, 线路=${nodes}`;
  const b64 = (text: string) => JSON.stringify(base64(utf8.encode(text)));

  // Both URLs give the same answer; the result is the second one's failure.
  it.each<[string, string | (() => Promise<string>), string, string]>([
    [
      "nodes without an API",
      JSON.stringify({ nodes: [NODE_HK, NODE_TOKYO] }),
      "Error",
      missing(0, 2),
    ],
    [
      "a bare array of nodes",
      JSON.stringify([NODE_HK, 5, NODE_TOKYO]),
      "Error",
      missing(0, 2),
    ],
    ["an empty answer", "", "Error", missing(0, 0)],
    ["an answer that is not JSON", "<html>", "Error", missing(0, 0)],
    ["the answer 5", "5", "Error", "Invalid bootstrap payload"],
    ["the answer true", "true", "Error", "Invalid bootstrap payload"],
    ["the answer null", "null", "Error", "Invalid bootstrap payload"],
    ["a base64 text of null", b64("null"), "TypeError", ""],
    ["a base64 text of a number", b64("42"), "Error", missing(0, 0)],
    ["a base64 text of text that is not JSON", b64("{oops"), "SyntaxError", ""],
    [
      "a base64 text of an envelope, which is not deciphered",
      async () => b64(JSON.stringify(await seal(DOCUMENT))),
      "Error",
      missing(0, 0),
    ],
  ])("fails on %s", async (_name, answer, kind, message) => {
    const text = typeof answer === "string" ? answer : await answer();
    installInvoke([{ ok: text }, { ok: text }]);
    const failure = await loadBootstrap().catch((e: unknown) => e);
    expect((failure as Error).name).toBe(kind);
    if (message) expect((failure as Error).message).toBe(message);
    expect(
      lines.filter((l) => l.startsWith("OSS bootstrap 失败: ")),
    ).toHaveLength(2);
  });

  it("accepts a base64url text of the document, with a byte-order mark", async () => {
    const bytes = concatBytes(
      Uint8Array.of(0xef, 0xbb, 0xbf),
      utf8.encode(JSON.stringify(DOCUMENT)),
    );
    installInvoke([{ ok: JSON.stringify(base64Url(bytes)) }]);
    await expect(loadBootstrap()).resolves.toMatchObject({
      nodes: [NODE_TOKYO, NODE_HK],
    });
  });

  it.each<[unknown, string | undefined]>([
    [3, "3"],
    ["2024-06", "2024-06"],
    [true, "true"],
    [0, undefined],
    ["", undefined],
    [false, undefined],
    [null, undefined],
  ])("passes the version %j on as %j", async (version, text) => {
    installInvoke([{ ok: JSON.stringify({ ...DOCUMENT, version }) }]);
    const result = await loadBootstrap();
    expect(result.version).toBe(text);
    expect("version" in result).toBe(text !== undefined);
  });
});

describe("the envelope", () => {
  it("opens with the pass phrase, also without an iteration count or with null", async () => {
    const text = JSON.stringify(DOCUMENT);
    expect(await decodedText(await seal(DOCUMENT))).toBe(text);
    expect(
      await decodedText(await seal(DOCUMENT, { writeIterations: false })),
    ).toBe(text);
    expect(await decodedText(await seal(DOCUMENT, { iterations: null }))).toBe(
      text,
    );
  });

  it("opens with base64url fields without padding", async () => {
    const envelope = await seal(DOCUMENT, {
      iterations: 1000,
      encode: base64Url,
    });
    expect(envelope.cipher.iv).not.toContain("=");
    expect(await decodedText(envelope)).toBe(JSON.stringify(DOCUMENT));
  });

  it("uses 120000 iterations where the count is missing", async () => {
    const envelope = await seal(DOCUMENT, {
      iterations: 1000,
      writeIterations: false,
    });
    await expect(decodeBootstrapPayload(envelope)).rejects.toMatchObject({
      name: "OperationError",
    });
  });

  type Envelope = Awaited<ReturnType<typeof seal>>;
  it.each<[string, (e: Envelope) => void]>([
    [
      "a changed ciphertext",
      (e) => void (e.ciphertext = flipByte(e.ciphertext)),
    ],
    ["a changed IV", (e) => void (e.cipher.iv = flipByte(e.cipher.iv))],
    [
      "a changed salt",
      (e) => void (e.kdf.salt = flipByte(e.kdf.salt as string)),
    ],
    ["a changed tag", (e) => void (e.cipher.tag = flipByte(e.cipher.tag))],
    ["another iteration count", (e) => void (e.kdf.iterations = 1001)],
    [
      "a 12-byte tag",
      (e) =>
        void (e.cipher.tag = base64(
          base64UrlDecode(e.cipher.tag).slice(0, 12),
        )),
    ],
  ])("refuses %s", async (_name, change) => {
    const envelope = await seal(DOCUMENT, { iterations: 1000 });
    change(envelope);
    await expect(decodeBootstrapPayload(envelope)).rejects.toMatchObject({
      name: "OperationError",
    });
  });

  it("refuses a wrong pass phrase", async () => {
    const envelope = await seal(DOCUMENT, {
      iterations: 1000,
      passphrase: "x".repeat(35),
    });
    await expect(decodeBootstrapPayload(envelope)).rejects.toMatchObject({
      name: "OperationError",
    });
  });

  it.each<[string, (e: Record<string, any>) => void]>([
    ["a missing salt", (e) => delete e.kdf.salt],
    ["a numeric IV", (e) => (e.cipher.iv = 12)],
    ["a null kdf", (e) => (e.kdf = null)],
    ["a null cipher", (e) => (e.cipher = null)],
  ])("fails with a type error on %s", async (_name, change) => {
    const envelope: Record<string, any> = await seal(DOCUMENT, {
      iterations: 1000,
    });
    change(envelope);
    await expect(decodeBootstrapPayload(envelope)).rejects.toBeInstanceOf(
      TypeError,
    );
  });

  it("takes an object lacking one envelope member as the document itself", async () => {
    const { ciphertext: _dropped, ...notEnvelope } = await seal(DOCUMENT, {
      iterations: 1000,
    });
    expect(await decodedText(notEnvelope)).toBe(JSON.stringify(notEnvelope));
  });
});

describe("extracting the document", () => {
  it("collects API URLs in order, de-duplicates, keeps https:// and strips trailing slashes", () => {
    expect(
      extractApiBaseUrls({
        api: {
          baseUrl: "https://host.test/",
          baseUrls: ["https://host.test", "http://plain.test", 7],
        },
        apiBaseUrls: [
          "https://host.test/",
          "https://",
          "HTTPS://caps.test",
          "https://b.test//",
        ],
        apiUrl: "https://last.test",
      }),
    ).toEqual([
      "https://host.test",
      "https://host.test",
      "https:",
      "https://b.test",
      "https://last.test",
    ]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    [
      "members of the wrong type",
      {
        api: { baseUrl: 5, baseUrls: "https://x.test" },
        apiBaseUrls: {},
        apiUrl: ["https://y.test"],
      },
      [],
    ],
    ["a null api", { api: null, apiUrl: "https://z.test" }, ["https://z.test"]],
    ["an api text", { api: "https://x.test" }, []],
  ])("passes over %s", (_name, document, urls) => {
    expect(extractApiBaseUrls(document)).toEqual(urls);
  });

  it("keeps only valid nodes, unchanged and with their extra members", () => {
    const extra = { ...NODE_HK, weight: 3, tags: ["a"] };
    const nodes = extractNodes({
      nodes: [
        extra,
        null,
        "node",
        [NODE_HK],
        { ...NODE_HK, port: "443" },
        { ...NODE_HK, sni: undefined },
        { id: "", name: "", region: "", host: "", port: -1, sni: "" },
      ],
    });
    expect(nodes).toHaveLength(2);
    expect(nodes[0]).toBe(extra);
    expect(extractNodes({ nodes: { 0: NODE_HK } })).toEqual([]);
    expect(extractNodes({})).toEqual([]);
  });
});

describe("byte helpers", () => {
  it.each<[string, number[]]>([
    ["QQ", [65]],
    ["QQ==", [65]],
    ["QUJD", [65, 66, 67]],
    ["-_8", [0xfb, 0xff]],
    ["+_8=", [0xfb, 0xff]],
    ["QQ\n\n", [65]],
    ["", []],
  ])("decodes %j", (text, bytes) => {
    expect([...base64UrlDecode(text)]).toEqual(bytes);
  });

  it.each(["Q", "QUJDR", "QQ!", "Q===", "QQ=\n", "QQ\n"])(
    "refuses %j",
    (text) => {
      expect(() => base64UrlDecode(text)).toThrow();
    },
  );

  it("refuses a value that is not a text with a type error", () => {
    expect(() => base64UrlDecode(5 as never)).toThrow(TypeError);
  });

  it("joins two byte arrays into a new one", () => {
    const first = Uint8Array.of(1, 2);
    const joined = concatBytes(first, Uint8Array.of(3));
    expect([...joined]).toEqual([1, 2, 3]);
    expect(joined.buffer).not.toBe(first.buffer);
  });
});
