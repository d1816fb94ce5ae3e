import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecorderStatus } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { TrayMirror } from "@halvane/app/components/tray/TrayMirror";
import { Sidebar } from "@halvane/app/components/shell/Sidebar";
import { webHost, type Host } from "@halvane/app/host/host";
import { CachedGameCatalog, type CatalogGame, type GameCatalog } from "@halvane/app/lib/game-catalog";
import type { TrayAction } from "@halvane/app/host/tray-actions";
import type { RecorderTray } from "@halvane/app/lib/tray";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { reactRoot } from "../support/react-root";
import { clip, libraryClient, PC_SETTINGS, STATUS, type ScriptedClient } from "../support/scripted-client";

// The main window's half of the tray, as the shell receives it: the model sent through the host's
// tray from the store's state and the page's game catalog.

const dom = reactRoot(() => {
  window.location.hash = "";
});
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const CS2: CatalogGame = {
  id: "cs2",
  name: "Counter-Strike 2",
  icon: {
    files: [
      { size: 16, format: "png", url: "https://cloud.test/i/16.png" },
      { size: 32, format: "png", url: "https://cloud.test/i/32.png" },
      { size: 64, format: "png", url: "https://cloud.test/i/64.png" },
    ],
  },
};
const catalog: GameCatalog = {
  game: async (id) => (id === "cs2" ? CS2 : null),
  search: async () => [],
  byProcess: async () => null,
};

async function mirror(status: RecorderStatus, clips: unknown[], setup: (client: ScriptedClient) => void = () => {}) {
  const shown: RecorderTray[] = [];
  const actions = { handler: null as ((action: TrayAction) => void) | null, folders: [] as string[] };
  const host: Host = {
    ...webHost,
    kind: "desktop",
    frame: { type: "native" },
    openFolder: async (path: string) => void actions.folders.push(path),
    tray: {
      show: async (m) => void shown.push(m as RecorderTray),
      onAction: (handler) => {
        actions.handler = handler;
        return () => {
          if (actions.handler === handler) actions.handler = null;
        };
      },
    },
  };
  const client = libraryClient([], clips).on("getStatus", { type: "status", status });
  setup(client);
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host, cloud: null });
  store.start();
  client.setConnection({ type: "open" });
  await act(async () => {
    dom.root.render(
      <AppProvider value={{ store, host, speedTest: null, remote: null, games: new CachedGameCatalog(catalog), derivatives: null }}>
        <TrayMirror />
        <Sidebar />
      </AppProvider>,
    );
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
  });
  return Object.assign(shown, { actions, client });
}

const buffering = (game: { id: string; name: string } | null): RecorderStatus => ({
  ...STATUS,
  state: { type: "buffering", sessionId: "s1", game, window: 60_000_000 },
});

describe("the tray mirror", () => {
  it("hands the flyout the running game's catalog icon, the file sharp in 14 px at density 2", async () => {
    const shown = await mirror(buffering({ id: "cs2", name: "Counter-Strike 2" }), []);
    const last = shown.at(-1)!;
    expect(last.header.title).toBe("Counter-Strike 2");
    expect(last.header.game).toEqual({ name: "Counter-Strike 2", icon: "https://cloud.test/i/32.png" });
  });

  it.each([
    ["a game the catalog doesn't know", buffering({ id: "unknown", name: "Unknown Game" }), { name: "Unknown Game", icon: null }],
    ["the desktop", buffering(null), null],
  ])("has no icon for %s", async (_, status, game) => {
    const shown = await mirror(status, []);
    expect(shown.at(-1)!.header.game).toEqual(game);
  });

  it("counts new clips as the Inbox does: a clip in the trash is not new", async () => {
    const clips = [clip("a"), clip("b", { deletedAt: 5000 }), clip("c", { reviewed: true })];
    const shown = await mirror(STATUS, clips);
    const inbox = [...dom.container.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Inbox"));
    expect(inbox?.textContent).toBe("Inbox1");
    expect(shown.at(-1)!.inbox.detail).toBe("1 new");
  });

  const ok = { type: "ok" };
  const recording: RecorderStatus = { ...STATUS, state: { type: "recording", sessionId: "s1", game: null, elapsed: 5_000_000, startedAt: 0 } as never };
  const paused: RecorderStatus = { ...STATUS, state: { type: "paused", reason: { type: "user" } } as never };
  const box = (receiving: "open" | "paused"): RecorderStatus => ({ ...STATUS, state: { type: "storageBox", receiving } as never });
  it.each([
    ["save", buffering(null), ["saveReplay"], null],
    ["bookmark", buffering(null), ["bookmark"], null],
    ["session", buffering(null), ["startSession"], null],
    ["session", recording, ["stopSession"], null],
    ["pause", buffering(null), ["pauseBuffer"], null],
    ["pause", paused, ["resumeBuffer"], null],
    ["pauseReceiving", box("open"), ["pauseReceiving"], null],
    ["pauseReceiving", box("paused"), ["resumeReceiving"], null],
    ["pauseReceiving", buffering(null), [], null],
    ["inbox", STATUS, [], "#/inbox"],
    ["sync", STATUS, [], "settings=storage"],
    ["settings", STATUS, [], "settings=capture"],
    ["pair", STATUS, [], "settings=pcs"],
    ["fix", { ...STATUS, state: { type: "blocked", problem: { type: "noHardwareEncoder" } } as never }, [], "settings=diagnostics"],
    ["fix", { ...STATUS, state: { type: "blocked", problem: { type: "gameRestartNeeded", game: { id: "cs2", name: "Counter-Strike 2" } } } as never }, [], null],
  ] as const)("performs %s in the main window (%#)", async (action, status, commands, hash) => {
    const shown = await mirror(status, [], (c) => {
      for (const type of ["saveReplay", "bookmark", "startSession", "stopSession", "pauseBuffer", "resumeBuffer", "pauseReceiving", "resumeReceiving"] as const)
        c.on(type, type === "saveReplay" ? { type: "clip", clip: clip("c1") } : ok);
    });
    const before = shown.client.sent.length;
    await act(async () => {
      shown.actions.handler!(action);
      for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
    });
    const sent = shown.client.sent.slice(before).map((c) => c.type).filter((t) => !t.startsWith("get") && !t.startsWith("list"));
    expect(sent).toEqual(commands);
    if (action === "save") expect(shown.client.sent.find((c) => c.type === "saveReplay")?.seconds).toBe(30);
    // A problem that no settings section fixes opens none.
    if (hash) expect(window.location.hash).toContain(hash);
    else expect(window.location.hash).not.toContain("settings=");
  });

  it("opens this PC's library folder, and nothing without one", async () => {
    const shown = await mirror(STATUS, []);
    await act(async () => shown.actions.handler!("openFolder"));
    expect(shown.actions.folders).toEqual([PC_SETTINGS.disk.libraryDir]);

    const bare = await mirror(STATUS, [], (c) => c.on("getPcSettings", { type: "pcSettings", settings: { ...PC_SETTINGS, disk: { libraryDir: null } } }));
    await act(async () => bare.actions.handler!("openFolder"));
    expect(bare.actions.folders).toEqual([]);
  });
});
