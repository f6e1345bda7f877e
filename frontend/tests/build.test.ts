// @vitest-environment node
// Builds the page into a scratch folder and checks what the executable will embed.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("..", import.meta.url));
let outDir: string;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "talvo-page-"));
  await build({
    root,
    configFile: join(root, "vite.config.ts"),
    mode: "production",
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
}, 60000);

afterAll(() => {
  rmSync(outDir, { recursive: true, force: true });
});

describe("the page build", () => {
  it("writes index.html, one script and one stylesheet with hashed names", () => {
    expect(readdirSync(outDir).sort()).toEqual(["assets", "index.html"]);
    // Ordered by kind, not by name: the hashes decide how names sort.
    const assets = readdirSync(join(outDir, "assets")).sort(
      (a, b) => Number(a.endsWith(".js")) - Number(b.endsWith(".js")),
    );
    expect(assets).toHaveLength(2);
    expect(assets[0]).toMatch(/^index-[\w-]{8}\.css$/);
    expect(assets[1]).toMatch(/^index-[\w-]{8}\.js$/);
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    expect(html).toBe(
      [
        "<!doctype html>",
        '<html lang="zh-CN">',
        "  <head>",
        '    <meta charset="UTF-8" />',
        '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
        "    <title>Brenvik VPN</title>",
        `    <script type="module" crossorigin src="/assets/${assets[1]}"></script>`,
        `    <link rel="stylesheet" crossorigin href="/assets/${assets[0]}">`,
        "  </head>",
        "  <body>",
        '    <div id="root"></div>',
        "  </body>",
        "</html>",
        "",
      ].join("\n"),
    );
  });

  it("puts the build settings into the script", () => {
    const script = readdirSync(join(outDir, "assets")).find((f) =>
      f.endsWith(".js"),
    )!;
    const text = readFileSync(join(outDir, "assets", script), "utf8");
    expect(text).toContain("https://127.0.0.1:47811/bootstrap/nodes.enc.json");
    expect(text).not.toContain("__TALVO_");
    // The version is the project's one (CMakeLists.txt), as the executable's.
    const cmake = readFileSync(join(root, "..", "CMakeLists.txt"), "utf8");
    const version = /^project\(talvo_windows VERSION (\S+) /m.exec(cmake)![1];
    expect(text).toContain(`"${version}"`);
  });
});
