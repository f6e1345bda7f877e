// Connecting and disconnecting: the credential from the service, the sing-box configuration,
// the core start and the system proxy, and the way back.
import type { Dispatch, SetStateAction } from "react";
import {
  coreStatus,
  enableSystemProxy,
  requestConnectToken,
  restoreSystemProxy,
  startCore,
  stopCore,
  type ConnectTokenRequest,
  type ConnectTokenResponse,
} from "./api";
import type { NodeRecord } from "./bootstrap";
import { getDeviceFingerprint, type ClientCache } from "./cache";
import { APP_VERSION } from "./config";
import { errorText } from "./errors";

export type ConnectionStatus =
  | "idle"
  | "connecting"
  | "connected"
  | "disconnecting"
  | "error";

/** How long after a successful connect the core is looked at once. */
export const CORE_CHECK_DELAY_MS = 1200;

/** What the flows take from the screen, as it stood when the button was pressed. */
export interface ConnectionContext {
  cache: ClientCache;
  setCache: Dispatch<SetStateAction<ClientCache>>;
  apiBaseUrl: string;
  selectedNode: NodeRecord | undefined;
  setBusy: (busy: boolean) => void;
  setConnectionStatus: (status: ConnectionStatus) => void;
  appendLog: (message: string) => void;
}

/**
 * The sing-box configuration for one node and one credential, as two-space-indented JSON.
 * The inbound always listens on the loopback address; the outbound checks the node's
 * certificate against its `sni`.
 */
export function buildSingBoxConfig(
  node: NodeRecord,
  answer: ConnectTokenResponse | null,
  localPort: number,
): string {
  const credential = answer?.credential;
  if (typeof credential !== "object" || credential === null) {
    throw new TypeError("The connect token answer holds no credential.");
  }
  const config = {
    log: { level: "info", timestamp: true },
    inbounds: [
      {
        type: "mixed",
        tag: "local-mixed",
        listen: "127.0.0.1",
        listen_port: localPort,
      },
    ],
    outbounds: [
      {
        type: "tuic",
        tag: "tuic-out",
        server: node.host,
        server_port: node.port,
        uuid: credential.uuid,
        password: credential.password,
        congestion_control: "bbr",
        zero_rtt_handshake: false,
        heartbeat: "10s",
        tls: { enabled: true, server_name: node.sni, insecure: false },
      },
      { type: "direct", tag: "direct" },
    ],
    route: { auto_detect_interface: true, final: "tuic-out" },
  };
  // JSON.stringify leaves out members whose value is undefined and writes null as null.
  return JSON.stringify(config, null, 2);
}

/** A last look at the configuration text before it goes to the backend. */
export function validateCoreConfig(text: string): void {
  const value = JSON.parse(text) as { inbounds?: unknown };
  if (!Array.isArray(value.inbounds)) {
    throw new Error("sing-box config missing inbounds.");
  }
}

export async function connect(context: ConnectionContext): Promise<void> {
  const {
    cache,
    setCache,
    apiBaseUrl,
    selectedNode: node,
    setBusy,
    setConnectionStatus,
    appendLog,
  } = context;
  if (!apiBaseUrl) {
    appendLog("API 尚未就绪。");
    return;
  }
  if (!node) {
    appendLog("没有可用节点。");
    return;
  }
  setBusy(true);
  setConnectionStatus("connecting");
  appendLog(`申请连接凭证：${node.name} ${node.host}:${node.port}`);
  const localHost = cache.connection.localSocksHost;
  const localPort = cache.connection.localSocksPort;
  let configText: string;
  let pid: number | null | undefined;
  try {
    const request: ConnectTokenRequest = {
      protocol: "tuic",
      nodeId: node.id,
      deviceFingerprint: getDeviceFingerprint(),
      platform: "windows",
      model: "Windows PC",
      deviceModel: "Windows PC",
      osVersion: navigator.userAgent,
      appVersion: APP_VERSION,
      clientCountry: "",
    };
    const answer = await requestConnectToken(apiBaseUrl, request);
    appendLog(`连接凭证已获取：有效期 ${answer?.ttlSeconds} 秒。`);
    configText = buildSingBoxConfig(node, answer, localPort);
    validateCoreConfig(configText);
    const started = await startCore(configText, localHost, localPort);
    pid = started?.pid;
    try {
      await enableSystemProxy(localHost, localPort);
    } catch (proxyError) {
      // The new core must not run without the proxy pointing at it; a failure to stop it
      // is the more urgent news.
      await stopCore();
      throw proxyError;
    }
  } catch (error) {
    setConnectionStatus("error");
    appendLog(`连接失败：${errorText(error)}`);
    setBusy(false);
    return;
  }
  const text = configText;
  setCache((current) => ({
    ...current,
    nodes: { ...current.nodes, selectedNodeId: node.id },
    connection: {
      ...current.connection,
      lastConfigText: text,
      systemProxyEnabledByApp: true,
    },
  }));
  setConnectionStatus("connected");
  appendLog(
    `连接成功：pid=${pid ?? "unknown"}，系统代理 ${localHost}:${localPort}`,
  );
  setTimeout(() => void checkCoreAfterConnect(context), CORE_CHECK_DELAY_MS);
  setBusy(false);
}

export async function checkCoreAfterConnect(
  context: Pick<ConnectionContext, "setConnectionStatus" | "appendLog">,
): Promise<void> {
  const { setConnectionStatus, appendLog } = context;
  try {
    const status = await coreStatus();
    if (status.running) {
      appendLog(
        `sing-box 运行中：pid=${status.pid ?? "unknown"}，日志=${status.log_path ?? "未记录"}`,
      );
    } else {
      setConnectionStatus("error");
      appendLog(`sing-box 已退出：${status.last_error || "未知错误"}`);
    }
  } catch (error) {
    appendLog(`检查 sing-box 状态失败：${errorText(error)}`);
  }
}

export async function disconnect(
  context: Pick<
    ConnectionContext,
    "setCache" | "setBusy" | "setConnectionStatus" | "appendLog"
  >,
): Promise<void> {
  const { setCache, setBusy, setConnectionStatus, appendLog } = context;
  setBusy(true);
  setConnectionStatus("disconnecting");
  try {
    await restoreSystemProxy();
    await stopCore();
  } catch (error) {
    setConnectionStatus("error");
    appendLog(`断开失败：${errorText(error)}`);
    setBusy(false);
    return;
  }
  setCache((current) => ({
    ...current,
    connection: { ...current.connection, systemProxyEnabledByApp: false },
  }));
  setConnectionStatus("idle");
  appendLog("已断开连接，并尝试恢复系统代理。");
  setBusy(false);
}
