import { createRoot } from "react-dom/client";
import type { DerivativeOwner, TrackInfo } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import { UrlDerivatives } from "@halvane/app/lib/derivatives";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { AudioLanes } from "@halvane/app/player/audio/Lanes";
import { PlaybackMixer } from "@halvane/app/player/audio/mixer";
import { MuteSpans, type MuteEditing } from "@halvane/app/player/audio/mute-spans";
import { HttpSource, parseAudioTracks, readMoov } from "@halvane/app/player/audio/mp4";
import { POLL_EVERY_MS, POLL_MS } from "../support/waits";
import { browserFrames, PlayerEngine, type EngineOptions, type EngineSnapshot, type MediaPiece } from "@halvane/app/player/engine";
import { drawFrame, FrameGrabber, type FrameRequest } from "@halvane/app/player/preview";
import { ScriptedClient } from "../../support/scripted-client";
import "@halvane/app/ui/theme.css";
import "@halvane/app/player/player.css";

// The player's parts over files from a loopback range server, for the browser suite: the engine
// on two stacked elements with everything they do logged, the MP4 audio reader, the mixer on a
// real audio context, and audio lanes with mute spans.

interface Log {
  /** `seeking`, `play` and raise events of each element, with the file it had. */
  events: { video: number; type: string; src: string; t: number }[];
  /** Presented frames of each element. */
  frames: { video: number; src: string; t: number; mediaTime: number }[];
  samples: (EngineSnapshot & { t: number })[];
}

const name = (v: HTMLVideoElement) => v.currentSrc.split("/").pop() ?? "";

function mountEngine(pieces: MediaPiece[], bounds: { start: number; end: number }, more: Pick<EngineOptions, "range" | "loop"> = {}) {
  const stage = document.getElementById("stage")!;
  stage.replaceChildren();
  const log: Log = { events: [], frames: [], samples: [] };
  const videos = [0, 1].map((i) => {
    const v = document.createElement("video");
    v.muted = true;
    v.playsInline = true;
    v.preload = "auto";
    Object.assign(v.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
    for (const type of ["seeking", "play"]) v.addEventListener(type, () => log.events.push({ video: i, type, src: name(v), t: performance.now() }));
    const frame = (_: number, meta: { mediaTime: number }) => {
      log.frames.push({ video: i, src: name(v), t: performance.now(), mediaTime: meta.mediaTime });
      v.requestVideoFrameCallback(frame);
    };
    v.requestVideoFrameCallback(frame);
    new MutationObserver(() => {
      if (v.style.zIndex === "0") log.events.push({ video: i, type: "raised", src: name(v), t: performance.now() });
    }).observe(v, { attributes: true, attributeFilter: ["style"] });
    stage.appendChild(v);
    return v;
  });
  const engine = new PlayerEngine({ pieces, bounds, ...more }, browserFrames);
  engine.subscribe(() => log.samples.push({ ...engine.snapshot, t: performance.now() }));
  engine.bindElement(0, videos[0]!);
  engine.bindElement(1, videos[1]!);
  Object.assign(window, { k: { engine, videos, log } });
}

async function audioTracks(url: string) {
  const source = new HttpSource(url);
  const tracks = parseAudioTracks(await readMoov(source), await source.size());
  return tracks.map((t) => ({ id: t.id, channels: t.channels, sampleRate: t.sampleRate, frames: t.frames.length, first: t.frames[0]?.time ?? null }));
}

async function mixerOver(pieces: { url: string; start: number; end: number }[], playFor: number) {
  const mixer = new PlaybackMixer();
  mixer.setPieces(pieces);
  mixer.update(pieces[0]!.start, false, 1);
  const until = Date.now() + POLL_MS;
  while ((mixer.status === "idle" || mixer.status === "loading") && Date.now() < until) await new Promise((r) => setTimeout(r, POLL_EVERY_MS));
  const status = mixer.status;
  let loudest = 0;
  if (status === "tracks") {
    const started = performance.now();
    const t0 = pieces[0]!.start;
    while (performance.now() - started < playFor) {
      mixer.update(t0 + (performance.now() - started) * 1000, true, 1);
      loudest = Math.max(loudest, ...mixer.levels().master);
      await new Promise((r) => requestAnimationFrame(r));
    }
  }
  const tracks = mixer.tracks;
  mixer.dispose();
  return { status, tracks, loudest };
}

function mountLanes(origin: string, tracks: TrackInfo[], mutes: { id: string; trackId: string; range: { start: number; end: number }; source: "user" }[]) {
  const client = new ScriptedClient();
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
  const derivatives = new UrlDerivatives({
    filmstripIndex: () => null,
    filmstripSheet: () => null,
    peaks: (_owner, track, pps) => `${origin}/peaks-${track}-${pps}.dat`,
  });
  const owner: DerivativeOwner = { type: "session", sessionId: "kit" };
  const span = { start: 0, end: 60_000_000 };
  const display: MuteEditing = { mutes, selected: null, select: () => {}, create: () => {}, removeSelected: () => false, resize: () => {}, commit: () => {}, isOpen: () => false, remove: () => {} };
  createRoot(document.getElementById("root")!).render(
    <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives }}>
      <AudioLanes
        owner={owner}
        origin={0}
        lanes={tracks.map((track) => ({ track, quiet: false }))}
        mutes={mutes}
        window={span}
        bounds={span}
        playhead={10_000_000}
        selection={null}
        game={null}
        decorate={(track) => <MuteSpans editing={display} track={track} window={span} />}
        folded={false}
        onFold={null}
        gutter={120}
        onZoom={() => {}}
        onPan={() => {}}
        onScrubStart={() => {}}
        onScrub={() => {}}
        onScrubEnd={() => {}}
      />
    </AppProvider>,
  );
}

