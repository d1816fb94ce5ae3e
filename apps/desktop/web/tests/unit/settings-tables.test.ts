import { describe, expect, it } from "vitest";
import type { AccountSettings, DaemonEvent, RecorderStatus } from "@halvane/protocol";
import { resolvePcs } from "@halvane/app/lib/account/pcs";
import { settingsNav, scopedPc, pcSections, type SettingsNavGroup } from "@halvane/app/settings/nav";
import { diagnosticChecks, droppedShare, encoderCheck } from "@halvane/app/lib/checks";
import { versionLine, updateDetail } from "@halvane/app/lib/updates";
import { addableApps, gameRows, markNotAGame, setGameEnabled, type InstalledGame } from "@halvane/app/lib/installed-games";
import { fileNameFrom } from "@halvane/app/lib/sharing";
import { hotkeysHeard, noticeFor } from "@halvane/app/lib/overlay";
import { gamesLede, savedClipSeconds, stepsInUse, tryHotkeyNote, withSaveHotkey } from "@halvane/app/lib/first-run";
import { DEFAULT_PREFERENCES } from "@halvane/app/lib/preferences";
import { STATUS } from "../support/scripted-client";
import { pcView } from "../support/pcs";

const pc = pcView;

const entries = (groups: SettingsNavGroup[]) =>
  groups.map((g) =>
    g.type === "items"
      ? [g.title, ...g.items.map((i) => `${i.label}${i.current ? "*" : ""}`)]
      : [g.title, ...g.pcs.map((p) => `${p.pc.name}${p.expanded ? "+" : ""}: ${p.items.map((i) => `${i.label}${i.current ? "*" : ""}`).join(", ")}`), g.manage.label],
  );

describe("settings navigation", () => {
  it("signed out with no recorder yet lists the placeholder PC's entries under This PC", () => {
    const pcs = resolvePcs({ devices: [], diagnostics: {}, localId: null, onThisPc: true, status: null });
    expect(entries(settingsNav({ signedIn: false, pcs, section: "capture", pc: null }))).toEqual([
      ["Account", "Sign in", "Cloud & plan", "Share links"],
      ["Your clips", "Games & auto-clip", "Sharing", "Privacy", "Storage"],
      ["This PC", "Capture & encoding*", "Audio", "Hotkeys", "Overlay", "Sounds", "Startup & tray", "Diagnostics"],
    ]);
  });

  it("storage rules light the Storage entry", () => {
    const pcs = [pc("a", { local: true })];
    expect(entries(settingsNav({ signedIn: false, pcs, section: "storageRules", pc: null }))[1]).toEqual(["Your clips", "Games & auto-clip", "Sharing", "Privacy", "Storage*"]);
  });

  it("signed in: a block per PC, the open one expanded, a box with two entries", () => {
    const pcs = [pc("Desk", { local: true, isThisPc: true }), pc("Box", { role: "storageBox" })];
    expect(entries(settingsNav({ signedIn: true, pcs, section: "audio", pc: "Box" }))[2]).toEqual([
      "PCs",
      "Desk: Capture & encoding, Audio, Hotkeys, Overlay, Sounds, Startup & tray, Diagnostics",
      "Box+: Startup & tray, Diagnostics",
      "Manage PCs",
    ]);
    expect(entries(settingsNav({ signedIn: true, pcs, section: "games", pc: null }))[2]![1]).toMatch(/^Desk\+/);
  });

  it("a pc value naming no PC edits the connected recorder", () => {
    const pcs = [pc("Box", { role: "storageBox" }), pc("Desk", { local: true })];
    expect(scopedPc(pcs, "gone")?.id).toBe("Desk");
    expect(scopedPc([], null)).toBeNull();
    expect(pcSections(pcs[0]!)).toEqual(["startup", "diagnostics"]);
    const nav = settingsNav({ signedIn: false, pcs, section: "capture", pc: "gone" });
    expect(entries(nav)[2]![1]).toBe("Capture & encoding*");
  });
});

