// @vitest-environment node
import { describe, expect, it } from "vitest";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadSettings, parseSettingsFile, resolveSettings } from "../settings";

const GOOD = {
  TALVO_BOOTSTRAP_URLS:
    "https://127.0.0.1:47801/bootstrap/nodes.enc.json, https://localhost:47802/bootstrap/nodes.enc.json",
  TALVO_BOOTSTRAP_PASSPHRASE: "a pass phrase of 35 ASCII chars !!!",
  TALVO_FALLBACK_API_BASE_URLS: "",
};

describe("page build settings", () => {
  it("accepts good settings and splits the lists", () => {
    expect(resolveSettings(GOOD)).toEqual({
      bootstrapUrls: [
        "https://127.0.0.1:47801/bootstrap/nodes.enc.json",
        "https://localhost:47802/bootstrap/nodes.enc.json",
      ],
      bootstrapPassphrase: "a pass phrase of 35 ASCII chars !!!",
      fallbackApiBaseUrls: [],
    });
    expect(
      resolveSettings({
        ...GOOD,
        TALVO_FALLBACK_API_BASE_URLS: "https://a.test,https://b.test/api",
      }).fallbackApiBaseUrls,
    ).toEqual(["https://a.test", "https://b.test/api"]);
  });

  it("names every missing key, taking the file only where the environment is unset", () => {
    expect(() => resolveSettings({})).toThrow(
      "Missing page build settings: TALVO_BOOTSTRAP_URLS, TALVO_BOOTSTRAP_PASSPHRASE, " +
        "TALVO_FALLBACK_API_BASE_URLS (set them in the environment or in frontend/.settings.local).",
    );
    const { TALVO_BOOTSTRAP_PASSPHRASE, ...rest } = GOOD;
    expect(() => resolveSettings(rest)).toThrow(
      /^Missing page build settings: TALVO_BOOTSTRAP_PASSPHRASE \(/,
    );
    expect(
      resolveSettings(rest, { TALVO_BOOTSTRAP_PASSPHRASE }).bootstrapPassphrase,
    ).toBe(TALVO_BOOTSTRAP_PASSPHRASE);
    // An empty value in the environment is a value: the file does not override it.
    expect(
      resolveSettings(GOOD, {
        TALVO_FALLBACK_API_BASE_URLS: "https://file.test",
      }).fallbackApiBaseUrls,
    ).toEqual([]);
  });

  it.each([
    [
      "one bootstrap URL",
      { TALVO_BOOTSTRAP_URLS: "https://a.test/bootstrap/nodes.enc.json" },
    ],
    [
      "a plain-HTTP bootstrap URL",
      {
        TALVO_BOOTSTRAP_URLS:
          "http://a.test/bootstrap/nodes.enc.json,https://b.test/bootstrap/nodes.enc.json",
      },
    ],
    [
      "another bootstrap path",
      {
        TALVO_BOOTSTRAP_URLS:
          "https://a.test/nodes.json,https://b.test/bootstrap/nodes.enc.json",
      },
    ],
    [
      "a 34-character pass phrase",
      { TALVO_BOOTSTRAP_PASSPHRASE: "x".repeat(34) },
    ],
    [
      "a non-ASCII pass phrase",
      { TALVO_BOOTSTRAP_PASSPHRASE: "é" + "x".repeat(34) },
    ],
    [
      "a plain-HTTP fallback",
      { TALVO_FALLBACK_API_BASE_URLS: "http://api.test" },
    ],
  ])("refuses %s", (_name, change) => {
    expect(() => resolveSettings({ ...GOOD, ...change })).toThrow(
      /^Invalid page build settings: /,
    );
  });

  it("never puts the pass phrase into its error", () => {
    const secret = "s".repeat(36);
    expect(() =>
      resolveSettings({ ...GOOD, TALVO_BOOTSTRAP_PASSPHRASE: secret }),
    ).toThrow(
      expect.objectContaining({ message: expect.not.stringContaining(secret) }),
    );
  });

  it("reads KEY=VALUE lines, keeping values as written", () => {
    expect(
      parseSettingsFile(
        "# comment\r\n\r\nTALVO_BOOTSTRAP_PASSPHRASE= with blank =\r\nA=\n",
      ),
    ).toEqual({ TALVO_BOOTSTRAP_PASSPHRASE: " with blank =", A: "" });
    expect(() => parseSettingsFile("no equals sign")).toThrow(/not KEY=VALUE/);
  });

  it("names a bad line by its number, never by its text", () => {
    const secret = "a pass phrase of 35 ASCII chars !!!";
    expect(() =>
      parseSettingsFile(`# settings\nTALVO_BOOTSTRAP_PASSPHRASE: ${secret}\n`),
    ).toThrow(
      expect.objectContaining({
        message: "page settings file: line 2 is not KEY=VALUE",
      }),
    );
  });
});

describe("the settings file", () => {
  it("fills what the environment leaves unset, and may be absent", () => {
    const dir = mkdtempSync(join(tmpdir(), "talvo-settings-"));
    try {
      const file = join(dir, ".settings.local");
      writeFileSync(
        file,
        `TALVO_BOOTSTRAP_URLS=${GOOD.TALVO_BOOTSTRAP_URLS}\nTALVO_FALLBACK_API_BASE_URLS=\n`,
      );
      const env = {
        TALVO_BOOTSTRAP_PASSPHRASE: GOOD.TALVO_BOOTSTRAP_PASSPHRASE,
      };
      expect(loadSettings(env, file)).toEqual(resolveSettings(GOOD));
      expect(() => loadSettings(env, join(dir, "absent"))).toThrow(
        /^Missing page build settings: TALVO_BOOTSTRAP_URLS, TALVO_FALLBACK_API_BASE_URLS \(/,
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
