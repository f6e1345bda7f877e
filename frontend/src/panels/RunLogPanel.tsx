/** The run log: one row per stored line, newest at the top. */
export function RunLogPanel({ logs }: { logs: string[] }) {
  return (
    <section className="panel logPanel">
      <div className="panelTitle">
        <span>运行日志</span>
      </div>
      <div className="logs">
        {logs.length === 0 ? (
          <p className="empty">暂无日志。</p>
        ) : (
          logs.map((line, index) => <p key={index}>{line}</p>)
        )}
      </div>
    </section>
  );
}