describe("readiness checks", () => {
  const status = (extra: Partial<RecorderStatus>): RecorderStatus => ({ ...(STATUS), ...extra });
  const gpu = { name: "NVIDIA GeForce RTX 4090", vendor: "nvidia", driver: { version: "617.14", date: "2026-09-12" } };

  it.each([
    [{ name: "NVENC", vendor: "nvidia", codecs: ["av1", "hevc", "h264"] }, null, null, ["Hardware encoder", "NVENC with AV1, HEVC and H.264", "ok"]],
    [
      { name: "x264", vendor: "software", codecs: ["h264"] },
      gpu,
      null,
      ["Encoder", "x264 on the CPU at up to 1080p30, chosen in Capture & encoding · NVIDIA GeForce RTX 4090 · driver 617.14 · released September 2026", "problem"],
    ],
    [null, gpu, { name: "x264", vendor: "software", codecs: ["h264"] }, ["Hardware encoder", "No hardware encoder found on NVIDIA GeForce RTX 4090 · driver 617.14 · released September 2026 · recording on the CPU can be turned on in Capture & encoding", "problem"]],
    [null, null, null, ["Hardware encoder", "No hardware encoder found · no CPU encoder in this install", "problem"]],
  ] as const)("the encoder check of %o", (encoder, g, cpu, [label, detail, state]) => {
    expect(encoderCheck(encoder as never, g as never, cpu as never)).toEqual({ label, detail, state });
  });

  it("reads the problems, tracks, games, devices and folders", () => {
    const checks = diagnosticChecks({
      status: status({
        state: { type: "blocked", problem: { type: "captureLost", detail: "The display went away" } },
        problems: [{ type: "audioSamplesDropped", device: "Headset" }, { type: "eventSourceFailed", source: "Riot client API", detail: "not running" }],
        disk: { path: "/home/me", free: 10_000_000_000, total: 500_000_000_000, usedByOvist: 0 },
        media: { version: "1.22.0", source: "system", missingPlugins: [] },
      }),
      tracks: [{ id: "app-spotify", name: "Spotify", enabled: true, gain: 1, source: { type: "app", executables: ["Spotify.exe"] } }],
      games: [{ game: "valorant", enabled: true, autoClipEvents: [] }],
      devices: { monitors: [{}], windows: [{}, {}] },
      volumes: [{ id: "v", path: "/media/usb", connected: false, lastSeen: null, used: 0, free: 0, total: 0, clips: 0 }],
    });
    expect(checks.slice(1).map((c) => [c.label, c.detail, c.state])).toEqual([
      ["Screen and window capture", "The display went away", "problem"],
      ["Per-app audio", "Headset audio dropped while recording fell behind", "problem"],
      ["Game events", "Riot client API: not running", "problem"],
      ["Clips drive", "/home/me · 10 GB free of 500 GB · /media/usb not connected", "problem"],
      ["Media runtime", "GStreamer 1.22.0 · system install", "ok"],
    ]);
  });

  it.each([
    [[{}, {}], [{}], "2 displays, 1 window"],
    [[], [{}, {}], "0 displays, 2 windows"],
  ])("counts the screens and windows it can capture in words: %#", (monitors, windows, counted) => {
    const [, capture] = diagnosticChecks({ status: status({}), tracks: [], games: [], devices: { monitors, windows }, volumes: [] });
    expect(capture!.detail).toBe(`Windows Graphics Capture · ${counted}`);
  });

  it("a healthy PC", () => {
    const checks = diagnosticChecks({
      status: status({ disk: { path: "D:\\", free: 200_000_000_000, total: 1_000_000_000_000, usedByOvist: 0 } }),
      tracks: [],
      games: [{ game: "cs2", enabled: true, autoClipEvents: [] }, { game: "odd-one", enabled: true, autoClipEvents: [] }],
      devices: { monitors: [{}], windows: [] },
      volumes: [],
    });
    expect(checks.slice(1).map((c) => c.detail)).toEqual([
      "Windows Graphics Capture · 1 display, 0 windows",
      "The game is recorded on its own track",
      "Counter-Strike 2, odd-one detected automatically",
      "D: · 200 GB free of 1 TB",
    ]);
  });

  it.each([
    [100_000, 3, "<0.01%"],
    [1_000, 5, "0.50%"],
    [1_000, 20, "2.0%"],
    [1_000, 0, "0%"],
    [0, 0, "0%"],
  ])("%i frames and %i dropped read %s", (frames, droppedFrames, text) => {
    expect(droppedShare({ frames, droppedFrames })).toBe(text);
  });
});

describe("updates", () => {
  it.each([
    [null, "Halvane 0.1.2"],
    [{ type: "upToDate", checkedAt: 1 }, "Halvane 0.1.2 · up to date"],
    [{ type: "ready", version: "0.1.3" }, "Halvane 0.1.2 · update ready"],
    [{ type: "checking" }, "Halvane 0.1.2"],
  ] as const)("the version line of %o", (state, text) => {
    expect(versionLine("0.1.2", state)).toBe(text);
  });

  it("the detail of a failed check names the error", () => {
    expect(updateDetail({ type: "failed", error: "offline" })).toBe("Couldn't check for updates · offline");
  });
});

