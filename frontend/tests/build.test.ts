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
    const assets = readdirSync(join(outDir, "assets"));
    expect(assets).toHaveLength(2);
    // Told apart by their endings: how the two hashes sort changes with every edit.
    const sheet = assets.find((f) => f.endsWith(".css"));
    const script = assets.find((f) => f.endsWith(".js"));
    expect(sheet).toMatch(/^index-[\w-]{8}\.css$/);
    expect(script).toMatch(/^index-[\w-]{8}\.js$/);
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    expect(html).toBe(
      [
        "<!doctype html>",
        '<html lang="zh-CN">',
        "  <head>",
        '    <meta charset="UTF-8" />',
        '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
        "    <title>Brenvik VPN</title>",
        `    <script type="module" crossorigin src="/assets/${script}"></script>`,
        `    <link rel="stylesheet" crossorigin href="/assets/${sheet}">`,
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
