import { useCallback, useEffect, useMemo, useState } from "react";
import { Shield } from "lucide-react";
import {
  checkAppVersion,
  coreStatus,
  fetchUser,
  loginAccount,
  registerAccount,
  selectApiBaseUrl,
  setApiLogSink,
} from "./api";
import { loadBootstrap, type NodeRecord } from "./bootstrap";
import {
  clearSession,
  getDeviceFingerprint,
  loadCache,
  saveCache,
  type ClientCache,
} from "./cache";
import { APP_VERSION } from "./config";
import {
  connect,
  disconnect,
  type ConnectionContext,
  type ConnectionStatus,
} from "./connection";
import { errorText } from "./errors";
import { AccountPanel, type AuthTab } from "./panels/AccountPanel";
import { HeaderCard } from "./panels/HeaderCard";
import { NodeListPanel } from "./panels/NodeListPanel";
import { RunLogPanel } from "./panels/RunLogPanel";
import { ServicePanel } from "./panels/ServicePanel";

export const STATUS_LABELS: Record<ConnectionStatus, string> = {
  idle: "未连接",
  connecting: "连接中",
  connected: "已连接",
  disconnecting: "断开中",
  error: "异常",
};

/** The most lines the run log keeps; an older line falls out. */
export const LOG_LIMIT = 80;

function nowIso(): string {
  return new Date().toISOString();
}

function isObject<T>(value: T): value is T & object {
  return typeof value === "object" && value !== null;
}

/** The node list as the screen draws it; a damaged stored list draws as an empty one. */
function listOf(value: unknown): NodeRecord[] {
  return Array.isArray(value) ? (value as NodeRecord[]) : [];
}

/** The node section for a freshly set list: the stored choice when there is one. */
function nodesSection(
  current: ClientCache,
  items: NodeRecord[],
): ClientCache["nodes"] {
  return {
    selectedNodeId: current.nodes.selectedNodeId || items[0]?.id || "",
    items,
  };
}

