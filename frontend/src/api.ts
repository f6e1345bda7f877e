// The page's only road to the backend, and through its http_request_text command to the
// service API.
import { APP_VERSION, FALLBACK_API_BASE_URLS } from "./config";
import { logErrorText } from "./errors";

// ---- command bridge ----------------------------------------------------------------------

export type InvokeFunction = (
  command: string,
  args: Record<string, unknown>,
  options?: unknown,
) => Promise<unknown>;

declare global {
  interface Window {
    __WEFT__?: { invoke: InvokeFunction };
  }
}

export interface CoreStatus {
  running: boolean;
  pid: number | null;
  config_path: string | null;
  log_path: string | null;
  local_socks_host: string;
  local_socks_port: number;
  last_error: string | null;
}

export const REQUEST_TIMEOUT_MS = 15000;

// Hands a command to the framework's invoke function and returns its promise unchanged. Where
// the page runs outside the application's window there is no invoke function; the environment's
// TypeError then becomes the rejection.
export function invokeCommand<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options?: unknown,
): Promise<T> {
  try {
    return window.__WEFT__!.invoke(command, args ?? {}, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function startCore(
  configText: string,
  localSocksHost: string,
  localSocksPort: number,
): Promise<CoreStatus> {
  return invokeCommand("start_core", {
    configText,
    localSocksHost,
    localSocksPort,
  });
}

export function stopCore(): Promise<CoreStatus> {
  return invokeCommand("stop_core", {});
}

export function coreStatus(): Promise<CoreStatus> {
  return invokeCommand("core_status", {});
}

export function enableSystemProxy(host: string, port: number): Promise<null> {
  return invokeCommand("enable_system_proxy", { host, port });
}

export function restoreSystemProxy(): Promise<null> {
  return invokeCommand("restore_system_proxy", {});
}

// A body that is not given is left out; the backend then sends an empty one.
export function httpRequestText(
  method: string,
  url: string,
  body?: string,
  timeoutMs: number = REQUEST_TIMEOUT_MS,
): Promise<string> {
  const args: Record<string, unknown> =
    body === undefined
      ? { method, url, timeoutMs }
      : { method, url, body, timeoutMs };
  return invokeCommand("http_request_text", args);
}

// ---- log -----------------------------------------------------------------------------------

export type ApiLogSink = (line: string) => void;

let apiLogSink: ApiLogSink | undefined;

export function setApiLogSink(sink: ApiLogSink): void {
  apiLogSink = sink;
}

export function apiLog(line: string): void {
  console.info(`[TALVO API] ${line}`);
  if (apiLogSink) apiLogSink(line);
}

// ---- requests ------------------------------------------------------------------------------

export interface ApiRequestOptions {
  method?: string;
  body?: unknown;
  timeoutMs?: number;
}

// An empty answer is an empty object; an answer that is not JSON is kept as { rawText }.
export function parseJsonText(text: string): unknown {
  if (text === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    return { rawText: text };
  }
}

function elapsedMs(start: number): number {
  return Math.round(performance.now() - start);
}

// One timed and logged call of the service API. Only the URLs and the timing are logged, never
// a body or an answer.
export async function apiRequest(
  baseUrl: string,
  path: string,
  options: ApiRequestOptions = {},
): Promise<unknown> {
  const url = baseUrl + path;
  const method =
    typeof options.method === "string" && options.method !== ""
      ? options.method
      : "GET";
  const start = performance.now();
  apiLog(`请求开始: ${method} ${url}`);
  let text: string;
  try {
    text = await httpRequestText(
      method,
      url,
      typeof options.body === "string" ? options.body : undefined,
      options.timeoutMs ?? REQUEST_TIMEOUT_MS,
    );
  } catch (error) {
    apiLog(
      `请求失败: ${method} ${url} · ${logErrorText(error)} · ${elapsedMs(start)}ms`,
    );
    throw error;
  }
  const value = parseJsonText(text);
  apiLog(`请求成功: ${method} ${url} · ${elapsedMs(start)}ms`);
  return value;
}

export const API_PROBE_PATH = "/api/public/bootstrap";
export const API_PROBE_TIMEOUT_MS = 8000;

// The first candidate (then fallback) that answers the probe at all, exactly as listed.
export async function selectApiBaseUrl(
  candidates: readonly unknown[],
): Promise<string> {
  const unique = [...new Set([...candidates, ...FALLBACK_API_BASE_URLS])];
  const usable = unique.filter(
    (entry): entry is string =>
      typeof entry === "string" && entry.startsWith("https://"),
  );
  for (const baseUrl of usable) {
    try {
      await apiRequest(baseUrl, API_PROBE_PATH, {
        timeoutMs: API_PROBE_TIMEOUT_MS,
      });
      return baseUrl;
    } catch {
      // Its failure line is logged; try the next one.
    }
  }
  throw new Error("No available API base URL.");
}

// ---- endpoints -----------------------------------------------------------------------------

export interface LoginRequest {
  email: string;
  password: string;
}

export interface RegisterRequest {
  email: string;
  password: string;
  inviteCode: string;
  deviceFingerprint: string;
}

export interface ConnectTokenRequest {
  protocol: string;
  nodeId: string;
  deviceFingerprint: string;
  platform: string;
  model: string;
  deviceModel: string;
  osVersion: string;
  appVersion: string;
  clientCountry: string;
}

// Answers are not checked: any member may be missing, null or of another type, and the whole
// answer may be any JSON value.
export interface LoginResponse {
  user?: {
    id?: string;
    email?: string;
    inviteCode?: string | null;
    subscriptionExpiresAt?: string | null;
  } | null;
  session?: { id?: string } | null;
}

export interface RegisterResponse {
  email?: string;
}

export interface UserResponse {
  inviteCode?: string | null;
  subscriptionExpiresAt?: string | null;
}

export interface ConnectTokenResponse {
  ttlSeconds?: number;
  credential?: { uuid?: string; password?: string } | null;
}

export interface VersionCheckResponse {
  hasUpdate?: boolean;
  latestVersion?: string;
  forceUpgrade?: boolean;
}

// Bodies are built member by member so that their order is fixed whatever the caller's object
// holds; JSON.stringify writes them compact with non-ASCII characters unescaped.
function post(baseUrl: string, path: string, body: object, timeoutMs?: number) {
  return apiRequest(baseUrl, path, {
    method: "POST",
    body: JSON.stringify(body),
    ...(timeoutMs === undefined ? {} : { timeoutMs }),
  });
}

export function registerAccount(
  baseUrl: string,
  request: RegisterRequest,
): Promise<RegisterResponse | null> {
  const { email, password, inviteCode, deviceFingerprint } = request;
  return post(baseUrl, "/api/auth/register", {
    email,
    password,
    inviteCode,
    deviceFingerprint,
  }) as Promise<RegisterResponse | null>;
}

export function loginAccount(
  baseUrl: string,
  request: LoginRequest,
): Promise<LoginResponse | null> {
  const { email, password } = request;
  return post(baseUrl, "/api/auth/login", {
    email,
    password,
  }) as Promise<LoginResponse | null>;
}

// The user id is percent-encoded (every character but letters, digits and - _ . ! ~ * ' ( )).
export async function fetchUser(
  baseUrl: string,
  userId: string,
): Promise<UserResponse | null> {
  return apiRequest(
    baseUrl,
    `/api/users/${encodeURIComponent(userId)}`,
  ) as Promise<UserResponse | null>;
}

export function requestConnectToken(
  baseUrl: string,
  request: ConnectTokenRequest,
): Promise<ConnectTokenResponse | null> {
  const r = request;
  return post(
    baseUrl,
    "/api/connect/token",
    {
      protocol: r.protocol,
      nodeId: r.nodeId,
      deviceFingerprint: r.deviceFingerprint,
      platform: r.platform,
      model: r.model,
      deviceModel: r.deviceModel,
      osVersion: r.osVersion,
      appVersion: r.appVersion,
      clientCountry: r.clientCountry,
    },
    REQUEST_TIMEOUT_MS,
  ) as Promise<ConnectTokenResponse | null>;
}

export function checkAppVersion(
  baseUrl: string,
): Promise<VersionCheckResponse | null> {
  const query = new URLSearchParams([
    ["platform", "windows"],
    ["currentVersion", APP_VERSION],
  ]);
  return apiRequest(
    baseUrl,
    `/api/app/version?${query}`,
  ) as Promise<VersionCheckResponse | null>;
}
