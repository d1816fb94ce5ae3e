import { act } from "react";
import { vi } from "vitest";
import type { SpeedTest } from "@halvane/protocol";
import { App } from "@halvane/app/App/App";
import type { RemoteDevices } from "@halvane/app/page/context";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { FakeCloud, fakeEvents } from "./fake-cloud";
import { reactRoot } from "./react-root";
import { libraryClient, PC_SETTINGS, type ScriptedClient } from "./scripted-client";

// The whole application mounted over a fake cloud and a scripted recorder, with fake timers, and
// the ways a view test looks at it and acts on it.

/** Closed layers leave their exit ghosts behind while the clock is fake. */
export const clearGhosts = () => document.querySelectorAll("[data-closing]").forEach((n) => n.remove());

export const SETTINGS = { ...PC_SETTINGS, capture: { quality: "balanced", codec: "h264", height: 1080, fps: 60, buffer: 120_000_000 }, disk: { libraryDir: "/data/library", keepSessionsDays: 7 } };
export const desktop = (over: Partial<Host> = {}): Host => ({ ...webHost, kind: "desktop", frame: { type: "native" }, peers: null, openSignIn: () => new Promise(() => {}), ...over });

export interface Mount {
  cloud?: FakeCloud | null;
  host?: Host;
  client?: ScriptedClient;
  speedTest?: SpeedTest | null;
  prefs?: Record<string, unknown>;
  /** A browser driving a PC through the cloud: the account's PCs. */
  remote?: RemoteDevices | null;
}

/** Lets every pending reply and render run (promise chains a few steps deep). */
export const settle = async () => {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
};
export const flush = () => act(settle);
export const text = () => {
  clearGhosts();
  return document.body.textContent ?? "";
};
/** A button by its label (its text without a key hint) or its accessible name. */
const labelOf = (b: Element) => [...b.childNodes].filter((n) => !(n instanceof Element && n.classList.contains("hint"))).map((n) => n.textContent).join("");
export const button = (name: string, root: ParentNode = document) =>
  [...root.querySelectorAll("button")].find((b) => !b.closest("[data-closing]") && (labelOf(b) === name || b.getAttribute("aria-label") === name));
export const click = (name: string, root?: ParentNode) =>
  act(async () => {
    const b = button(name, root);
    if (!b) throw new Error(`no button ${name}`);
    b.click();
    await settle();
  });
export const type = (input: HTMLInputElement, value: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
export const key = (target: Element, k: string, options: KeyboardEventInit = {}) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...options }));
    await settle();
  });

/** A React root for the file's tests; `mount` renders the application at a fragment in it. */
export function appViews() {
  const dom = reactRoot(() => {
    window.location.hash = "";
    clearGhosts();
  });
  async function mount(hash: string, { cloud = new FakeCloud(), host = desktop(), client = libraryClient(), speedTest = null, prefs = {}, remote = null }: Mount = {}) {
    // A test's own diagnostics stay; otherwise the recorder reports itself as "here".
    if (!client.answers("getDiagnostics")) client.on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here" } });
    client
      .on("getPcSettings", { type: "pcSettings", settings: SETTINGS })
      .on("updateAccountSettings", (c) => ({ type: "accountSettings", settings: c.settings }))
      .on("updatePcSettings", (c) => ({ type: "pcSettings", settings: c.settings }));
    clearGhosts();
    window.location.hash = hash;
    const events = fakeEvents();
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true, ...prefs }), host, cloud, cloudEvents: events.source });
    await act(async () => dom.root.render(<App client={client} host={host} store={store} speedTest={speedTest} remote={remote} />));
    await act(async () => {
      client.setConnection({ type: "open" });
      await settle();
    });
    return { store, client, cloud: cloud!, events };
  }
  return { dom, mount };
}
