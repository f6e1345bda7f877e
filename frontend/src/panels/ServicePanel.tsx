import { CircleAlert, Cloud, RefreshCcw } from "lucide-react";

interface ServicePanelProps {
  apiBaseUrl: string;
  /** The new-version notice; empty means none. */
  updateNotice: string;
  busy: boolean;
  onRefresh: () => void;
}

/** The sidebar's service panel: the chosen API, the version notice and the refresh button. */
export function ServicePanel({
  apiBaseUrl,
  updateNotice,
  busy,
  onRefresh,
}: ServicePanelProps) {
  return (
    <section className="panel">
      <div className="panelTitle">
        <Cloud size={18} />
        <span>服务</span>
      </div>
      <p className="muted">{apiBaseUrl || "API 未连接"}</p>
      {updateNotice && (
        <p className="notice">
          <CircleAlert size={15} />
          {updateNotice}
        </p>
      )}
      <button
        type="button"
        className="ghostButton"
        disabled={busy}
        onClick={onRefresh}
      >
        <RefreshCcw size={16} />
        刷新服务
      </button>
    </section>
  );
}
