import { useState } from "react";
import { createRoot } from "react-dom/client";
import { App } from "@halvane/app/App/App";
import { PcRenameField } from "@halvane/app/components/cloud/PcRenameField";
import { webHost, type Host } from "@halvane/app/host/host";
import type { PcView } from "@halvane/app/lib/account/pcs";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppProvider, type AppContextValue } from "@halvane/app/page/context";
import { AppStore } from "@halvane/app/state/store";
import { FakeCloud, fakeEvents } from "../../support/fake-cloud";
import { libraryClient } from "../../support/scripted-client";
import "@halvane/app/ui/theme.css";
import "@halvane/app/components/shell/chrome.css";

// Parts of the sidebar as Chromium draws and runs them: a PC's name field, over a store that only
// records the renames asked of it (the button that opens it is where focus goes back to), and the
// count lanes of a PC with room and of one short of it. At "?shell" instead: the whole window of
// the desktop application over a scripted recorder and an account of three PCs, for the walks a
// keyboard takes through the sidebar.

const seen = { renamed: [] as [string, string][], opened: 0 };
(window as unknown as { seen: typeof seen }).seen = seen; // cast: a global this test or its kit puts on the page
const renameOnlyStore = { cloud: { renameDevice: async (id: string, name: string) => void seen.renamed.push([id, name]) } };
const pc = { id: "den", name: "Den PC" } as PcView; // cast: only the part of it this kit's page uses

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

/** This PC, an offline recorder and a storage box of the account; renames are kept in `seen`. */
function shell() {
  const client = libraryClient()
    .on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here" } })
    .on("listVolumes", { type: "volumes", volumes: [] })
    .on("listInstalledGames", { type: "installedGames", games: [], scanning: false })
    .on("listTransfers", { type: "transfers", transfers: [] })
    .on("getCorvaneLink", { type: "corvaneLink", link: null });
  const cloud = new FakeCloud()
    .on("listDevices", [
      { id: "here", name: "Gaming PC", role: "recorder", online: true },
      { id: "lap", name: "Laptop", role: "recorder", online: false, lastSeen: 1 },
      { id: "box", name: "Basement", role: "storageBox", online: true },
    ])
    .on("getDeviceDiagnostics", { status: null })
    .on("renameDevice", (id: unknown, name: unknown) => {
      seen.renamed.push([String(id), String(name)]);
      return { id, name };
    });
  const host: Host = { ...webHost, kind: "desktop", frame: { type: "native" }, peers: null, openSignIn: () => new Promise(() => {}) };
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host, cloud, cloudEvents: fakeEvents().source });
  createRoot(document.getElementById("root")!).render(<App client={client} host={host} store={store} />);
  client.setConnection({ type: "open" });
}

if (location.search === "?shell") shell();
else
  createRoot(document.getElementById("root")!).render(
    <AppProvider
      // cast: only the part of the context this kit's page uses
      value={{ store: renameOnlyStore, host: null, speedTest: null, remote: null, games: null, derivatives: null } as unknown as AppContextValue}
    >
      <Row />
      <nav className="sidebar">
        <span id="room" className="side-count" data-text="120 GB" />
        <span id="low" className="side-count" data-low data-text="9.5 GB" />
      </nav>
    </AppProvider>,
  );
