import { describe, expect, it } from "vitest";
import type { PcSettings, Problem, RecorderStatus } from "@halvane/protocol";
import { connectionText } from "@halvane/app/lib/connection";
import { effectiveBindings, inputText, parseAccelerator } from "@halvane/app/lib/hotkeys";
import { desktopPauseNote, remoteSaveAction, saveAction, saveHint, saveHotkey, statusView } from "@halvane/app/lib/recorder";
import { driveOf } from "@halvane/app/lib/folders";
import type { PcView } from "@halvane/app/lib/account/pcs";
import { pcView } from "../support/pcs";
import { PC_SETTINGS, STATUS } from "../support/scripted-client";

const settings = PC_SETTINGS as unknown as PcSettings;
const status = (state: unknown, extra: Partial<RecorderStatus> = {}) => ({ ...STATUS, state, ...extra }) as RecorderStatus;

describe("saveAction", () => {
  it("offers Record screen with the session hotkey while waiting for a game", () => {
    const action = saveAction(status({ type: "waitingForGame" }), settings, 30);
    expect(action).toMatchObject({ type: "record", note: null, hotkey: { key: "F9", modifiers: ["alt"] } });
  });
  it("saves from the elapsed time while recording", () => {
    const action = saveAction(status({ type: "recording", sessionId: "s", game: null, elapsed: 10_000_000 }), settings, 30);
    expect(action).toMatchObject({ type: "recording", elapsed: 10_000_000, save: { buffer: 10_000_000, seconds: 30 } });
  });
  it.each([
    [{ type: "diskFull", needed: 1 }, "Saving paused", "Free space", "storage"],
    [{ type: "captureLost", detail: "gone" }, "Can't record", "Fix", "diagnostics"],
  ])("a blocking %j shows %s with %s", (problem, label, fix, target) => {
    expect(saveAction(status({ type: "blocked", problem }), settings, 30)).toMatchObject({ type: "problem", label, fix, settings: target });
  });
  it("hides on a storage box and waits for a status", () => {
    expect(saveAction(status({ type: "storageBox", receiving: "open" }), settings, 30)).toEqual({ type: "hidden" });
    expect(saveAction(null, settings, 30)).toMatchObject({ type: "unavailable", reason: "Connecting to the recorder" });
  });
  it("prefers a press that saves the length, then any press over a hold", () => {
    const keyboard = (key: string) => ({ type: "keyboard" as const, modifiers: ["alt" as const], key });
    const withBindings = {
      ...settings,
      hotkeys: {
        ...settings.hotkeys,
        bindings: {
          actions: [
            {
              action: "saveReplay" as const,
              bindings: [
                { input: keyboard("F11"), trigger: { type: "press" as const }, params: { action: "saveReplay" as const, length: { type: "seconds" as const, seconds: 60 } } },
                { input: keyboard("F12"), trigger: { type: "hold" as const, ms: 1000 }, params: { action: "saveReplay" as const, length: { type: "seconds" as const, seconds: 30 } } },
              ],
            },
          ],
          conflicts: [],
        },
      },
    };
    expect(saveHotkey(withBindings, 30)).toEqual(keyboard("F11"));
  });
});

