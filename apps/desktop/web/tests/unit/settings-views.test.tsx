import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError } from "@halvane/protocol";
import { App } from "@halvane/app/App/App";
import { AppProvider } from "@halvane/app/page/context";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { OverlayView } from "@halvane/app/screens/Overlay";
import { AudioMeter, GainSlider } from "@halvane/app/settings/meters";
import { clip, PC_SETTINGS, ScriptedClient, STATUS } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";
import { clearGhosts } from "../support/app-views";

const dom = reactRoot(() => {
  window.location.hash = "";
});

const FULL_SETTINGS = {
  ...PC_SETTINGS,
  capture: { quality: "balanced", codec: "h264", height: 1080, fps: 60, buffer: 120_000_000, recording: { mode: "replayBuffer", betweenGames: { type: "nothing" } } },
  audio: { tracks: [{ id: "game", name: "Game", enabled: true, gain: 1, source: { type: "game" } }], pushToTalk: null },
  sounds: { enabled: true, pack: "subtle", volume: 0.4, events: { clipSaved: true, session: true, buffer: false, problem: false, exportDone: false } },
  disk: { libraryDir: "/data/library", keepSessionsDays: 7 },
};

function recorder(settings: unknown = FULL_SETTINGS) {
  return new ScriptedClient()
    .on("getStatus", { type: "status", status: STATUS })
    .on("getPcSettings", { type: "pcSettings", settings })
    .on("getAccountSettings", { type: "accountSettings", settings: { games: [] } })
    .on("listSessions", { type: "sessions", sessions: [], nextCursor: null })
    .on("listClips", { type: "clips", clips: [], nextCursor: null })
    .on("listJobs", { type: "jobs", jobs: [] })
    .on("subscribeAudioLevels", { type: "empty" })
    .on("unsubscribeAudioLevels", { type: "empty" });
}

const flush = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

async function started(client: ScriptedClient, host: Host = webHost) {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host });
  store.start();
  await act(async () => client.setConnection({ type: "open" }));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  return store;
}

function provide(store: AppStore, host: Host, children: React.ReactNode) {
  return (
    <AppProvider value={{ store, host, speedTest: null, remote: null, games: null, derivatives: null }}>
      {children}
    </AppProvider>
  );
}

