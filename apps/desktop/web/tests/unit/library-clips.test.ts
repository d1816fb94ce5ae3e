import { describe, expect, it } from "vitest";
import type { Clip, GameEvent, MuteRange, RoundStats, Session } from "@halvane/protocol";
import {
  clipHeading,
  clipSubtitle,
  cutProgress,
  matchAt,
  matchLabel,
  originLabel,
  originShort,
  roundFacts,
  roundScore,
  sessionSpan,
  sessionTotals,
  remoteMedia,
  remoteNotice,
  recapSummary,
  openingKey,
} from "@halvane/app/lib/clips";
import { audioSummary, groupByMatch, inboxClips, mutedPart, neighbourOf, nextAfterRemoval, programName } from "@halvane/app/lib/inbox";
import { S, clip as rawClip, session as rawSession } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const session = (id: string, extra: Record<string, unknown> = {}) => rawSession(id, extra) as unknown as Session;
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const table = <T extends { id: string }>(list: T[]) => Object.fromEntries(list.map((x) => [x.id, x]));
const match = (start: number, end: number, extra: Record<string, unknown> = {}) => ({ range: { start: start * S, end: end * S }, map: null, mode: null, result: null, kills: 0, deaths: 0, assists: 0, ...extra });

describe("how a clip came to be", () => {
  it.each<[Clip["origin"], { saveReplay: string } | null, string, string]>([
    [{ type: "hotkey", seconds: 30 }, null, "Saved with Alt F10", "Alt F10"],
    [{ type: "hotkey", seconds: 30 }, { saveReplay: "Ctrl+Shift+S" }, "Saved with Ctrl Shift S", "Ctrl Shift S"],
    [{ type: "quickCut", kind: { type: "lastSeconds", seconds: 7 } }, null, "Last 7 s", "quick cut"],
    [{ type: "quickCut", kind: { type: "thisRound" } }, null, "This round", "quick cut"],
    [{ type: "quickCut", kind: { type: "thisMatch" } }, null, "This match", "quick cut"],
    [{ type: "timelineCut" }, null, "Cut from the timeline", "cut from the timeline"],
    [{ type: "auto", event: { type: "bookmark" } }, null, "Saved with Alt F8", "bookmark"],
    [{ type: "auto", event: { type: "kill", streak: 1, headshot: false, weapon: null } }, null, "Saved automatically", "auto"],
  ])("%j reads %s / %s", (origin, hotkeys, label, short) => {
    expect(originLabel(origin, hotkeys)).toBe(label);
    expect(originShort(origin, hotkeys)).toBe(short);
  });

  it.each([
    ["pending", { state: { type: "pending" } }, "Saving…"],
    ["failed", { state: { type: "failed", reason: "Disk full" } }, "Disk full"],
    ["reviewed", { reviewed: true, tags: ["Ace"] }, "Reviewed"],
    ["highlights not in the title, two at most", { title: "Triple kill", tags: ["triple KILL", "Clutch", "Ace", "Headshot"] }, "Clutch · Ace"],
    ["no highlights", { tags: [] }, "Saved with Alt F10"],
  ])("subtitle of a %s clip", (_, extra, text) => expect(clipSubtitle(clip("a", extra), null)).toBe(text));

  it("cut progress comes from the running cut job of that clip", () => {
    const jobs = {
      j1: { id: "j1", spec: { type: "cut", clipId: "b" }, state: { type: "running", progress: 0.9 } },
      j2: { id: "j2", spec: { type: "cut", clipId: "a" }, state: { type: "queued" } },
      j3: { id: "j3", spec: { type: "cut", clipId: "a" }, state: { type: "running", progress: 0.4 } },
    } as never;
    expect(cutProgress(jobs, "a")).toBe(0.4);
    expect(cutProgress(jobs, "c")).toBeNull();
  });
});

