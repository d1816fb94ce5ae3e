import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREFERENCES_KEY } from "@halvane/app";
import { CLOSING_DEADLINE_MS, closeMainWindow, desktopHost } from "../../src/main/host";
import { scriptedHost } from "../support/shell-bridge";

// The desktop host over a scripted shell: what the window does when it closes.

const stops: (() => void)[] = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.useRealTimers();
  localStorage.clear();
  delete window.__HALVANE_SHELL__;
});

const closeAction = (action: "tray" | "quit") => localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ closeAction: action }));

describe("closing the main window", () => {
  it("that quits waits for the page's last work before it quits", async () => {
    closeAction("quit");
    const shell = scriptedHost({ quit: () => null });
    let finish!: () => void;
    stops.push(desktopHost().onClosing!(() => new Promise<void>((r) => (finish = r))));
    const closed = closeMainWindow();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shell.commands()).toEqual([]);
    finish();
    await closed;
    expect(shell.commands()).toEqual(["quit"]);
  });

  it("that quits waits no longer than its deadline, and for a failed handler not at all", async () => {
    closeAction("quit");
    const shell = scriptedHost({ quit: () => null });
    const host = desktopHost();
    stops.push(host.onClosing!(() => new Promise<void>(() => {})));
    stops.push(host.onClosing!(() => Promise.reject(new Error("offline"))));
    const closed = closeMainWindow();
    await vi.advanceTimersByTimeAsync(CLOSING_DEADLINE_MS - 1);
    expect(shell.commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await closed;
    expect(shell.commands()).toEqual(["quit"]);
  });

  it("to the tray hides at once: the page goes on", async () => {
    closeAction("tray");
    const shell = scriptedHost({ "plugin:window|hide": () => null });
    stops.push(desktopHost().onClosing!(() => new Promise<void>(() => {})));
    await closeMainWindow();
    expect(shell.commands()).toEqual(["plugin:window|hide"]);
  });
});