export function App() {
  const [cache, setCache] = useState<ClientCache>(() => loadCache());
  const [apiBaseUrl, setApiBaseUrl] = useState("");
  const [connectionStatus, setConnectionStatus] =
    useState<ConnectionStatus>("idle");
  const [busy, setBusy] = useState(false);
  const [authTab, setAuthTab] = useState<AuthTab>("login");
  const [emailInput, setEmailInput] = useState("");
  const [passwordInput, setPasswordInput] = useState("");
  const [inviteCodeInput, setInviteCodeInput] = useState("");
  const [logs, setLogs] = useState<string[]>([]);
  const [updateNotice, setUpdateNotice] = useState("");

  const items = listOf(cache.nodes.items);
  const selectedId = cache.nodes.selectedNodeId;
  const selectedNode = useMemo<NodeRecord | undefined>(
    () => items.find((node) => node.id === selectedId) ?? items[0],
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [cache.nodes.items, selectedId],
  );
  const isConnected = connectionStatus === "connected";
  const statusLabel = STATUS_LABELS[connectionStatus];

  const appendLog = useCallback((message: string) => {
    const line = `${new Date().toLocaleTimeString()}  ${message}`;
    setLogs((current) => [line, ...current].slice(0, LOG_LIMIT));
  }, []);

  const checkForUpdate = async (baseUrl: string = apiBaseUrl) => {
    if (!baseUrl) return;
    try {
      const answer = await checkAppVersion(baseUrl);
      if (answer?.hasUpdate === true) {
        const forced = answer.forceUpgrade === true ? "，需要强制更新" : "";
        setUpdateNotice(`发现新版本 ${answer.latestVersion ?? ""}${forced}`);
      } else {
        setUpdateNotice("");
      }
    } catch (error) {
      appendLog(`版本检测暂不可用：${errorText(error)}`);
    }
  };

  const refreshUser = async (baseUrl: string, userId: string) => {
    try {
      const answer = await fetchUser(baseUrl, userId);
      if (answer === null) throw new Error("Empty user response.");
      const inviteCode = answer.inviteCode;
      const subscriptionExpiresAt = answer.subscriptionExpiresAt ?? "";
      const syncedAt = nowIso();
      setCache((current) => ({
        ...current,
        user: {
          ...current.user,
          inviteCode: inviteCode ?? current.user.inviteCode,
          subscriptionExpiresAt,
          lastSyncedAt: syncedAt,
        },
      }));
      appendLog("用户信息已同步。");
    } catch (error) {
      appendLog(`用户信息同步失败：${errorText(error)}`);
    }
  };

  const refreshService = async () => {
    const atStart = cache;
    appendLog("客户端启动，优先读取 OSS bootstrap。");

    let candidates: string[] = [];
    let nodes: NodeRecord[] = [];
    try {
      const result = await loadBootstrap();
      candidates = result.apiBaseUrls;
      nodes = result.nodes;
      const fetchedAt = nowIso();
      setCache((current) => ({
        ...current,
        bootstrap: {
          ...current.bootstrap,
          fetchedAt,
          apiBaseUrls: result.apiBaseUrls,
          ...(result.version !== undefined
            ? { nodesVersion: result.version }
            : {}),
          nodes: result.nodes,
        },
        nodes: nodesSection(current, result.nodes),
      }));
      appendLog(
        `bootstrap 已提供 API=${result.apiBaseUrls.join(", ")}，线路=${result.nodes.length} 条。`,
      );
    } catch (error) {
      candidates = atStart.bootstrap.apiBaseUrls;
      nodes = listOf(atStart.bootstrap.nodes);
      appendLog(`bootstrap 暂不可用，使用本地缓存 API：${errorText(error)}`);
    }

    if (nodes.length > 0 && listOf(atStart.nodes.items).length === 0) {
      const list = nodes;
      setCache((current) => ({
        ...current,
        nodes: nodesSection(current, list),
      }));
    }

    try {
      const baseUrl = await selectApiBaseUrl(candidates);
      setApiBaseUrl(baseUrl);
      appendLog(`API 已选择：${baseUrl}`);
      await checkForUpdate(baseUrl);
      if (atStart.auth.mode === "user" && atStart.auth.userId) {
        await refreshUser(baseUrl, atStart.auth.userId);
      }
    } catch (error) {
      appendLog(`API 初始化失败：${errorText(error)}`);
    }

    try {
      const status = await coreStatus();
      const running = status.running === true;
      setConnectionStatus(running ? "connected" : "idle");
      if (running)
        appendLog(`检测到 sing-box 正在运行，pid=${status.pid ?? "unknown"}。`);
    } catch (error) {
      appendLog(`读取核心状态失败：${errorText(error)}`);
    }
  };

  const refreshNodeList = () => {
    const nodes = listOf(cache.bootstrap.nodes);
    if (nodes.length === 0) {
      appendLog("OSS bootstrap 没有缓存线路。");
      return;
    }
    setCache((current) => ({
      ...current,
      nodes: nodesSection(current, nodes),
    }));
    appendLog(`节点列表已刷新：${nodes.length} 条。`);
  };

  const submitAuth = async () => {
    if (!apiBaseUrl) {
      appendLog("API 尚未就绪，不能登录。");
      return;
    }
    const email = emailInput.trim();
    if (!email || !passwordInput) {
      appendLog("请输入邮箱和密码。");
      return;
    }
    const tab = authTab;
    setBusy(true);
    try {
      if (tab === "login") {
        const answer = await loginAccount(apiBaseUrl, {
          email,
          password: passwordInput,
        });
        const user = answer?.user;
        const session = answer?.session;
        if (!isObject(user) || !isObject(session)) {
          throw new Error("Login response holds no user or session.");
        }
        const syncedAt = nowIso();
        setCache((current) => ({
          ...current,
          auth: {
            ...current.auth,
            mode: "user",
            userId: user.id ?? "",
            sessionId: session.id ?? "",
            token: session.id ?? "",
            email: user.email ?? "",
          },
          user: {
            inviteCode: user.inviteCode ?? "",
            subscriptionExpiresAt: user.subscriptionExpiresAt ?? "",
            lastSyncedAt: syncedAt,
          },
        }));
        appendLog(`登录成功：${user.email ?? ""}`);
      } else {
        const answer = await registerAccount(apiBaseUrl, {
          email,
          password: passwordInput,
          inviteCode: inviteCodeInput.trim(),
          deviceFingerprint: getDeviceFingerprint(),
        });
        setAuthTab("login");
        appendLog(`注册成功：${answer?.email ?? ""}，请登录。`);
      }
    } catch (error) {
      appendLog(
        `${tab === "login" ? "登录" : "注册"}失败：${errorText(error)}`,
      );
    } finally {
      setBusy(false);
    }
  };

  const selectNode = (node: NodeRecord) => {
    setCache((current) => ({
      ...current,
      nodes: { ...current.nodes, selectedNodeId: node.id },
    }));
    appendLog(`已选择节点：${node.name}`);
  };

  const logout = () => {
    setCache((current) => clearSession(current));
    appendLog("已退出登录。");
  };

  const flow: ConnectionContext = {
    cache,
    setCache,
    apiBaseUrl,
    selectedNode,
    setBusy,
    setConnectionStatus,
    appendLog,
  };

  useEffect(() => {
    saveCache(cache);
  }, [cache]);

  useEffect(() => {
    void refreshService();
    // The start sequence runs once at mount; the button runs it again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    setApiLogSink(appendLog);
    return () => setApiLogSink(() => {});
  }, [appendLog]);

  return (
    <main className="app">
      <aside className="sidebar">
        <div className="brand">
          <div className="brandIcon">
            <Shield size={22} />
          </div>
          <div>
            <h1>Brenvik VPN</h1>
            <p>Windows {APP_VERSION}</p>
          </div>
        </div>
        <AccountPanel
          auth={cache.auth}
          user={cache.user}
          onLogout={logout}
          form={{
            tab: authTab,
            onTab: setAuthTab,
            email: emailInput,
            onEmail: setEmailInput,
            password: passwordInput,
            onPassword: setPasswordInput,
            inviteCode: inviteCodeInput,
            onInviteCode: setInviteCodeInput,
            busy,
            onSubmit: () => void submitAuth(),
          }}
        />
        <ServicePanel
          apiBaseUrl={apiBaseUrl}
          updateNotice={updateNotice}
          busy={busy}
          onRefresh={() => void refreshService()}
        />
      </aside>

      <section className="content">
        <HeaderCard
          selectedNode={selectedNode}
          connectionStatus={connectionStatus}
          isConnected={isConnected}
          statusLabel={statusLabel}
          busy={busy}
          onConnectButton={() =>
            void (isConnected ? disconnect(flow) : connect(flow))
          }
        />
        <div className="mainGrid">
          <NodeListPanel
            items={items}
            selectedId={selectedNode?.id}
            refreshDisabled={busy || !apiBaseUrl}
            onRefresh={refreshNodeList}
            onSelect={selectNode}
          />
          <RunLogPanel logs={logs} />
        </div>
      </section>
    </main>
  );
}

export default App;