describe("games settings", () => {
  const installed = (game: string, extra: Partial<InstalledGame> = {}): InstalledGame => ({
    game,
    catalogued: true,
    events: false,
    name: game.toUpperCase(),
    launcher: "steam",
    installPath: `C:\\Games\\${game}`,
    exe: null,
    icon: null,
    ...extra,
  });

  it("lists the settings' games, then installed ones switched on", () => {
    const rows = gameRows(
      [
        { game: "valorant", enabled: true, autoClipEvents: ["ace", "clutch"] },
        { game: "cs2", enabled: false, autoClipEvents: [] },
      ],
      [installed("cs2"), installed("tool", { launcher: "fullscreen", exe: "C:\\Tools\\tool.exe" }), installed("dota")],
    );
    expect(rows.map((r) => [r.name, r.enabled, r.detail])).toEqual([
      ["Valorant", true, "Auto-clips aces and clutches"],
      ["CS2", false, "Steam · Off · nothing records while it runs"],
      ["TOOL", true, "Played fullscreen"],
      ["DOTA", true, "Steam · found on this PC"],
    ]);
  });

  it("switching off a game not in the settings appends it without rules", () => {
    const settings = { games: [] } as unknown as AccountSettings;
    expect(setGameEnabled(settings, "dota", false).games).toEqual([{ game: "dota", enabled: false, autoClipEvents: [] }]);
  });

  it("Not a game on a file already listed in another case changes nothing", () => {
    const settings = { games: [], fullscreen: { enabled: true, never: ["TOOL.EXE"] } } as unknown as AccountSettings;
    expect(markNotAGame(settings, installed("tool", { exe: "C:\\Tools\\tool.exe" }))).toBe(settings);
    expect(markNotAGame(settings, installed("other", { exe: "/opt/other" })).fullscreen.never).toEqual(["TOOL.EXE", "other"]);
  });

  it("offers each open window's program once, not listed yet", () => {
    expect(addableApps([{ processName: "Discord.exe" }, { processName: "discord.exe" }, { processName: "" }, { processName: "obs64.exe" }, { processName: "Spotify.exe" }], ["spotify.exe"])).toEqual([
      "Discord.exe",
      "obs64.exe",
    ]);
  });
});

describe("file names", () => {
  it.each([
    ["{game} {title} {date}", "Valorant", "mp4", "Valorant Ace Round 14 2026-03-04.mp4"],
    ["{game} {title} {date}", "", "mp4", "Ace Round 14 2026-03-04.mp4"],
    ["{date} {game} {title}", "Valorant", "mkv", "2026-03-04 Valorant Ace Round 14.mkv"],
  ])("%s with game %o", (template, game, container, name) => {
    expect(fileNameFrom(template, { game, title: "Ace Round 14", date: "2026-03-04" }, container)).toBe(name);
  });
});

/** A recorder event with only the members the texts under test read. */
const event = (e: { type: DaemonEvent["type"] } & Record<string, unknown>) => e as DaemonEvent;

