import type { ReactNode } from "react";
import { useApp } from "../../page/context";
import { connectionText } from "../../lib/connection";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";

export function ConnectionNotice() {
  const connection = useApp((s) => s.connection);
  const text = connectionText(connection);
  return text ? (
    <div className="connection-notice" role="status">
      {text}
    </div>
  ) : null;
}

/** The main frame: top bar, sidebar and the panel with the connection notice. */
export function Shell({ children }: { children?: ReactNode }) {
  return (
    <div className="app-frame">
      <TopBar />
      <div className="app-body">
        <Sidebar />
        <main className="panel">
          <ConnectionNotice />
          {children}
        </main>
      </div>
    </div>
  );
}

/** The full-window frame: the top bar over one full-width panel. */
export function Bare({ bar = true, children }: { bar?: boolean; children?: ReactNode }) {
  return (
    <div className="app-frame">
      {bar ? <TopBar /> : null}
      <main className="panel panel-full">
        <ConnectionNotice />
        {children}
      </main>
    </div>
  );
}
