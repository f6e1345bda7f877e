// Build settings of the page: where the bootstrap document lives, the pass phrase of its
// envelope and the fallback API list. They come from the build's environment or, for keys the
// environment leaves unset, from the uncommitted file frontend/.settings.local (KEY=VALUE lines).
import { existsSync, readFileSync } from "node:fs";

export interface PageSettings {
  bootstrapUrls: string[];
  bootstrapPassphrase: string;
  fallbackApiBaseUrls: string[];
}

export const SETTING_KEYS = [
  "TALVO_BOOTSTRAP_URLS",
  "TALVO_BOOTSTRAP_PASSPHRASE",
  "TALVO_FALLBACK_API_BASE_URLS",
] as const;

type SettingKey = (typeof SETTING_KEYS)[number];
export type SettingSource = Partial<Record<string, string | undefined>>;

const BOOTSTRAP_PATH = "/bootstrap/nodes.enc.json";
const SETTINGS_FILE_HINT =
  "set them in the environment or in frontend/.settings.local";

// Reads KEY=VALUE lines. Blank lines and lines starting with "#" are skipped; the value is kept
// as written (only a line's CR is dropped), so a pass phrase may hold blanks. A bad line is
// named by its number only: it may hold the pass phrase.
export function parseSettingsFile(text: string): Record<string, string> {
  const values: Record<string, string> = {};
  for (const [index, raw] of text.split("\n").entries()) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.trim() === "" || line.trimStart().startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq <= 0)
      throw new Error(`page settings file: line ${index + 1} is not KEY=VALUE`);
    values[line.slice(0, eq).trim()] = line.slice(eq + 1);
  }
  return values;
}

function splitList(value: string): string[] {
  return value
    .split(",")
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

function isHttpsUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === "https:" && url.hostname !== "" ? url : null;
  } catch {
    return null;
  }
}

// Checks the settings and returns them, or throws one error naming every missing or malformed
// key. The pass phrase's value never appears in the error.
export function resolveSettings(
  env: SettingSource,
  file: SettingSource = {},
): PageSettings {
  const pick = (key: SettingKey) =>
    env[key] !== undefined ? env[key] : file[key];
  const missing = SETTING_KEYS.filter((key) => pick(key) === undefined);
  if (missing.length > 0) {
    throw new Error(
      `Missing page build settings: ${missing.join(", ")} (${SETTINGS_FILE_HINT}).`,
    );
  }
  const problems: string[] = [];

  const bootstrapUrls = splitList(pick("TALVO_BOOTSTRAP_URLS")!);
  if (
    bootstrapUrls.length !== 2 ||
    bootstrapUrls.some((u) => isHttpsUrl(u)?.pathname !== BOOTSTRAP_PATH)
  ) {
    problems.push(
      `TALVO_BOOTSTRAP_URLS must be two comma-separated https:// URLs with the path ${BOOTSTRAP_PATH}`,
    );
  }

  const bootstrapPassphrase = pick("TALVO_BOOTSTRAP_PASSPHRASE")!;
  if (!/^[\x20-\x7e]{35}$/.test(bootstrapPassphrase)) {
    problems.push(
      "TALVO_BOOTSTRAP_PASSPHRASE must be 35 printable ASCII characters",
    );
  }

  const fallbackApiBaseUrls = splitList(pick("TALVO_FALLBACK_API_BASE_URLS")!);
  if (fallbackApiBaseUrls.some((u) => isHttpsUrl(u) === null)) {
    problems.push(
      "TALVO_FALLBACK_API_BASE_URLS must be empty or comma-separated https:// URLs",
    );
  }

  if (problems.length > 0) {
    throw new Error(`Invalid page build settings: ${problems.join("; ")}.`);
  }
  return { bootstrapUrls, bootstrapPassphrase, fallbackApiBaseUrls };
}

export function loadSettings(
  env: SettingSource,
  settingsFile: string,
): PageSettings {
  const file = existsSync(settingsFile)
    ? parseSettingsFile(readFileSync(settingsFile, "utf8"))
    : {};
  return resolveSettings(env, file);
}