describe("overlay notices", () => {
  const prefs = DEFAULT_PREFERENCES.overlay;
  const quiet = { ...prefs, clipSaved: false, bookmark: false, recording: false, bufferPaused: false };
  const statusEvent = (state: unknown, disk: unknown = null) => event({ type: "status", status: { ...STATUS, state, disk } });

  it("a saved clip names its length and the open-last-clip keys", () => {
    const n = noticeFor(event({ type: "clipCreated", clip: { id: "c1", range: { start: 0, end: 30_000_000 }, state: { type: "ready" } } }), null, prefs, "Alt+Shift+E", "Alt+F9", 0);
    expect(n).toEqual({ key: "clip-c1", title: "Clip saved · 0:30", detail: "In your Inbox · Alt+Shift+E to open", icon: { clipId: "c1" } });
  });

  it("a clip whose cut is under way is told saved once it is ready, and only then", () => {
    const clip = (id: string, state: string) => ({ id, range: { start: 0, end: 30_000_000 }, state: { type: state, reason: "x" } });
    const saving = new Set<string>();
    const told = (e: Record<string, unknown> & { type: DaemonEvent["type"] }) => noticeFor(event(e), null, prefs, null, null, 0, saving)?.key ?? null;
    const steps: [Record<string, unknown> & { type: DaemonEvent["type"] }, string | null][] = [
      [{ type: "clipCreated", clip: clip("a", "pending") }, null],
      [{ type: "clipUpdated", clip: clip("a", "pending") }, null],
      [{ type: "clipUpdated", clip: clip("a", "ready") }, "clip-a"],
      // A later change of the ready clip (a title, a tag) is no second save.
      [{ type: "clipUpdated", clip: clip("a", "ready") }, null],
      // A cut that fails is never told saved.
      [{ type: "clipCreated", clip: clip("b", "pending") }, null],
      [{ type: "clipUpdated", clip: clip("b", "failed") }, null],
      [{ type: "clipUpdated", clip: clip("b", "ready") }, null],
      // Nor one deleted while it was cut.
      [{ type: "clipCreated", clip: clip("c", "pending") }, null],
      [{ type: "clipsDeleted", clipIds: ["c"] }, null],
      [{ type: "clipUpdated", clip: clip("c", "ready") }, null],
      // A clip never seen created (an edit of an older one) says nothing.
      [{ type: "clipUpdated", clip: clip("d", "ready") }, null],
    ];
    expect(steps.map(([e]) => told(e))).toEqual(steps.map(([, key]) => key));
    expect(saving.size).toBe(0);
  });

  it("a bookmark with its notice off shows nothing", () => {
    expect(noticeFor(event({ type: "gameEvent", event: { at: 5, kind: { type: "bookmark" } } }), null, { ...prefs, bookmark: false }, "", "", 0)).toBeNull();
  });

  it("the buffer pausing while recording names the game generically", () => {
    const n = noticeFor(statusEvent({ type: "paused", reason: { type: "gameLostFocus" } }), { type: "recording", sessionId: "s", game: { id: "v", name: "Valorant" }, elapsed: 0 }, { ...prefs, bufferPaused: true, recording: false }, "", "", 7);
    expect(n).toMatchObject({ title: "Buffer paused", detail: "The game lost focus" });
  });

  it("a full disk shows with every notice off and names the drive as the foundation does", () => {
    const blocked = { type: "blocked", problem: { type: "diskFull", needed: 5_000_000_000 } };
    expect(noticeFor(statusEvent(blocked, { path: "/home/me/Videos", free: 0, total: 1, usedByOvist: 0 }), { type: "waitingForGame" }, quiet, "", "", 9)).toMatchObject({
      key: "disk-9",
      detail: "Drive /home/me/Videos is full · free 5 GB",
    });
    expect(noticeFor(statusEvent(blocked, { path: "D:\\Halvane", free: 0, total: 1, usedByOvist: 0 }), null, quiet, "", "", 9)!.detail).toBe("Drive D: is full · free 5 GB");
    expect(noticeFor(statusEvent(blocked), blocked as never, quiet, "", "", 9)).toBeNull();
  });

  it("a session starting and ending", () => {
    const rec = { type: "recording", sessionId: "s1", game: null, elapsed: 0 };
    expect(noticeFor(statusEvent(rec), { type: "waitingForGame" }, prefs, "", "Alt+F9", 0)).toMatchObject({ key: "rec-s1", detail: "Alt+F9 again to stop", tone: "record" });
    expect(noticeFor(statusEvent({ type: "waitingForGame" }), rec as never, prefs, "", "", 3)).toMatchObject({ key: "rec-end-3", title: "Session saved" });
  });

  it("names no hotkey where none reaches Halvane", () => {
    const rec = { type: "recording", sessionId: "s1", game: null, elapsed: 0 };
    expect(noticeFor(statusEvent(rec), { type: "waitingForGame" }, prefs, null, null, 0)).toMatchObject({ detail: "Stop it in Halvane" });
    const n = noticeFor(event({ type: "clipCreated", clip: { id: "c1", range: { start: 0, end: 30_000_000 }, state: { type: "ready" } } }), null, prefs, null, null, 0);
    expect(n).toMatchObject({ detail: "In your Inbox" });
    expect(hotkeysHeard({ hotkeys: { backend: "unavailable", waylandSession: true } })).toBe(false);
    expect(hotkeysHeard({ hotkeys: { backend: "x11", waylandSession: true } })).toBe(true);
    expect(hotkeysHeard({})).toBe(true);
  });
});

