import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { PcSettings, RecorderStatus } from "@halvane/protocol";
import { RecorderControl } from "@halvane/app/components/RecorderControl";
import { saveAction, type SaveAction } from "@halvane/app/lib/recorder";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import { CachedGameCatalog } from "@halvane/app/lib/game-catalog";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { libraryClient, PC_SETTINGS, STATUS } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot();

const settings = PC_SETTINGS as unknown as PcSettings;
const action = (state: unknown) => saveAction({ ...STATUS, state } as RecorderStatus, settings, 30);

function render(save: SaveAction, handlers: Partial<Record<"onSave" | "onStop" | "onRecord" | "onSettings", () => void>> = {}) {
  act(() =>
    dom.root.render(
      <RecorderControl platform="windows" save={save} onSave={handlers.onSave ?? (() => {})} onStop={handlers.onStop ?? (() => {})} onRecord={handlers.onRecord ?? (() => {})} onSettings={handlers.onSettings ?? (() => {})} />,
    ),
  );
  return dom.container.querySelector("button")!;
}

const shownLabel = (button: HTMLElement) => button.querySelector(".recorder-save-label > [data-text]")!.getAttribute("data-text");

describe("RecorderControl", () => {
  it("counts up while the buffer fills and keeps the final label's width", () => {
    const button = render(action({ type: "buffering", sessionId: "s", game: null, window: 12_600_000 }));
    expect(shownLabel(button)).toBe("Save 12s");
    expect(button.querySelector(".sizer")!.textContent).toBe("Save 30s");
    expect(button.title).toBe("The buffer is filling: 12 of 30 s so far · Alt F10");
    // The name starts with the words the stylesheet draws.
    expect(button.getAttribute("aria-label")).toBe("Save 12s · Save last 30s (Alt F10)");
    const full = render(action({ type: "buffering", sessionId: "s", game: null, window: 45_000_000 }));
    expect(shownLabel(full)).toBe("Save 30s");
    expect(full.title).toBe("Save the last 30 seconds · Alt F10");
  });

  it("saves from the elapsed time while recording and asks before stopping", () => {
    const onStop = vi.fn();
    const timer = render(action({ type: "recording", sessionId: "s", game: null, elapsed: 10_000_000 }), { onStop });
    expect(timer.getAttribute("aria-label")).toBe("Recording 0:10, stop recording");
    expect(timer.title).toBe("Recording the screen · click to stop");
    expect(shownLabel(dom.container.querySelectorAll("button")[1]!)).toBe("Save 10s");
    act(() => timer.click());
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Stop recording?");
    expect(dialog.textContent).toContain("The session ends at 0:10 and stays in Sessions.");
    const stop = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Stop recording")!;
    act(() => stop.click());
    expect(onStop).toHaveBeenCalledWith({ type: "connected" });
  });

  it.each([
    [{ type: "blocked", problem: { type: "diskFull", needed: 1 } }, "Saving paused: Drive /data is full. Free space", "storage"],
    [{ type: "blocked", problem: { type: "captureLost", detail: "monitor gone" } }, "Can't record: monitor gone. Fix", "diagnostics"],
  ])("a problem %j reads %j and opens %s", (state, name, section) => {
    const onSettings = vi.fn();
    const button = render(action(state), { onSettings });
    expect(button.getAttribute("aria-label")).toBe(name);
    act(() => button.click());
    expect(onSettings).toHaveBeenCalledWith(section);
  });

  it("names a game that must restart in the problem's tooltip", () => {
    const button = render(action({ type: "blocked", problem: { type: "gameRestartNeeded", game: { id: "cs2", name: "Counter-Strike 2" } } }));
    expect(button.title).toBe("Restart Counter-Strike 2 · Game events start after Counter-Strike 2 restarts");
    expect(button.getAttribute("aria-label")).toBe("Can't record: Game events start after Counter-Strike 2 restarts");
  });

  it("offers Record screen with the hotkey and the note in the tooltip", () => {
    const onRecord = vi.fn();
    const button = render(action({ type: "paused", reason: { type: "away" } }), { onRecord });
    expect(button.getAttribute("aria-label")).toBe("Record screen (Alt F9)");
    expect(button.title).toBe("The desktop buffer waits while the PC is locked · Record your screen as a full session · Alt F9");
    act(() => button.click());
    expect(onRecord).toHaveBeenCalled();
  });

  it("does nothing while unavailable", () => {
    const onSave = vi.fn();
    const button = render(action({ type: "paused", reason: { type: "user" } }), { onSave });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.title).toBe("The buffer is paused · resume it from the command palette");
    act(() => button.click());
    expect(onSave).not.toHaveBeenCalled();
  });
});

describe("the save button's icon", () => {
  const icon = { files: [{ size: 64, format: "png", url: "https://cloud.test/games/cs2/icon-64.png" }] };
  const games = new CachedGameCatalog({ game: async (id) => (id === "cs2" ? { id, name: "Counter-Strike 2", icon } : null), search: async () => [], byProcess: async () => null });
  const inApp = async (save: SaveAction) => {
    const store = new AppStore({ client: libraryClient(), preferences: memoryPreferenceStorage(), host: webHost });
    await act(async () =>
      dom.root.render(
        <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games, derivatives: null }}>
          <RecorderControl platform="windows" save={save} onSave={() => {}} onStop={() => {}} onRecord={() => {}} onSettings={() => {}} />
        </AppProvider>,
      ),
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    return dom.container.querySelector("button")!;
  };

  it("is the running game's own icon from the catalog", async () => {
    const button = await inApp(action({ type: "buffering", sessionId: "s", game: { id: "cs2", name: "Counter-Strike 2" }, window: 45_000_000 }));
    expect(button.querySelector("img")?.getAttribute("src")).toBe("https://cloud.test/games/cs2/icon-64.png");
  });

  it("is a monitor for the desktop's buffer, and none while nothing can be saved", async () => {
    const desktop = await inApp(action({ type: "buffering", sessionId: "s", game: null, window: 45_000_000 }));
    expect(desktop.querySelector("img")).toBeNull();
    expect(desktop.querySelector("svg")).not.toBeNull();
    const waiting = await inApp(saveAction(null, settings, 30));
    expect(waiting.querySelector("img, svg")).toBeNull();
  });
});