// ---- benchmarks ----

/** Waits a poll's deadline at most, so a file that fails ends the run with its reason. */
function within<T>(what: string, p: Promise<T>): Promise<T> {
  return Promise.race([p, new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what} within ${POLL_MS / 1000} s`)), POLL_MS))]);
}
const once = (target: EventTarget, type: string) => within(type, new Promise<void>((r) => target.addEventListener(type, () => r(), { once: true })));

/**
 * Each frame through the hover grabber (request to drawn canvas) beside a bare element's seek to
 * it (set time, `seeked`, presented), taken in turns, each side first every other frame.
 */
async function hoverBench(frames: FrameRequest[]) {
  const canvas = document.createElement("canvas");
  canvas.width = 640;
  canvas.height = 360;
  const grabber = new FrameGrabber(document.createElement("video"));
  let drawn: (() => void) | null = null;
  const draw: number[] = [];
  grabber.listen((_, video) => {
    const t0 = performance.now();
    drawFrame(canvas, video);
    draw.push(performance.now() - t0);
    drawn?.();
  });
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  document.body.appendChild(video);

  const viaGrabber = async (f: FrameRequest) => {
    const t0 = performance.now();
    await within(
      "a drawn hover frame",
      new Promise<void>((r) => {
        drawn = r;
        grabber.request(f);
      }),
    );
    return performance.now() - t0;
  };
  const bareSeek = async (f: FrameRequest) => {
    const t0 = performance.now();
    if (video.src !== f.url) {
      video.src = f.url;
      await once(video, "loadedmetadata");
    }
    const presented = new Promise<void>((r) => video.requestVideoFrameCallback(() => r()));
    const seeked = once(video, "seeked");
    video.currentTime = f.seconds;
    await seeked;
    await within("a presented frame", presented);
    const t1 = performance.now();
    bareCtx.drawImage(video, 0, 0, bareCanvas.width, bareCanvas.height);
    bareDraw.push(performance.now() - t1);
    return t1 - t0;
  };
  // The browser's own cost of copying a presented frame onto a canvas of the same size.
  const bareCanvas = document.createElement("canvas");
  bareCanvas.width = canvas.width;
  bareCanvas.height = canvas.height;
  const bareCtx = bareCanvas.getContext("2d")!;
  const bareDraw: number[] = [];
  const grab: number[] = [];
  const bare: number[] = [];
  for (const [i, f] of frames.entries()) {
    if (i % 2 === 0) {
      grab.push(await viaGrabber(f));
      bare.push(await bareSeek(f));
    } else {
      bare.push(await bareSeek(f));
      grab.push(await viaGrabber(f));
    }
  }
  grabber.dispose();
  video.remove();
  return { grab, bare, draw, bareDraw };
}

/** Sound after each seek: the mixer's resync to its first started source beside an element's own `playing`. */
async function soundBench(pieces: { url: string; start: number; end: number }[], seeks: number[]) {
  let started: number | null = null;
  const mixer = new PlaybackMixer({
    createContext: () => {
      const ctx = new AudioContext({ latencyHint: "playback" });
      const make = ctx.createBufferSource.bind(ctx);
      ctx.createBufferSource = () => {
        const source = make();
        const start = source.start.bind(source);
        source.start = (when?: number, offset?: number, duration?: number) => {
          if (started === null) started = performance.now() + Math.max(0, (when ?? 0) - ctx.currentTime) * 1000;
          start(when, offset, duration);
        };
        return source;
      };
      return ctx;
    },
  });
  mixer.setPieces(pieces);
  mixer.update(pieces[0]!.start, false, 1);
  while (mixer.status === "idle" || mixer.status === "loading") await new Promise((r) => setTimeout(r, POLL_EVERY_MS));
  const resync: number[] = [];
  for (const t of seeks) {
    mixer.update(t, false, 1);
    started = null;
    const t0 = performance.now();
    mixer.update(t, true, 1);
    while (started === null) {
      if (performance.now() - t0 > POLL_MS) throw new Error(`no sound within ${POLL_MS / 1000} s`);
      await new Promise((r) => requestAnimationFrame(r));
      mixer.update(t + (performance.now() - t0) * 1000, true, 1);
    }
    resync.push(started - t0);
  }
  mixer.dispose();

  const video = document.createElement("video");
  document.body.appendChild(video);
  const playing: number[] = [];
  for (const t of seeks) {
    const piece = pieces.find((p) => p.start <= t && t < p.end)!;
    video.pause();
    if (video.src !== piece.url) {
      video.src = piece.url;
      await once(video, "loadedmetadata");
    }
    const t0 = performance.now();
    video.currentTime = (t - piece.start) / 1_000_000;
    const ready = once(video, "playing");
    void video.play();
    await ready;
    playing.push(performance.now() - t0);
  }
  video.remove();
  return { resync, playing, status: "tracks" };
}

Object.assign(window, { kit: { mountEngine, audioTracks, mixerOver, mountLanes, hoverBench, soundBench } });
document.body.dataset.ready = "";
