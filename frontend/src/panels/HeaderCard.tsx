import { CircleAlert, CircleCheck, CirclePower } from "lucide-react";
import type { NodeRecord } from "../bootstrap";
import type { ConnectionStatus } from "../connection";

interface HeaderCardProps {
  selectedNode: NodeRecord | undefined;
  connectionStatus: ConnectionStatus;
  isConnected: boolean;
  statusLabel: string;
  busy: boolean;
  /** Runs disconnect while connected, connect in every other state. */
  onConnectButton: () => void;
}

/** The content's header card: the current node, the connect button and the status badge. */
export function HeaderCard({
  selectedNode,
  connectionStatus,
  isConnected,
  statusLabel,
  busy,
  onConnectButton,
}: HeaderCardProps) {
  return (
    <div className="hero">
      <div>
        <p className="eyebrow">当前线路</p>
        <h2>
          {selectedNode
            ? `${selectedNode.region} · ${selectedNode.name}`
            : "等待节点"}
        </h2>
        <p>
          {selectedNode
            ? `${selectedNode.host}:${selectedNode.port}`
            : "请先刷新节点列表"}
        </p>
      </div>
      <button
        type="button"
        className={isConnected ? "connectButton connected" : "connectButton"}
        disabled={busy}
        onClick={onConnectButton}
      >
        <CirclePower size={36} />
        <span>{busy ? "处理中" : isConnected ? "断开" : "连接"}</span>
      </button>
      <div className={`statusBadge ${connectionStatus}`}>
        {isConnected ? <CircleCheck size={18} /> : <CircleAlert size={18} />}
        <span>{statusLabel}</span>
      </div>
    </div>
  );
}