describe("a refused settings change", () => {
  it("puts the old quality back and shows the recorder's message", async () => {
    const client = recorder().on("updatePcSettings", () => new OvistError("capture.fps must be within 1..=240, got 300", { type: "api", code: "badRequest" }));
    window.location.hash = "#/inbox?settings=capture";
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    await act(async () => dom.root.render(<App client={client} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    const card = (name: string) => [...document.querySelectorAll<HTMLElement>('[role="radiogroup"][aria-label="Quality"] [role="radio"]')].find((c) => c.textContent?.startsWith(name))!;
    expect(card("Balanced").getAttribute("aria-checked")).toBe("true");
    await act(async () => card("High").click());
    await flush();
    const sent = client.sent.filter((c) => c.type === "updatePcSettings");
    expect(sent).toHaveLength(1);
    expect((sent[0] as unknown as { settings: { capture: unknown } }).settings.capture).toMatchObject({ quality: "high", height: null, fps: 120, buffer: 120_000_000 });
    expect(card("Balanced").getAttribute("aria-checked")).toBe("true");
    expect(card("High").getAttribute("aria-checked")).toBe("false");
    expect(document.body.textContent).toContain("Couldn't save settings");
    expect(document.body.textContent).toContain("capture.fps must be within 1..=240, got 300");
  });
});

describe("the games page", () => {
  it("without games offers to add one where the shell has a program dialog", async () => {
    const client = recorder().on("listInstalledGames", { type: "installedGames", games: [], scanning: false });
    const pickExe = vi.fn(async () => null);
    const host: Host = { ...webHost, kind: "desktop", pickExe };
    window.location.hash = "#/inbox?settings=games";
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host });
    await act(async () => dom.root.render(<App client={client} host={host} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    expect(document.body.textContent).toContain("No games detected yet");
    expect(document.body.textContent).toContain("Start a game and it shows up here.");
    const add = [...document.querySelectorAll("button")].find((b) => b.textContent === "Add a game…")!;
    await act(async () => add.click());
    expect(pickExe).toHaveBeenCalledWith({ title: "Add a game" });
  });
});

describe("the diagnostics page", () => {
  it("names the port the recorder listens on, which another user's recorder may have moved", async () => {
    const client = recorder().on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here", status: STATUS, recentFailures: [], volumes: [], apiPort: 47821 } });
    window.location.hash = "#/inbox?settings=diagnostics";
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    await act(async () => dom.root.render(<App client={client} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    await flush();
    expect(document.body.textContent).toContain("The recorder listens on 127.0.0.1:47821");
  });
});

describe("the desktop's limits", () => {
  async function open(page: string, status: unknown, host: Host = webHost) {
    const client = new ScriptedClient()
      .on("getStatus", { type: "status", status })
      .on("getPcSettings", { type: "pcSettings", settings: FULL_SETTINGS })
      .on("getAccountSettings", { type: "accountSettings", settings: { games: [] } })
      .on("listSessions", { type: "sessions", sessions: [], nextCursor: null })
      .on("listClips", { type: "clips", clips: [], nextCursor: null })
      .on("listJobs", { type: "jobs", jobs: [] });
    window.location.hash = `#/inbox?settings=${page}`;
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host });
    await act(async () => dom.root.render(<App client={client} host={host} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
  }
  const note = () => document.querySelector('[role="note"]')?.textContent ?? null;

  it("says in one line where hotkeys can't be heard while a Wayland window has the focus", async () => {
    const cases: [unknown, RegExp | null][] = [
      [{ backend: "x11", waylandSession: true }, /only while an X11 window \(a game through Xwayland\) has the focus/],
      [{ backend: "unavailable", waylandSession: true }, /can't hear hotkeys/],
      [{ backend: "globalShortcuts", waylandSession: true }, null],
      [{ backend: "evdev", waylandSession: true }, null],
      [{ backend: "x11", waylandSession: false }, null],
      [undefined, null],
    ];
    for (const [hotkeys, expected] of cases) {
      await open("hotkeys", { ...STATUS, ...(hotkeys ? { hotkeys } : {}) });
      if (expected) expect(note()).toMatch(expected);
      else expect(note()).toBeNull();
      act(() => dom.root.render(<></>));
    }
  });

  it("turns the overlay off with the shell's reason where the desktop can't keep it above a game", async () => {
    const reason = "no X display (Xwayland) opens beside the Wayland one, and the compositor offers no layer shell";
    const host: Host = { ...webHost, kind: "desktop", overlayState: async () => ({ type: "unavailable", reason }) };
    await open("overlay", STATUS, host);
    expect(note()).toBe(`The overlay is unavailable on this desktop: ${reason}.`);
    const toggle = document.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Show the overlay"]')!;
    expect(toggle.disabled).toBe(true);
    expect(toggle.getAttribute("aria-checked")).toBe("false");

    act(() => dom.root.render(<></>));
    await open("overlay", STATUS, { ...webHost, kind: "desktop", overlayState: async () => ({ type: "available" }) });
    expect(note()).toBeNull();
    expect(document.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Show the overlay"]')!.disabled).toBe(false);
  });
});

describe("level meters", () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  const runFrame = (at: number) => {
    const due = frames;
    frames = [];
    act(() => due.forEach((run) => run(at)));
  };

  it("ten meters share one level subscription and draw on animation frames, not renders", async () => {
    const client = recorder();
    const store = await started(client);
    const ids = Array.from({ length: 10 }, (_, i) => `t${i}`);
    let renders = 0;
    function Meters() {
      renders += 1;
      return (
        <>
          {ids.map((id) => (
            <AudioMeter key={id} trackId={id} label={id} />
          ))}
        </>
      );
    }
    act(() => dom.root.render(provide(store, webHost, <Meters />)));
    await flush();
    expect(client.sentTypes().filter((t) => t === "subscribeAudioLevels")).toHaveLength(1);
    const before = renders;

    act(() => client.emit({ type: "audioLevels", tracks: [{ trackId: "t3", peakDb: -6, rmsDb: -12, clipping: false }] }));
    const now = performance.now();
    for (let i = 1; i <= 10; i += 1) runFrame(now + i * 16);
    const peak = (i: number) => Number(/scaleX\((.*)\)/.exec(dom.container.querySelectorAll<HTMLElement>(".meter-peak")[i]!.style.transform)![1]);
    expect(peak(3)).toBeCloseTo(0.9, 3);
    expect(peak(4)).toBe(0);
    expect(renders).toBe(before);

    // A report older than 250 ms no longer counts: the level falls back toward silence.
    for (let i = 11; i <= 110; i += 1) runFrame(now + i * 16);
    expect(peak(3)).toBeLessThan(0.01);

    act(() => dom.root.render(provide(store, webHost, null)));
    await flush();
    expect(client.sentTypes().filter((t) => t === "unsubscribeAudioLevels")).toHaveLength(1);
  });
});

describe("the gain slider", () => {
  let clock = 0;
  beforeEach(() => {
    clock = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
  });
  afterEach(() => vi.restoreAllMocks());

  async function slider(gain: number, onChange: (g: number) => void) {
    const store = await started(recorder());
    act(() => dom.root.render(provide(store, webHost, <GainSlider gain={gain} label="Game" onChange={onChange} />)));
    const el = dom.container.querySelector<HTMLElement>('[role="slider"]')!;
    el.getBoundingClientRect = () => ({ left: 0, width: 200, top: 0, right: 200, bottom: 10, height: 10, x: 0, y: 0, toJSON: () => ({}) });
    return el;
  }
  const key = (el: HTMLElement, k: string, shiftKey = false) =>
    act(() => {
      el.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true }));
    });
  const pointer = (el: HTMLElement, type: string, clientX: number) =>
    act(() => {
      el.dispatchEvent(new MouseEvent(type, { clientX, button: 0, bubbles: true }));
    });

  it("steps by keys and reads as percent and decibels", async () => {
    const changes: number[] = [];
    const el = await slider(1, (g) => changes.push(g));
    expect(el.getAttribute("aria-label")).toBe("Game gain");
    expect(el.getAttribute("aria-valuetext")).toBe("100%, 0 dB");
    key(el, "ArrowLeft", true);
    key(el, "Home");
    key(el, "End");
    expect(changes).toEqual([0.9, 0, 2]);
  });

  it("sends a drag at most every 100 ms and always its last value", async () => {
    const changes: number[] = [];
    const el = await slider(1, (g) => changes.push(g));
    pointer(el, "pointerdown", 50);
    expect(changes).toEqual([0.5]);
    clock += 40;
    pointer(el, "pointermove", 60);
    expect(changes).toEqual([0.5]);
    clock += 70;
    pointer(el, "pointermove", 80);
    expect(changes).toEqual([0.5, 0.8]);
    clock += 10;
    pointer(el, "pointermove", 90);
    pointer(el, "pointerup", 90);
    expect(changes).toEqual([0.5, 0.8, 0.9]);
  });
});

describe("the overlay window", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(() => vi.useRealTimers());

  async function overlay(settings: unknown, showOverlay = vi.fn<(corner: string | null) => void | Promise<void>>()) {
    const client = recorder(settings);
    const host: Host = { ...webHost, kind: "desktop", showOverlay };
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host });
    store.start();
    await act(async () => client.setConnection({ type: "open" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    act(() => dom.root.render(provide(store, host, <OverlayView />)));
    return { client, showOverlay };
  }
  const saved = (id: string) => ({ type: "clipCreated", clip: clip(id, { range: { start: 0, end: 12_000_000 } }) });
  const advance = (ms: number) =>
    act(() => {
      vi.advanceTimersByTime(ms);
    });

  it("shows a saved clip in the settings' corner for the display time, then fades for 240 ms", async () => {
    const { client, showOverlay } = await overlay({ ...FULL_SETTINGS, overlay: { enabled: true, corner: "bottomLeft" } });
    expect(document.documentElement.dataset.surface).toBe("overlay");
    act(() => client.emit(saved("a")));
    expect(dom.container.textContent).toContain("Clip saved · 0:12");
    expect(dom.container.textContent).toContain("In your Inbox · Alt+F7 to open");
    expect(showOverlay.mock.calls).toEqual([["bottomLeft"]]);

    advance(1000);
    act(() => client.emit(saved("b")));
    advance(2999);
    expect(dom.container.querySelector(".overlay-card")!.hasAttribute("data-leaving")).toBe(false);
    advance(1);
    expect(dom.container.querySelector(".overlay-card")!.hasAttribute("data-leaving")).toBe(true);
    advance(239);
    expect(dom.container.querySelector(".overlay-card")).not.toBeNull();
    advance(1);
    expect(dom.container.querySelector(".overlay-card")).toBeNull();
    expect(showOverlay.mock.calls).toEqual([["bottomLeft"], [null]]);
  });

  it("tells a saved replay saved when its cut is ready, not when it begins", async () => {
    const { client } = await overlay({ ...FULL_SETTINGS, overlay: { enabled: true, corner: "topRight" } });
    const pending = clip("r", { range: { start: 0, end: 12_000_000 }, state: { type: "pending" } });
    act(() => client.emit({ type: "clipCreated", clip: pending }));
    expect(dom.container.textContent).not.toContain("Clip saved");
    act(() => client.emit({ type: "clipUpdated", clip: { ...pending, state: { type: "ready" } } }));
    expect(dom.container.textContent).toContain("Clip saved · 0:12");
  });

  it("counts a notice's time from when the shell says the window shows it", async () => {
    const answers: (() => void)[] = [];
    const showOverlay = vi.fn((corner: string | null): void | Promise<void> =>
      corner === null ? Promise.resolve() : new Promise<void>((resolve) => answers.push(resolve)),
    );
    const { client } = await overlay({ ...FULL_SETTINGS, overlay: { enabled: true, corner: "topRight" } }, showOverlay);
    const leaving = () => dom.container.querySelector(".overlay-card")?.hasAttribute("data-leaving");
    act(() => client.emit(saved("a")));
    advance(5000);  // the window has not painted yet: the card waits, whole
    expect(leaving()).toBe(false);
    await act(async () => answers[0]!());
    advance(2999);
    expect(leaving()).toBe(false);
    advance(1 + 240);
    expect(dom.container.querySelector(".overlay-card")).toBeNull();
    expect(showOverlay.mock.calls).toEqual([["topRight"], [null]]);

    // Shown again; a second notice while the window has not answered waits as well.
    act(() => client.emit(saved("b")));
    advance(1000);
    act(() => client.emit(saved("c")));
    advance(5000);
    expect(answers.length).toBe(2);
    expect(leaving()).toBe(false);
    await act(async () => answers[1]!());
    advance(2999);
    expect(leaving()).toBe(false);
    advance(1);
    expect(leaving()).toBe(true);
  });

  describe("opened while a session records, before the store has loaded", () => {
    const ON = { ...FULL_SETTINGS, overlay: { enabled: true, corner: "topRight" } };
    const recording = { ...STATUS, state: { type: "recording", sessionId: "s1", game: null, elapsed: 5_000_000 } };
    const waiting = { ...STATUS, state: { type: "waitingForGame" } };
    const buffering = { ...STATUS, state: { type: "buffering", sessionId: "s2", game: null, window: 1_000_000 } };

    async function early(first: "event" | "load") {
      const client = recorder(ON).on("getStatus", { type: "status", status: first === "load" ? recording : waiting });
      const host: Host = { ...webHost, kind: "desktop", showOverlay: vi.fn() };
      const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host });
      store.start();
      act(() => dom.root.render(provide(store, host, <OverlayView />)));
      if (first === "event") act(() => client.emit({ type: "status", status: recording }));
      await act(async () => client.setConnection({ type: "open" }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      return client;
    }

    it.each(["event", "load"] as const)("its first status, by %s, is where it starts: no Recording session; the session's end still shows", async (first) => {
      const client = await early(first);
      act(() => client.emit({ type: "status", status: recording }));
      expect(dom.container.textContent).not.toContain("Recording session");
      act(() => client.emit({ type: "status", status: buffering }));
      expect(dom.container.textContent).toContain("Session saved");
    });
  });

  it("names no hotkey while the status says none reaches Halvane", async () => {
    const { client } = await overlay({ ...FULL_SETTINGS, overlay: { enabled: true, corner: "topRight" } });
    const deaf = { ...STATUS, hotkeys: { backend: "unavailable", waylandSession: true } };
    act(() => client.emit({ type: "status", status: { ...deaf, state: { type: "recording", sessionId: "s9", game: null, elapsed: 0 } } }));
    expect(dom.container.textContent).toContain("Recording session");
    expect(dom.container.textContent).toContain("Stop it in Halvane");
    expect(dom.container.textContent).not.toContain("again to stop");
    act(() => client.emit(saved("a")));
    expect(dom.container.textContent).toContain("In your Inbox");
    expect(dom.container.textContent).not.toContain("to open");
  });

  it("draws and shows nothing while the settings turn it off", async () => {
    const { client, showOverlay } = await overlay({ ...FULL_SETTINGS, overlay: { enabled: false, corner: "topRight" } });
    act(() => client.emit(saved("a")));
    act(() => client.emit({ type: "status", status: { ...STATUS, state: { type: "blocked", problem: { type: "diskFull", needed: 1 } } } }));
    expect(dom.container.innerHTML).toBe("");
    expect(showOverlay).not.toHaveBeenCalled();
  });
});

describe("an audio test asked for again before the recorder answers the first", () => {
  const TWO = { ...FULL_SETTINGS, audio: { tracks: [...FULL_SETTINGS.audio.tracks, { id: "mic", name: "Microphone", enabled: true, gain: 1, source: { type: "microphone", device: null } }], pushToTalk: null } };
  const testOf = (id: string, target: unknown, state: unknown = { type: "recording", startedAt: 1 }) => ({ id, target, length: 5_000_000, state });
  const menuRow = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menu"] [role^="menuitem"]')].find((r) => r.textContent?.startsWith(label)) ?? null;
  const openTrackMenu = (name: string) => act(async () => document.querySelector<HTMLElement>(`button[aria-label="${name} options"]`)!.click());

  it.each([
    ["the same track's menu", async () => {
      await openTrackMenu("Game");
      const row = menuRow("Test this track")!;
      await act(async () => row.click());
      return row.getAttribute("aria-disabled") === "true";
    }],
    ["the mix's button", async () => {
      const mix = document.querySelector<HTMLButtonElement>('button[aria-label="Test the mix"]')!;
      await act(async () => mix.click());
      return mix.disabled;
    }],
  ])("from %s is refused in the page, and the first test is shown and stopped as it runs", async (_name, again) => {
    let answer: (body: unknown) => void = () => {};
    let started = 0;
    const client = recorder(TWO)
      .on("startAudioTest", () => {
        started += 1;
        return new Promise((r) => (answer = (test) => r({ type: "audioTest", test }))) as never;
      })
      .on("stopAudioTest", (c) => ({ type: "audioTest", test: testOf(String(c.testId), { type: "track", trackId: "game" }, { type: "stopped" }) }));
    clearGhosts();
    window.location.hash = "#/inbox?settings=audio";
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    await act(async () => dom.root.render(<App client={client} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    await openTrackMenu("Game");
    await act(async () => menuRow("Test this track")!.click());
    await flush();
    expect(started).toBe(1);
    expect(document.querySelector('[role="status"][aria-label="Test Game: Starting"]')).not.toBeNull();

    const shownOff = await again();
    await flush();
    expect(started).toBe(1);
    expect(shownOff).toBe(true);

    const first = testOf("a1", { type: "track", trackId: "game" });
    await act(async () => {
      client.emit({ type: "audioTestUpdated", test: first });
      answer(first);
    });
    await flush();
    const status = document.querySelector<HTMLElement>('[role="status"][aria-label^="Test Game: Recording"]');
    expect(status).not.toBeNull();
    await act(async () => [...status!.querySelectorAll("button")].find((b) => b.textContent === "Stop")!.click());
    await flush();
    expect(client.sent.filter((c) => c.type === "stopAudioTest").map((c) => c.testId)).toEqual(["a1"]);
  });
});
