import { useState } from "react";
import { createRoot } from "react-dom/client";
import { PcRenameField } from "@halvane/app/components/cloud/PcRenameField";
import type { PcView } from "@halvane/app/lib/account/pcs";
import { AppProvider, type AppContextValue } from "@halvane/app/page/context";
import "@halvane/app/ui/theme.css";

// A PC's name field as Chromium runs it, over a store that only records the renames asked of it;
// the button that opens it is where focus goes back to.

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
  </AppProvider>,
);
