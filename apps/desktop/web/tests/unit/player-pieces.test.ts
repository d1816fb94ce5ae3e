import { afterEach, describe, expect, it, vi } from "vitest";
import type { Clip, MediaPlacement } from "@halvane/protocol";
import { ScrubSeeker } from "../../packages/app/src/player/engine";
import { OvistError } from "@halvane/protocol";
import { clipPieces, clipUrl, heldHere, mergeSegments, refusalReason, remotePieces, remoteView } from "../../packages/app/src/player/pieces";
import type { Playback } from "../../packages/app/src/state/playback";
import { FRAME_DEADLINE_MS, FrameGrabber, type GrabberVideo } from "../../packages/app/src/player/preview";
import { FakeVideo } from "../support/video";

const S = 1_000_000;
const device = (deviceId: string, state = "present"): MediaPlacement => ({ location: { type: "device", deviceId }, state }) as unknown as MediaPlacement;
const cloud = (state = "present"): MediaPlacement => ({ location: { type: "cloud" }, state }) as unknown as MediaPlacement;
const clip = (id: string, start: number, end: number, state = "ready") => ({ id, range: { start, end }, state: { type: state }, placements: [] }) as unknown as Clip;

describe("where media plays from", () => {
  it.each([
    ["not in this library", [], false, "d1", false],
    ["no placements yet", [], true, "d1", true],
    ["present here", [device("d1")], true, "d1", true],
    ["present only on another PC", [device("d2")], true, "d1", false],
    ["present only in the cloud", [cloud()], true, "d1", false],
    ["only copying here", [device("d1", "copying"), cloud()], true, "d1", false],
  ] as const)("held here when %s: %s", (_, placements, inLibrary, deviceId, held) => {
    expect(heldHere([...placements], inLibrary, deviceId)).toBe(held);
  });

  const media = { served: true, clipFile: (id: string) => `http://127.0.0.1:1/clips/${id}/file?token=t` } as never;
  const cloudMedia = { clipVideoUrl: (id: string) => `https://cloud/${id}.mp4`, segmentUrl: () => null, listSegments: async () => [] };
  it("a saving clip has no URL; a held one the recorder's; else the cloud's copy where there is one", () => {
    expect(clipUrl(clip("a", 0, S, "pending"), true, media, null)).toBeNull();
    expect(clipUrl(clip("a", 0, S), true, media, cloudMedia)).toContain("/clips/a/file");
    expect(clipUrl({ ...clip("a", 0, S), placements: [cloud()] }, false, media, cloudMedia)).toBe("https://cloud/a.mp4");
    expect(clipUrl({ ...clip("a", 0, S), placements: [cloud()] }, false, media, null)).toBeNull();
  });

  it("a held clip whose client serves no file (a PC driven through the cloud's relay) plays its cloud copy", () => {
    const relayed = { served: false, clipFile: () => null } as never;
    expect(clipUrl({ ...clip("a", 0, S), placements: [device("d1"), cloud()] }, true, relayed, cloudMedia)).toBe("https://cloud/a.mp4");
    expect(clipUrl({ ...clip("a", 0, S), placements: [device("d1")] }, true, relayed, cloudMedia)).toBeNull();
  });

  it("a held clip whose recorder is away has no URL until its address is confirmed, not its cloud copy meanwhile", () => {
    const away = { served: true, clipFile: () => null } as never;
    expect(clipUrl({ ...clip("a", 0, S), placements: [device("d1"), cloud()] }, true, away, cloudMedia)).toBeNull();
  });

  it("lays clips on their session's clock, leaving out one that starts inside the previous", () => {
    const pieces = clipPieces([
      { clip: clip("b", 10 * S, 20 * S), url: "b" },
      { clip: clip("a", 0, 12 * S), url: "a" },
      { clip: clip("c", 20 * S, 25 * S), url: "c", local: true },
      { clip: clip("d", 30 * S, 35 * S), url: null },
    ]);
    expect(pieces).toEqual([
      { url: "a", start: 0, end: 12 * S },
      { url: "c", start: 20 * S, end: 25 * S, local: true },
    ]);
  });

  it("merges a sealed segment into a listing by number, in order", () => {
    const seg = (seq: number, start: number, duration = 2 * S) => ({ sessionId: "s", seq, start, duration }) as never;
    expect(mergeSegments([seg(1, 2 * S), seg(0, 0)], [seg(2, 4 * S), seg(1, 2 * S, 1.5 * S)]).map((s: { seq: number; duration: number }) => [s.seq, s.duration])).toEqual([
      [0, 2 * S],
      [1, 1.5 * S],
      [2, 2 * S],
    ]);
  });
});

