// Prints the Brotli size of the built page (dist: index.html, one script, one stylesheet) next
// to the reference total. Each file is compressed as the executable's asset table compresses
// it: highest quality, generic mode, the smallest window that holds the whole file.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const REFERENCE_TOTAL = 51052;
const dist = fileURLToPath(new URL("../../dist/", import.meta.url));

function windowBitsFor(size) {
  let bits = constants.BROTLI_MIN_WINDOW_BITS;
  while (bits < constants.BROTLI_MAX_WINDOW_BITS && 2 ** bits - 16 < size)
    bits++;
  return bits;
}

function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_LGWIN]: windowBitsFor(bytes.length),
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
}

const files = [
  "index.html",
  ...readdirSync(join(dist, "assets")).map((f) => `assets/${f}`),
];
const rows = files.map((name) => {
  const bytes = readFileSync(join(dist, name));
  return {
    name,
    raw: statSync(join(dist, name)).size,
    brotli: brotliSize(bytes),
  };
});
const scripts = rows.filter((r) => r.name.endsWith(".js"));
const sheets = rows.filter((r) => r.name.endsWith(".css"));
if (rows.length !== 3 || scripts.length !== 1 || sheets.length !== 1) {
  console.error(
    `dist must hold index.html, one script and one stylesheet; found: ${files.join(", ")}`,
  );
  process.exit(1);
}

const fmt = (n) => n.toLocaleString("en-US");
for (const r of rows) {
  console.log(
    `${r.name.padEnd(28)} ${fmt(r.raw).padStart(9)} bytes, brotli ${fmt(r.brotli).padStart(7)}`,
  );
}
const total = rows.reduce((sum, r) => sum + r.brotli, 0);
const delta = total - REFERENCE_TOTAL;
console.log(`script alone (brotli)        ${fmt(scripts[0].brotli)} bytes`);
console.log(
  `total (brotli)               ${fmt(total)} bytes; reference ${fmt(REFERENCE_TOTAL)}; ` +
    `${delta <= 0 ? `${fmt(-delta)} under` : `${fmt(delta)} over`}`,
);