describe("remoteSaveAction", () => {
  const buffering = (game: string | null, window = 20_000_000) => ({ type: "buffering" as const, game, window });
  const recording = (game: string | null, elapsed = 90_000_000) => ({ type: "recording" as const, game, elapsed, sessionId: "s" });
  const driven = pcView("here", { name: "Gaming PC", local: true });
  const den = pcView("den", { name: "Den PC" });
  const live = status({ type: "buffering", sessionId: "s", game: { id: "cs2", name: "Counter-Strike 2" }, window: 25_000_000 });
  const pcTarget = { type: "pc", id: "den", name: "Den PC" };

  it.each<[string, PcView[], unknown]>([
    ["no PC in a game", [driven, den], { type: "hidden" }],
    ["an offline PC whose last report still buffers", [{ ...den, presence: { type: "offline", lastSeen: 1 }, activity: buffering("Valorant") }], { type: "hidden" }],
    ["a storage box is never saved from", [pcView("box", { role: "storageBox", activity: buffering(null) })], { type: "hidden" }],
    [
      "another PC buffering: its reported window, no hotkey, the game by name only",
      [driven, { ...den, activity: buffering("Valorant", 12_600_000) }],
      { type: "ready", target: pcTarget, seconds: 30, hotkey: null, game: { id: null, name: "Valorant" }, buffer: 12_600_000 },
    ],
    ["another PC buffering the desktop", [{ ...den, activity: buffering(null) }], { type: "ready", target: pcTarget, game: null, buffer: 20_000_000 }],
    [
      "another PC recording a session saves from its elapsed time",
      [{ ...den, activity: recording("Valorant") }],
      { type: "recording", target: pcTarget, elapsed: 90_000_000, save: { target: pcTarget, seconds: 30, hotkey: null, game: { id: null, name: "Valorant" }, buffer: 90_000_000 } },
    ],
    [
      "two PCs in a game: a picker, the driven PC as the connected one",
      [{ ...driven, activity: buffering("Counter-Strike 2") }, { ...den, activity: recording(null) }],
      {
        type: "pick",
        seconds: 30,
        pcs: [
          { target: { type: "connected" }, name: "Gaming PC", game: "Counter-Strike 2", recording: false },
          { target: pcTarget, name: "Den PC", game: null, recording: true },
        ],
      },
    ],
  ])("%s", (_name, pcs, action) => expect(remoteSaveAction(live, settings, 30, pcs)).toMatchObject(action as object));

  it("the driven PC alone in a game answers from its live status, with its hotkey", () => {
    const pcs = [{ ...driven, activity: buffering("Counter-Strike 2") }, den];
    expect(remoteSaveAction(live, settings, 30, pcs)).toEqual(saveAction(live, settings, 30));
    expect(remoteSaveAction(live, settings, 30, pcs)).toMatchObject({ type: "ready", target: { type: "connected" }, hotkey: { key: "F10" }, game: { id: "cs2" } });
  });
});

describe("status texts", () => {
  it("removes .exe in any case from the program in front", () => {
    expect(desktopPauseNote({ type: "neverCapture", executable: "Notes.EXE" })).toBe("The desktop buffer waits while Notes is in front");
    const view = statusView(status({ type: "paused", reason: { type: "neverCapture", executable: "Notes.EXE" } }), settings);
    expect(view.hint.text).toBe("Notes is in front");
  });
  it.each([
    ["e:\\Clips", undefined, "E:"],
    ["/mnt/clips", "/mnt", "/mnt"],
    ["/mnt/clips", undefined, "/mnt/clips"],
  ])("driveOf(%j) is %j, never D: without a letter", (dir, drive, text) => expect(driveOf(dir, drive)).toBe(text));
  it("names the drive of a full disk by the status's drive path on Linux", () => {
    const view = statusView(status({ type: "blocked", problem: { type: "diskFull", needed: 1 } }), settings);
    expect(view).toMatchObject({ title: "Saving paused", hint: { text: "Drive /data is full", link: { label: "Free space", target: "storage" } } });
  });
  it.each([
    [{ id: "cs2", name: "Counter-Strike 2" }, "Restart Counter-Strike 2", "Game events start after Counter-Strike 2 restarts"],
    [{ id: "g1", name: "" }, "Restart the game", "Game events start after the game restarts"],
  ])("a game that needs a restart for its events is named by its name: %j", (game, title, hint) => {
    const problem: Problem = { type: "gameRestartNeeded", game };
    expect(statusView(status({ type: "blocked", problem }), settings)).toMatchObject({ title, hint: { text: hint } });
    expect(statusView(status({ type: "recording", sessionId: "s", game, elapsed: 0 }, { problems: [problem] }), settings)).toMatchObject({ title, hint: { text: hint } });
  });
  it("reads a buffering status with the save hint", () => {
    const view = statusView(status({ type: "buffering", sessionId: "s", game: null, window: 62_000_000 }), settings);
    expect(view).toMatchObject({ icon: "buffer", title: "Buffering", game: "Desktop", time: "1:02", hint: { text: "Alt F10 saves the last 30 s" } });
  });
});

