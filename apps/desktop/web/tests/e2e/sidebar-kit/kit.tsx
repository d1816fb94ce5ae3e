import { useState } from "react";
import { createRoot } from "react-dom/client";
import { PcRenameField } from "@halvane/app/components/cloud/PcRenameField";
import type { PcView } from "@halvane/app/lib/account/pcs";
import { AppProvider, type AppContextValue } from "@halvane/app/page/context";
import "@halvane/app/ui/theme.css";
import "@halvane/app/components/shell/chrome.css";

// Parts of the sidebar as Chromium draws and runs them: a PC's name field, over a store that only
// records the renames asked of it (the button that opens it is where focus goes back to), and the
// count lanes of a PC with room and of one short of it.

const seen = { renamed: [] as [string, string][], opened: 0 };
(window as unknown as { seen: typeof seen }).seen = seen;
const store = { cloud: { renameDevice: async (id: string, name: string) => void seen.renamed.push([id, name]) } };
const pc = { id: "den", name: "Den PC" } as PcView;

function Row() {
  const [editing, setEditing] = useState(false);
  return editing ? (
    <PcRenameField pc={pc} className="field" onEnd={() => setEditing(false)} returnFocus={() => document.getElementById("rename")} />
  ) : (
    <button
      id="rename"
      type="button"
      onClick={() => {
        seen.opened += 1;
        setEditing(true);
      }}
    >
      Rename
    </button>
  );
}

createRoot(document.getElementById("root")!).render(
  <AppProvider value={{ store, host: null, speedTest: null, remote: null, games: null, derivatives: null } as unknown as AppContextValue}>
    <Row />
    <nav className="sidebar">
      <span id="room" className="side-count" data-text="120 GB" />
      <span id="low" className="side-count" data-low data-text="9.5 GB" />
    </nav>
  </AppProvider>,
);
