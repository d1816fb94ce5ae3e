import type { ReactNode } from "react";
import { useApp, useRemote } from "../../page/context";
import { connectionText } from "../../lib/connection";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";

/** The floating notice over the panel while the connection to the recorder is not open. */
export function ConnectionNotice() {
  const connection = useApp((s) => s.connection);
  // A browser driving a PC reaches it through the cloud, and the notice names the PC.
  const remote = useRemote();
  const text = connectionText(connection, remote?.current.name ?? null);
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