describe("first run", () => {
  it.each([
    [true, "games", ["role", "games", "recording", "hotkey", "audio", "storage"]],
    [false, "games", ["games", "recording", "hotkey", "audio", "storage"]],
    [false, "role", ["role", "games", "recording", "hotkey", "audio", "storage"]],
  ] as const)("desktop %s on %s uses %j", (desktop, step, steps) => {
    expect(stepsInUse(desktop, step)).toEqual(steps);
  });

  it.each([
    [0, "scanning", "Looking for games on this PC…"],
    [2, "scanning", "Still looking on slower drives…"],
    [2, "done", null],
    [0, "done", "Nothing found yet."],
    [0, "failed", "Couldn't look for games on this PC. Add one yourself, or continue and add them later in Settings."],
    [1, "failed", "Nothing found yet."],
  ] as const)("%i games while %s read %j", (found, scan, lede) => {
    expect(gamesLede(found, scan)).toBe(lede);
  });

  // A press saves only while a buffer or session runs; otherwise the step says what it does.
  const game = { id: "cs2", name: "Counter-Strike 2" };
  it.each([
    ["buffering", { type: "buffering", sessionId: "s", game, window: 1 }, "Press it now to try it, or click to change it."],
    ["recording", { type: "recording", sessionId: "s", game: null, elapsed: 1 }, "Press it now to try it, or click to change it."],
    ["unknown", null, "Press it now to try it, or click to change it."],
    ["waitingForGame", { type: "waitingForGame" }, "Alt F10 saves nothing yet: Halvane records once a game starts. Start one and press it, or click to change it."],
    ["paused by the user", { type: "paused", reason: { type: "user" } }, "Alt F10 saves nothing while the buffer is paused. Press it once it runs again, or click to change it."],
    ["blocked without an encoder", { type: "blocked", problem: { type: "noHardwareEncoder" } }, "Alt F10 saves nothing until Halvane can record. Use the CPU for now, then press it."],
    ["paused by a full disk", { type: "paused", reason: { type: "problem", problem: { type: "diskFull", needed: 1 } } }, "Alt F10 saves nothing until Halvane can record. Fix that first, then press it."],
  ])("the hotkey step's invitation while %s", (_name, state, note) => {
    expect(tryHotkeyNote(state as never, "Alt F10")).toBe(note);
  });

  it.each([
    [{ type: "clipCreated", clip: { origin: { type: "hotkey" }, range: { start: 0, end: 29_600_000 } } }, 30],
    [{ type: "clipCreated", clip: { origin: { type: "hotkey" }, range: { start: 0, end: 200_000 } } }, 1],
    [{ type: "clipCreated", clip: { origin: { type: "timelineCut" }, range: { start: 0, end: 30_000_000 } } }, null],
    [{ type: "clipUpdated", clip: { origin: { type: "hotkey" }, range: { start: 0, end: 30_000_000 } } }, null],
  ] as const)("%j tested %j seconds", (e, seconds) => {
    expect(savedClipSeconds(event(e))).toBe(seconds);
  });

  it("a new save hotkey replaces only the first keyboard press, keeping its length", () => {
    const keep = { action: "saveReplay" as const, length: { type: "seconds" as const, seconds: 60 } };
    const bindings = {
      actions: [
        {
          action: "saveReplay" as const,
          bindings: [
            { input: { type: "mouse" as const, modifiers: [], button: "back" as const }, trigger: { type: "press" as const } },
            { input: { type: "keyboard" as const, modifiers: ["alt" as const], key: "F10" }, trigger: { type: "press" as const }, params: keep },
            { input: { type: "keyboard" as const, modifiers: ["alt" as const], key: "F11" }, trigger: { type: "press" as const } },
          ],
        },
      ],
      conflicts: [],
    };
    const next = withSaveHotkey(bindings, "Ctrl+Shift+KeyS", 30)!;
    const saves = next.actions[0]!.bindings;
    expect(saves[0]).toEqual(bindings.actions[0]!.bindings[0]);
    expect(saves[1]).toEqual({ input: { type: "keyboard", modifiers: ["ctrl", "shift"], key: "KeyS" }, trigger: { type: "press" }, params: keep });
    expect(saves[2]).toEqual(bindings.actions[0]!.bindings[2]);
    const fresh = withSaveHotkey({ actions: [], conflicts: [] }, "F7", 45)!;
    expect(fresh.actions).toEqual([
      { action: "saveReplay", bindings: [{ input: { type: "keyboard", modifiers: [], key: "F7" }, trigger: { type: "press" }, params: { action: "saveReplay", length: { type: "seconds", seconds: 45 } } }] },
    ]);
  });
});
