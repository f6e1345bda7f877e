// Enciphers a bootstrap document into the envelope the page opens: PBKDF2-HMAC-SHA-256 from
// the pass phrase, AES-256-GCM over the document's UTF-8 JSON text, byte fields in base64.
//
//   TALVO_BOOTSTRAP_PASSPHRASE=... node scripts/seal-bootstrap.mjs < nodes.json > nodes.enc.json
//
// The pass phrase comes from the environment only and is never printed.
import { webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const subtle = webcrypto.subtle;

function base64(bytes) {
  return Buffer.from(bytes).toString("base64");
}

/**
 * @param {unknown} document the bootstrap document
 * @param {string} passphrase
 * @param {{ salt?: Uint8Array, iv?: Uint8Array, iterations?: number }} [options]
 *   salt (16 random bytes), IV (12 random bytes) and iteration count (120000) by default
 */
export async function sealBootstrapDocument(
  document,
  passphrase,
  options = {},
) {
  const salt = options.salt ?? webcrypto.getRandomValues(new Uint8Array(16));
  const iv = options.iv ?? webcrypto.getRandomValues(new Uint8Array(12));
  const iterations = options.iterations ?? 120000;
  const material = await subtle.importKey(
    "raw",
    new TextEncoder().encode(passphrase),
    "PBKDF2",
    false,
    ["deriveKey"],
  );
  const key = await subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt, iterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt"],
  );
  const sealed = new Uint8Array(
    await subtle.encrypt(
      { name: "AES-GCM", iv, tagLength: 128 },
      key,
      new TextEncoder().encode(JSON.stringify(document)),
    ),
  );
  return {
    kdf: { name: "PBKDF2-SHA256", salt: base64(salt), iterations },
    cipher: {
      name: "AES-256-GCM",
      iv: base64(iv),
      tag: base64(sealed.slice(-16)),
    },
    ciphertext: base64(sealed.slice(0, -16)),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const passphrase = process.env.TALVO_BOOTSTRAP_PASSPHRASE;
  if (!passphrase) {
    console.error("seal-bootstrap: TALVO_BOOTSTRAP_PASSPHRASE is not set");
    process.exit(2);
  }
  const document = JSON.parse(readFileSync(0, "utf8"));
  process.stdout.write(
    `${JSON.stringify(await sealBootstrapDocument(document, passphrase))}\n`,
  );
}
