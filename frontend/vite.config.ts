/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { projectVersion } from "./scripts/project-version.mjs";
import { loadSettings, type PageSettings } from "./settings";

const root = fileURLToPath(new URL(".", import.meta.url));

// Tests run with values of their own, whatever the environment holds.
const TEST_SETTINGS: PageSettings = {
  bootstrapUrls: [
    "https://127.0.0.1:47811/bootstrap/nodes.enc.json",
    "https://127.0.0.1:47812/bootstrap/nodes.enc.json",
  ],
  bootstrapPassphrase: "unit-test-pass-phrase-abcdefghijklm",
  fallbackApiBaseUrls: [],
};

export default defineConfig(({ mode }) => {
  const testing = mode === "test" || process.env.VITEST !== undefined;
  const settings = testing
    ? TEST_SETTINGS
    : loadSettings(process.env, `${root}.settings.local`);
  return {
    root,
    publicDir: false,
    define: {
      __TALVO_VERSION__: JSON.stringify(projectVersion()),
      __TALVO_BOOTSTRAP_URLS__: JSON.stringify(settings.bootstrapUrls),
      __TALVO_BOOTSTRAP_PASSPHRASE__: JSON.stringify(
        settings.bootstrapPassphrase,
      ),
      __TALVO_FALLBACK_API_BASE_URLS__: JSON.stringify(
        settings.fallbackApiBaseUrls,
      ),
    },
    build: {
      outDir: "../dist",
      emptyOutDir: true,
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      reportCompressedSize: false,
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
      restoreMocks: true,
    },
  };
});
