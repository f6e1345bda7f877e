import { LogOut, UserRound } from "lucide-react";
import type { ClientCache } from "../cache";

export type AuthTab = "login" | "register";

export interface AuthFormProps {
  tab: AuthTab;
  onTab: (tab: AuthTab) => void;
  email: string;
  onEmail: (text: string) => void;
  password: string;
  onPassword: (text: string) => void;
  inviteCode: string;
  onInviteCode: (text: string) => void;
  busy: boolean;
  onSubmit: () => void;
}

/** The guest's form: the login and register tabs, the fields of the tab and its submit button. */
function AuthForm(props: AuthFormProps) {
  const { tab, onTab, busy, onSubmit } = props;
  return (
    <div className="authForm">
      <div className="tabs">
        <button
          type="button"
          className={tab === "login" ? "active" : undefined}
          onClick={() => onTab("login")}
        >
          登录
        </button>
        <button
          type="button"
          className={tab === "register" ? "active" : undefined}
          onClick={() => onTab("register")}
        >
          注册
        </button>
      </div>
      <input
        type="text"
        autoComplete="email"
        placeholder="邮箱"
        value={props.email}
        onChange={(event) => props.onEmail(event.target.value)}
      />
      <input
        type="password"
        autoComplete={tab === "login" ? "current-password" : "new-password"}
        placeholder="密码"
        value={props.password}
        onChange={(event) => props.onPassword(event.target.value)}
      />
      {tab === "register" && (
        <input
          type="text"
          placeholder="邀请码，可留空"
          value={props.inviteCode}
          onChange={(event) => props.onInviteCode(event.target.value)}
        />
      )}
      <button
        type="button"
        className="primaryButton"
        disabled={busy}
        onClick={onSubmit}
      >
        {tab === "login" ? "登录" : "注册"}
      </button>
    </div>
  );
}

export interface AccountPanelProps {
  auth: ClientCache["auth"];
  user: ClientCache["user"];
  onLogout: () => void;
  form: AuthFormProps;
}

/** The sidebar's account panel: the account while logged in, else the guest's form. */
export function AccountPanel({
  auth,
  user,
  onLogout,
  form,
}: AccountPanelProps) {
  const isUser = auth.mode === "user";
  return (
    <section className="panel authPanel">
      <div className="panelTitle">
        <UserRound size={18} />
        <span>{isUser ? "账号" : "游客模式"}</span>
      </div>
      {isUser ? (
        <div className="accountBox">
          <strong>{auth.email}</strong>
          <span>到期：{user.subscriptionExpiresAt || "未开通"}</span>
          <button type="button" className="ghostButton" onClick={onLogout}>
            <LogOut size={16} />
            退出
          </button>
        </div>
      ) : (
        <AuthForm {...form} />
      )}
    </section>
  );
}