describe("matches and rounds", () => {
  const s = session("s1", { matches: [match(0, 100, { map: "Ascent", result: { type: "won", score: "13–9" } }), match(90, 200)] });

  it.each([
    ["ends inside the later of two overlapping matches", 50, 95, 1],
    ["ends 30 s after the first match only", 60, 130, 1],
    ["ends inside the first only", 10, 80, 0],
  ])("a clip that %s", (_, start, end, index) => expect(matchAt(s, { start: start * S, end: end * S })?.index).toBe(index));

  it("a clip ending 30 s after its match belongs to it, 31 s does not", () => {
    const lone = session("s1", { matches: [match(0, 100)] });
    expect(matchAt(lone, { start: 100 * S, end: 130 * S })?.index).toBe(0);
    expect(matchAt(lone, { start: 100 * S, end: 131 * S })).toBeNull();
    expect(matchAt(null, { start: 0, end: 1 })).toBeNull();
  });

  it.each([
    [{ index: 2, match: match(0, 1, { map: "Ascent", result: { type: "won", score: "13–9" } }) }, false, "Match 3 · Ascent · Won 13–9"],
    [{ index: 1, match: match(0, 1) }, true, "Match 2 · in progress"],
    [{ index: 0, match: match(0, 1, { result: { type: "placed", place: 2, of: 60 } }) }, false, "Match 1 · 2nd of 60"],
    [{ index: 0, match: match(0, 1) }, false, "Match 1"],
  ])("matchLabel %#", (ref, live, text) => expect(matchLabel(ref, live)).toBe(text));

  it("a clip titled Triple kill · Round 2 lying in server round 4 on Monaco is headed by the server's round", () => {
    const rounds = [
      { round: 3, map: "Monaco", range: { start: 0, end: 40 * S }, won: true, kills: 1, deaths: 0, damage: 200 },
      { round: 4, map: "Monaco", mode: "Ranked", range: { start: 40 * S, end: 90 * S }, won: false, kills: 3, deaths: 1, damage: 3412 },
      { round: 5, map: "Monaco", range: null },
    ];
    const s2 = session("s1", { game: { id: "g", name: "Valorant" }, matches: [match(0, 100, { server: { rounds } })] });
    const heading = clipHeading(clip("a", { title: "Triple kill · Round 2", range: { start: 35 * S, end: 70 * S } }), s2);
    expect(heading).toEqual({ title: "Triple kill · Round 4 · Monaco", subtitle: "Ranked · Lost · 3 kills · 1 death · 3,412 damage" });
    expect(clipHeading(clip("b", { range: { start: 200 * S, end: 210 * S } }), s2)).toEqual({ title: "Clip b", subtitle: "Valorant" });
  });

  it("a clip whose session has gone is headed by the game it carries", () => {
    expect(clipHeading(clip("b", { game: { id: "g", name: "Valorant" } }), null)).toEqual({ title: "Clip b", subtitle: "Valorant" });
  });

  it("round facts of a bare round", () => {
    const bare: RoundStats = { round: 1, roundId: "r1", startedAt: 0, endedAt: 0, range: null, map: null, mode: null, won: null, kills: 0, deaths: 0, knocks: 0, damage: 0, revives: 0, respawns: 0 };
    expect(roundFacts(bare)).toBe("0 kills · 0 deaths · 0 damage");
  });

  it("round score counts known results after since", () => {
    const ev = (at: number, won: boolean | null) => ({ sessionId: "s1", at: at * S, kind: { type: "roundEnd", won } }) as GameEvent;
    const events = [ev(1, true), ev(10, true), ev(11, null), ev(12, true), ev(13, false), ev(14, true), ev(15, false)];
    expect(roundScore(events, 5 * S)).toBe("3–2");
    expect(roundScore([ev(10, null)], 0)).toBeNull();
  });

  it("totals count first places as wins", () =>
    expect(sessionTotals([match(0, 1, { kills: 3, deaths: 1, result: { type: "placed", place: 1, of: 50 } }), match(0, 1, { kills: 2, result: { type: "lost" } })] as never)).toEqual({ kills: 5, deaths: 1, wins: 1 }));

  it.each([
    ["started yesterday and ended today", local(2026, 3, 28, 23, 30), 100 * 60, local(2026, 3, 29, 12), "23:30 to 01:10"],
    ["from three days ago", local(2026, 11, 23, 20, 40), 145 * 60, local(2026, 11, 26, 12), "Nov 23, 20:40 to 23:05"],
  ])("session span of a session %s", (_, startedAt, seconds, now, text) =>
    expect(sessionSpan(session("s", { startedAt, state: { type: "ended", endedAt: 0, duration: seconds * S } }), now, false)).toBe(text));
});