describe("seeks that outrun the decoder", () => {
  it("the scrub seeker keeps one seek in flight and only the latest waiting", () => {
    const video = new FakeVideo("v", { a: 10 });
    video.src = "a";
    video.load();
    const seeker = new ScrubSeeker();
    for (const t of [1, 2, 3, 4]) seeker.request(video, t);
    expect(video.seeks).toEqual([1]);
    video.finishSeek();
    expect(video.seeks).toEqual([1, 4]);
    video.finishSeek();
    seeker.request(video, 5);
    seeker.cancel();
    video.finishSeek();
    seeker.request(video, 6);
    expect(video.seeks).toEqual([1, 4, 5, 6]);
  });

  it("the hover grabber shows only the frame last asked for", () => {
    const video = new FakeVideo("grab", { a: 10, b: 10 });
    const shown: string[] = [];
    const grabber = new FrameGrabber(video as unknown as GrabberVideo);
    // Each frame comes with the grabber's own element, which the preview draws from.
    const from = new Set<GrabberVideo>();
    grabber.listen((r, v) => {
      shown.push(`${r.url}@${r.seconds}`);
      from.add(v);
    });
    grabber.request({ url: "a", seconds: 1 });
    grabber.request({ url: "a", seconds: 2 });
    grabber.request({ url: "b", seconds: 3 });
    video.load();
    video.emit("loadedmetadata");
    video.finishSeek();
    // The first seek settled while the pointer had moved on: not shown; the latest follows.
    expect(shown).toEqual([]);
    video.load();
    video.finishSeek();
    expect(shown).toEqual(["b@3"]);
    grabber.cancel();
    grabber.request({ url: "b", seconds: 3 });
    expect(shown).toEqual(["b@3", "b@3"]);
    expect([...from]).toEqual([video]);
  });
});

describe("hover frames that fail or never come", () => {
  /** The grabber's element, counting each time it is given a source (each load of a file). */
  class LoadingVideo extends FakeVideo {
    loads: string[] = [];
    override get src() {
      return super.src;
    }
    override set src(url: string) {
      this.loads.push(url);
      super.src = url;
    }
  }
  afterEach(() => vi.useRealTimers());
  const grab = (failing: string[] = []) => {
    const video = new LoadingVideo("grab", { a: 10, b: 10 }, new Set(failing));
    const shown: string[] = [];
    const grabber = new FrameGrabber(video as unknown as GrabberVideo);
    grabber.listen((r) => shown.push(`${r.url}@${r.seconds}`));
    return { video, shown, grabber };
  };

  it("after a video error the next request for that file loads it again, and its frame shows", async () => {
    const { video, shown, grabber } = grab(["a"]);
    grabber.request({ url: "a", seconds: 1 });
    await Promise.resolve();
    // The recorder answers again; the element only learns so by loading the file anew.
    (video as unknown as { failing: Set<string> }).failing.clear();
    grabber.request({ url: "a", seconds: 2 });
    expect(video.loads).toEqual(["a", "a"]);
    video.load();
    video.finishSeek();
    expect(shown).toEqual(["a@2"]);
  });

  it.each([
    ["metadata that never comes", (_: LoadingVideo) => {}],
    ["a seek that never settles", (v: LoadingVideo) => v.load()],
  ])("%s is given up on at the deadline: the request waiting starts, and the file loads again later", (_, stall) => {
    vi.useFakeTimers();
    const { video, shown, grabber } = grab();
    grabber.request({ url: "a", seconds: 1 });
    stall(video);
    grabber.request({ url: "b", seconds: 3 });
    vi.advanceTimersByTime(FRAME_DEADLINE_MS - 1);
    expect(video.loads).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(video.loads).toEqual(["a", "b"]);
    video.load();
    video.finishSeek();
    expect(shown).toEqual(["b@3"]);
    grabber.request({ url: "a", seconds: 4 });
    expect(video.loads).toEqual(["a", "b", "a"]);
    video.load();
    video.finishSeek();
    expect(shown).toEqual(["b@3", "a@4"]);
  });
});

describe("a clip another PC sends", () => {
  const piece = (seq: number, relayed: boolean) => ({ seq, start: seq * S, end: (seq + 1) * S, bytes: 10, sha256: "00", relayed });
  const playback = (pieces: ReturnType<typeof piece>[], state: Playback["state"] = { type: "sending" }): Playback => ({ id: "p1", path: "relayed", answer: null, pieces, state });
  const relay = (id: string, seq: number) => `https://cloud/v1/playbacks/${id}/pieces/${seq}`;

  it("a piece plays from the direct path when held, else from the relay once relayed, never as local", () => {
    const pieces = remotePieces(playback([piece(0, true), piece(1, false), piece(2, true)]), { urls: { 2: "blob:two" }, received: new Set([2]) }, relay);
    expect(pieces).toEqual([
      { url: relay("p1", 0), start: 0, end: S },
      { url: "blob:two", start: 2 * S, end: 3 * S },
    ]);
  });

  it.each([
    ["not an API error", new Error("network"), "refused"],
    ["every holder offline", new OvistError("x", { type: "api", code: "unavailable" }), "pcOffline"],
    ["the day's playback used", new OvistError("x", { type: "api", code: "rateLimited" }), "budget"],
    ["the PC doesn't have it", new OvistError("x", { type: "api", code: "notFound" }), "notOnPc"],
    ["another code", new OvistError("x", { type: "api", code: "internal" }), "refused"],
  ])("a refusal that is %s stops with %s", (_name, error, reason) => {
    expect(refusalReason(error)).toBe(reason);
  });

  it("the view: refused, playing once a piece has a URL, the playback's failure, else getting", () => {
    expect(remoteView("budget", undefined, 0)).toEqual({ type: "stopped", reason: "budget" });
    expect(remoteView(null, playback([]), 1)).toEqual({ type: "playing" });
    expect(remoteView(null, playback([], { type: "failed", reason: "sendFailed" }), 0)).toEqual({ type: "stopped", reason: "sendFailed" });
    // A reason the viewer has no words for reads as a failed send, not as a notice without a line.
    expect(remoteView(null, playback([], { type: "failed", reason: "relayFull" }), 0)).toEqual({ type: "stopped", reason: "sendFailed" });
    expect(remoteView(null, undefined, 0)).toEqual({ type: "getting" });
  });
});