describe("connectionText", () => {
  it.each([
    [{ type: "open" }, null],
    [{ type: "connecting", attempt: 1 }, "Connecting to the recorder…"],
    [{ type: "connecting", attempt: 2, cause: "the recorder (pid 4242) isn't answering" }, "Recorder unreachable: the recorder (pid 4242) isn't answering · trying again…"],
    [{ type: "reconnecting", attempt: 1, retryInMs: 2400, reason: "x" }, "Recorder unreachable · retrying in 3 s"],
    [
      { type: "reconnecting", attempt: 2, retryInMs: 500, reason: "x", cause: "cannot listen on 127.0.0.1:47830: Address already in use (held by a process of uid 1001)" },
      "Recorder unreachable: cannot listen on 127.0.0.1:47830: Address already in use (held by a process of uid 1001) · retrying in 1 s",
    ],
    [{ type: "offline", reason: "x" }, "The recorder is offline · reconnects when the PC is back"],
  ] as const)("%j reads %j", (state, text) => expect(connectionText(state)).toBe(text));
});

describe("hotkey model", () => {
  it("parses accelerators and compares labels", () => {
    expect(parseAccelerator("ctrl+shift+E")).toEqual({ type: "keyboard", modifiers: ["ctrl", "shift"], key: "E" });
    expect(parseAccelerator("Alt+")).toBeNull();
    expect(inputText({ type: "controller", buttons: ["leftBumper", "a"] })).toBe("LB + A");
    expect(inputText({ type: "mouse", modifiers: [], button: "forward" })).toBe("Mouse 5");
  });
  it("derives push to talk from the audio settings without stored bindings", () => {
    const bindings = effectiveBindings(settings.hotkeys, { pushToTalk: "Alt+V" });
    expect(bindings.actions.find((a) => a.action === "pushToTalk")).toEqual({
      action: "pushToTalk",
      bindings: [{ input: { type: "keyboard", modifiers: ["alt"], key: "V" }, trigger: { type: "press" } }],
    });
  });
});

describe("saveHint: the save hotkey and what its own binding keeps", () => {
  const key = (modifiers: string[], k: string) => ({ type: "keyboard", modifiers, key: k });
  const save = (input: unknown, trigger: unknown, seconds?: number | "buffer") => ({
    input,
    trigger,
    ...(seconds === undefined ? {} : { params: { action: "saveReplay", length: seconds === "buffer" ? { type: "wholeBuffer" } : { type: "seconds", seconds } } }),
  });
  const bound = (...list: unknown[]) => ({ ...settings, hotkeys: { ...settings.hotkeys, bindings: { actions: [{ action: "saveReplay", bindings: list }], conflicts: [] } } }) as unknown as PcSettings;
  it.each([
    ["no settings yet: the recorder's default", null, "Alt F10 saves the last 30 s"],
    ["the accelerator alone", settings, "Alt F10 saves the last 30 s"],
    ["a binding without a length", bound(save(key(["alt"], "F10"), { type: "press" })), "Alt F10 saves the last 30 s"],
    ["a binding of 2 minutes", bound(save(key(["alt"], "F10"), { type: "press" }, 120)), "Alt F10 saves the last 120 s"],
    ["the whole buffer", bound(save(key(["alt"], "F10"), { type: "press" }, "buffer")), "Alt F10 saves the whole buffer"],
    ["the keyboard press after a mouse press and a hold", bound(save({ type: "mouse", modifiers: [], button: "forward" }, { type: "press" }, 90), save(key(["ctrl"], "KeyS"), { type: "hold", ms: 1000 }, 15), save(key(["ctrl", "shift"], "KeyS"), { type: "press" }, 60)), "Ctrl Shift S saves the last 60 s"],
  ])("%s", (_name, pc, hint) => expect(saveHint(pc)).toBe(hint));
});