describe("the Inbox's clips and groups", () => {
  it("ten reviewed clips of an old session and one of the newest: only the newest stays", () => {
    const old = Array.from({ length: 10 }, (_, i) => clip(`old${i}`, { sessionId: "old", reviewed: true, createdAt: 100 + i }));
    const clips = table([...old, clip("new", { sessionId: "new", reviewed: true, createdAt: 500 })]);
    expect(inboxClips(clips).map((c) => c.id)).toEqual(["new"]);
  });

  it("keeps unreviewed clips of old sessions and drops deleted ones, newest first", () => {
    const clips = table([
      clip("a", { sessionId: "old", createdAt: 1 }),
      clip("b", { sessionId: "old", reviewed: true, createdAt: 2 }),
      clip("c", { sessionId: "new", reviewed: true, createdAt: 3 }),
      clip("d", { sessionId: "new", createdAt: 4, deletedAt: 9 }),
      clip("e", { sessionId: "new", createdAt: 5 }),
    ]);
    expect(inboxClips(clips).map((c) => c.id)).toEqual(["e", "c", "a"]);
  });

  it("clips of one match separated by another session's clips form one group where the match first appeared", () => {
    const sessions = table([
      session("s1", { startedAt: local(2026, 12, 17, 20), state: { type: "live", liveEdge: 500 * S, sealedUntil: 0 }, matches: [match(0, 300, { map: "Ascent" })] }),
      session("s2", { game: null }),
    ]);
    const list = [
      clip("a", { sessionId: "s1", range: { start: 200 * S, end: 230 * S } }),
      clip("b", { sessionId: "s2" }),
      clip("c", { sessionId: "s1", range: { start: 10 * S, end: 40 * S }, game: { id: "g", name: "Valorant" } }),
      clip("d", { sessionId: "s1", range: { start: 400 * S, end: 431 * S }, game: { id: "g", name: "Valorant" }, createdAt: 77 }),
    ];
    const groups = groupByMatch(list, sessions);
    expect(groups.map((g) => [g.key, g.label, g.desktop, g.clips.map((c) => c.id)])).toEqual([
      ["s1:0", "Match 1 · Ascent · in progress", false, ["a", "c"]],
      ["s2", "Desktop", true, ["b"]],
      ["s1", "Valorant", false, ["d"]],
    ]);
    expect(groups[0]!.at).toBe(local(2026, 12, 17, 20));
    expect(groups[2]!.at).toBe(77);
  });

  it.each([
    ["the next clip", "b", "c"],
    ["the one before at the end", "c", "b"],
    ["nothing for the only clip", "x", null],
  ])("the neighbour is %s", (_, id, next) => {
    const ordered = id === "x" ? [{ id: "x" }] : [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(neighbourOf(ordered, id)).toBe(next);
  });

  it("after removing picks, the first unpicked clip after the one on the right, else the first unpicked", () => {
    const ordered = ["a", "b", "c", "d"].map((id) => ({ id }));
    expect(nextAfterRemoval(ordered, "b", new Set(["b", "c"]))).toBe("d");
    expect(nextAfterRemoval(ordered, "d", new Set(["c", "d"]))).toBe("a");
    expect(nextAfterRemoval(ordered, "a", new Set(["a", "b", "c", "d"]))).toBeNull();
  });
});

describe("the audio line", () => {
  const range = { start: 0, end: 10 * S };
  const mute = (trackId: string, start: number, end: number): MuteRange => ({ id: `${trackId}${start}`, trackId, range: { start, end }, source: "user" });
  const audio = (trackId: string, source: unknown) => ({ index: 1, kind: { type: "audio", trackId, source }, label: "" });
  const video = { index: 0, kind: { type: "video" }, label: "" };
  const tracks = [video, audio("game", { type: "game" }), audio("voice-chat", { type: "app", executables: ["Discord.exe"] }), audio("mic", { type: "microphone" }), audio("spotify", { type: "app", executables: ["Spotify.EXE"] })];
  const s = session("s1", { tracks });

  it.each([
    ["0–5 s and 5–10 s cover the clip", [mute("x", 0, 5 * S), mute("x", 5 * S, 10 * S)], "all"],
    ["a gap of one microsecond", [mute("x", 0, 5 * S), mute("x", 5 * S + 1, 10 * S)], "some"],
    ["nothing overlaps", [mute("x", 10 * S, 12 * S)], "none"],
    ["one span over the end", [mute("x", 2 * S, 12 * S)], "some"],
  ])("mutedPart: %s", (_, mutes, part) => expect(mutedPart(mutes, range)).toBe(part));

  // The line is the clip's own: its tracks and its mute list, the same once its session has gone.
  const own = clip("c", { range, tracks });
  const unnoted = clip("c", { range });
  const mic = [mute("mic", 0, 5 * S), mute("mic", 5 * S, 10 * S)];
  it.each<[string, Clip, readonly MuteRange[] | null, string | null, string | null]>([
    ["its mic muted over 0–5 s and 5–10 s", own, mic, "Game + voice + Spotify · mic muted", "Game + voice + Spotify · mic muted"],
    ["a 1 µs gap in the mic's mutes", own, [mute("mic", 0, 5 * S), mute("mic", 5 * S + 1, 10 * S)], "Game + voice + mic + Spotify · mic muted in parts", "Game + voice + mic + Spotify · mic muted in parts"],
    ["its tracks, not its session's other list", clip("c", { range, tracks: [video, audio("mic", { type: "microphone" })] }), [], "Mic", "Mic"],
    ["a file without audio", clip("c", { range, tracks: [video] }), [], "No audio", "No audio"],
    ["no tracks noted: its session's while listed, else unknown", unnoted, mic, "Game + voice + Spotify · mic muted", null],
    ["a mute list that could not be read names no track as heard", own, null, null, null],
  ])("a clip with %s (session listed, session gone)", (_, c, mutes, listed, gone) => {
    expect(audioSummary(c, s, mutes)).toBe(listed);
    expect(audioSummary(c, null, mutes)).toBe(gone);
  });

  it("a program's name drops .exe", () => expect(programName("Spotify.exe")).toBe("Spotify"));
});

describe("another PC's sessions", () => {
  const pc = (id: string, presence: unknown) => ({ id, name: id.toUpperCase(), role: "recorder", presence, activity: { type: "idle" }, gpu: null, disk: null, syncedAt: null, local: false, isThisPc: false, servesPlayback: false }) as never;
  const at = (deviceId: string | null, state = "present") => ({ location: deviceId ? { type: "device", deviceId } : { type: "cloud" }, state, bytes: 1 });

  it.each([
    ["the cloud even when the recording PC is online", [at("far"), at(null, "copying")], "streams"],
    ["the online PC holding it", [at("off"), at("far")], "onPc"],
    ["the offline PC of the first copy", [at("off")], "pcOffline"],
    ["no copy anywhere", [at("far", "removing")], "cleanedUp"],
  ])("remoteMedia prefers %s", (_, placements, type) => {
    const media = remoteMedia(session("s", { placements }), [pc("far", { type: "online" }), pc("off", { type: "offline", lastSeen: null })]);
    expect(media.type).toBe(type);
  });

  it.each([
    [{ type: "onPc", pc: pc("far", { type: "online" }) }, { here: 1, fromCloud: true, downloadable: 0 }, "It plays on that PC. Its clip in Halvane Cloud still plays from here."],
    [{ type: "pcOffline", pc: pc("off", { type: "offline", lastSeen: 0 }) }, { here: 0, fromCloud: false, downloadable: 2 }, "The full recording is on OFF, last seen 2 h ago. Download its clips to watch them here."],
    [{ type: "pcOffline", pc: null }, { here: 0, fromCloud: false, downloadable: 0 }, "Its recording stays on that PC."],
    [{ type: "cleanedUp" }, { here: 3, fromCloud: false, downloadable: 0 }, "Its 3 clips still play from here."],
  ])("remoteNotice %#", (media, counts, line) => expect(remoteNotice(media as never, counts, 90 * 60_000)?.line).toBe(line));

  it("recap notes with and without game data; the opening key", () => {
    const bookmark = { sessionId: "s", at: 0, kind: { type: "bookmark" } } as GameEvent;
    expect(recapSummary(session("s", { state: { type: "ended", endedAt: 0, duration: 163 * 60 * S } }), [bookmark], 1, "2 kept")).toEqual({ saved: "1 clip saved", facts: "2h 43m · 1 bookmark · 2 kept" });
    const s = session("s", { matches: [match(0, 1, { result: { type: "won" }, kills: 4 }), match(1, 2)] });
    expect(recapSummary(s, [], 3, null)).toEqual({ saved: "3 clips saved", facts: "2 matches · 1 win · 4 kills" });
    expect(openingKey({ select: { start: 1, end: 2 } })).toBe("1:2::");
  });
});
