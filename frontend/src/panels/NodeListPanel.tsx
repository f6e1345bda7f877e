import { RefreshCcw } from "lucide-react";
import type { NodeRecord } from "../bootstrap";

interface NodeListPanelProps {
  items: NodeRecord[];
  /** The id of the node the header card shows, or none. */
  selectedId: string | undefined;
  refreshDisabled: boolean;
  onRefresh: () => void;
  onSelect: (node: NodeRecord) => void;
}

/** The node list: one row per node, in list order, with its latency; the refresh button. */
export function NodeListPanel({
  items,
  selectedId,
  refreshDisabled,
  onRefresh,
  onSelect,
}: NodeListPanelProps) {
  return (
    <section className="panel nodesPanel">
      <div className="panelTitle">
        <span>节点列表</span>
        <button
          type="button"
          className="iconButton"
          aria-label="刷新节点列表"
          disabled={refreshDisabled}
          onClick={onRefresh}
        >
          <RefreshCcw size={16} />
        </button>
      </div>
      <div className="nodeList">
        {items.length === 0 ? (
          <p className="empty">暂无节点，点击刷新服务重试。</p>
        ) : (
          items.map((node, index) => (
            <button
              type="button"
              key={index}
              className={
                node.id === selectedId ? "nodeItem selected" : "nodeItem"
              }
              onClick={() => onSelect(node)}
            >
              <span>
                <strong>{node.name}</strong>
                <em>{node.region}</em>
              </span>
              <span className="latency">
                {node.measuredLatencyMs ?? node.latencyMs ?? "--"} ms
              </span>
            </button>
          ))
        )}
      </div>
    </section>
  );
}
