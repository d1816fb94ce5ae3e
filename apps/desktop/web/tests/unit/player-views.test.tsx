import { act } from "react";
import { describe, expect, it } from "vitest";
import type { MediaUrls, Session, TrackInfo } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { newMuteRange, resizeRange } from "../../packages/app/src/lib/mutes";
import { LevelSlider, MixerPanel, spansNote, type MixerRow } from "../../packages/app/src/player/audio/MixerPanel";
import { MuteSpans, useMuteEditing } from "../../packages/app/src/player/audio/mute-spans";
import { ProgramIcon, TrackIcon } from "../../packages/app/src/player/audio/TrackIcon";
import { formatDuration } from "../../packages/app/src/lib/format";
import { S, libraryClient, session, type ScriptedClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot();
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const mic: TrackInfo = { index: 2, kind: { type: "audio", trackId: "mic", source: { type: "microphone" } }, label: "Microphone" } as TrackInfo;
const game: TrackInfo = { index: 1, kind: { type: "audio", trackId: "game", source: { type: "game" } }, label: "Game" } as TrackInfo;

async function withStore(client: ScriptedClient) {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
  store.start();
  act(() => client.setConnection({ type: "open" }));
  await flush();
  const render = (node: React.ReactNode) => act(() => dom.root.render(<AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}>{node}</AppProvider>));
  return { store, render };
}

describe("mute span rules", () => {
  const end = 60 * S;
  it.each([
    ["0.2 s before the end", end - 200_000, undefined, { start: end - 500_000, end }],
    ["at the start", 0, undefined, { start: 0, end: 5 * S }],
    ["asked shorter than half a second", 10 * S, 100_000, { start: 10 * S, end: 10.5 * S }],
    ["before the session", -S, undefined, { start: 0, end: 5 * S }],
  ])("a new span %s", (_, at, length, want) => {
    expect(newMuteRange(at, end, length)).toEqual(want);
  });

  it("keeps a resized span half a second long and inside the session", () => {
    expect(resizeRange({ start: 10 * S, end: 20 * S }, "start", 19.9 * S, end)).toEqual({ start: 19.5 * S, end: 20 * S });
    expect(resizeRange({ start: 10 * S, end: 20 * S }, "end", 90 * S, end)).toEqual({ start: 10 * S, end });
  });

  it.each([
    [[], "clip", null],
    [[{ start: S, end: 2 * S }], "clip", "Muted 0:01 – 0:02 in this clip"],
    [[{ start: S, end: 2 * S }, { start: 5 * S, end: 6 * S }, { start: 9 * S, end: 10 * S }], "session", "Muted 0:01 – 0:02 and 2 more in this session"],
  ] as const)("spans %j in a %s read %s", (spans, scope, text) => {
    expect(spansNote(spans, (t) => formatDuration(t), scope)).toBe(text);
  });
});

describe("editing mute spans", () => {
  const s1 = session("s1", { tracks: [game, mic], state: { type: "ended", endedAt: 2000, duration: 60 * S } }) as unknown as Session;
  const spans = [{ id: "m1", trackId: "mic", range: { start: 10 * S, end: 20 * S }, source: "user" }];

  function Lane({ s }: { s: Session }) {
    const editing = useMuteEditing(s);
    return (
      <div data-mute-lane="">
        <MuteSpans editing={editing} track={mic} window={{ start: 0, end: 60 * S }} />
      </div>
    );
  }

  it("puts the list back when the recorder refuses a change, saying Couldn't change the mute", async () => {
    const client = libraryClient([s1], [])
      .on("listMuteRanges", { type: "muteRanges", ranges: spans })
      .on("updateMuteRange", new Error("the range is gone"));
    const { store, render } = await withStore(client);
    render(<Lane s={s1} />);
    await flush();
    const span = dom.container.querySelector<HTMLElement>(".mute-span")!;
    expect(span.getAttribute("aria-label")).toBe("Muted 0:10 on Microphone");
    expect(span.title).toBe("Muted in the editor");
    act(() => void span.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
    const handle = dom.container.querySelector<HTMLElement>(".mute-handle-end")!;
    const lane = dom.container.querySelector<HTMLElement>("[data-mute-lane]")!;
    lane.getBoundingClientRect = () => ({ left: 0, width: 600, top: 0, height: 20, right: 600, bottom: 20, x: 0, y: 0, toJSON: () => ({}) });
    act(() => void handle.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, clientX: 200 })));
    act(() => void handle.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 300 })));
    expect(dom.container.querySelector(".mute-span")!.getAttribute("aria-label")).toBe("Muted 0:20 on Microphone");
    await act(async () => void handle.dispatchEvent(new PointerEvent("pointerup", { bubbles: true })));
    await flush();
    expect(client.sent.filter((c) => c.type === "updateMuteRange")).toEqual([{ type: "updateMuteRange", muteRangeId: "m1", range: { start: 10 * S, end: 30 * S } }]);
    expect(store.getState().mutes["s1"]).toEqual(spans);
    expect(store.getState().toasts.map((t) => (t as { title: string }).title)).toContain("Couldn't change the mute");
    expect(dom.container.querySelector(".mute-span")!.getAttribute("aria-label")).toBe("Muted 0:10 on Microphone");
  });
});

describe("drags the system cancels", () => {
  const s1 = session("s1", { tracks: [game, mic], state: { type: "ended", endedAt: 2000, duration: 60 * S } }) as unknown as Session;
  const box = { left: 0, width: 600, top: 0, height: 20, right: 600, bottom: 20, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;

  it("a mute span's edge keeps where it was pulled to and is sent, as on release", async () => {
    const spans = [{ id: "m1", trackId: "mic", range: { start: 10 * S, end: 20 * S }, source: "user" }];
    const client = libraryClient([s1], [])
      .on("listMuteRanges", { type: "muteRanges", ranges: spans })
      .on("updateMuteRange", (c) => ({ type: "muteRange", range: { ...spans[0], range: c.range } }));
    const { render } = await withStore(client);
    function Lane() {
      const editing = useMuteEditing(s1);
      return (
        <div data-mute-lane="">
          <MuteSpans editing={editing} track={mic} window={{ start: 0, end: 60 * S }} />
        </div>
      );
    }
    render(<Lane />);
    await flush();
    dom.container.querySelector<HTMLElement>("[data-mute-lane]")!.getBoundingClientRect = () => box;
    act(() => void dom.container.querySelector(".mute-span")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
    const handle = dom.container.querySelector<HTMLElement>(".mute-handle-end")!;
    act(() => void handle.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, clientX: 200 })));
    act(() => void handle.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 300 })));
    await act(async () => void handle.dispatchEvent(new PointerEvent("pointercancel", { bubbles: true })));
    await flush();
    expect(client.sent.filter((c) => c.type === "updateMuteRange")).toEqual([{ type: "updateMuteRange", muteRangeId: "m1", range: { start: 10 * S, end: 30 * S } }]);
    // The drag is over: moving on without a press changes nothing.
    act(() => void handle.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 500 })));
    expect(dom.container.querySelector(".mute-span")!.getAttribute("aria-label")).toBe("Muted 0:20 on Microphone");
  });

  it("a level slider shows its real level again", async () => {
    const { render } = await withStore(libraryClient([], []));
    const changes: number[] = [];
    // The level the slider is given stays 80: whatever it reports, the owner keeps it there.
    render(<LevelSlider label="Game volume" value={80} onChange={(v) => changes.push(v)} />);
    const slider = dom.container.querySelector<HTMLElement>('[role="slider"]')!;
    slider.getBoundingClientRect = () => box;
    act(() => void slider.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, clientX: 180 })));
    expect(slider.getAttribute("aria-valuenow")).toBe("30");
    act(() => void slider.dispatchEvent(new PointerEvent("pointercancel", { bubbles: true })));
    expect(slider.getAttribute("aria-valuenow")).toBe("80");
    act(() => void slider.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 300 })));
    expect(changes).toEqual([30]);
  });
});

describe("track icons", () => {
  it("a program icon that failed once stays the app glyph, even drawn again", async () => {
    const client = libraryClient([], []).on("listAudioPrograms", { type: "audioPrograms", programs: [] });
    Object.defineProperty(client, "media", { value: new Proxy({} as MediaUrls, { get: (_, name) => (name === "audioProgramIcon" ? (key: string) => `http://127.0.0.1:9/audio-programs/${key}/icon?token=t` : () => null) }) });
    const { render } = await withStore(client);
    render(<ProgramIcon exe="discord.exe" icon="discord" size={16} />);
    const img = dom.container.querySelector("img")!;
    expect(img.getAttribute("src")).toContain("/audio-programs/discord/icon");
    act(() => void img.dispatchEvent(new Event("error")));
    expect(dom.container.querySelector("img")).toBeNull();
    expect(dom.container.querySelector(".glyph-tile")).not.toBeNull();
    render(<span />);
    render(<ProgramIcon exe="discord.exe" icon="discord" size={16} />);
    expect(dom.container.querySelector("img")).toBeNull();
  });
});

describe("a track of several programs", () => {
  it("asks which of them runs and shows that one's icon", async () => {
    const running = { exe: "Discord.exe", name: "Discord", path: null, category: "voiceChat", playingAudio: true, hasWindow: true, icon: "discord-running" } as const;
    const client = libraryClient([], []).on("listAudioPrograms", { type: "audioPrograms", programs: [running] });
    Object.defineProperty(client, "media", { value: new Proxy({} as MediaUrls, { get: (_, name) => (name === "audioProgramIcon" ? (key: string) => `http://127.0.0.1:9/audio-programs/${key}/icon?token=t` : () => null) }) });
    const { render } = await withStore(client);
    render(<TrackIcon source={{ type: "app", executables: ["TeamSpeak.exe", "discord.exe"] }} size={16} />);
    await flush();
    expect(dom.container.querySelector("img")?.getAttribute("src")).toContain("/audio-programs/discord-running/icon");
  });
});

describe("the mixer panel", () => {
  const rows: MixerRow[] = [
    { id: "game", track: game, level: 100, heard: true, soloed: false, spans: [] },
    { id: "mic", track: mic, level: 50, heard: false, soloed: false, spans: [{ start: S, end: 2 * S }] },
  ];
  const panel = (reach: "levels" | "mute" | "none", list = rows) => (
    <MixerPanel rows={list} volume={80} muted={false} reach={reach} game={null} scope="clip" label={(t) => formatDuration(t)} meters={null} onVolume={() => {}} onMasterMute={() => {}} onLevel={() => {}} onMute={() => {}} onReset={() => {}} />
  );

  it.each([
    ["levels", rows, ["Mute Game", "Unmute Microphone"], "Altclick a mute to solo that track", false],
    ["mute", rows, ["Mute Game", "Unmute Microphone"], "Altclick a mute to solo that track", true],
    ["none", rows, [], "Only the master volume applies to this clip", null],
    ["levels", [], [], "This clip has one mixed track", null],
  ] as const)("reach %s shows its rows and foot", async (reach, list, mutes, foot, disabled) => {
    const { render } = await withStore(libraryClient([], []).on("listAudioPrograms", { type: "audioPrograms", programs: [] }));
    render(panel(reach, [...list]));
    const labels = [...dom.container.querySelectorAll(".mixer-mute")].map((b) => b.getAttribute("aria-label"));
    expect(labels).toEqual(["Mute master", ...mutes]);
    expect(dom.container.querySelector(".mixer-foot")!.textContent).toBe(foot);
    const slider = dom.container.querySelector('[aria-label="Game volume"]');
    if (disabled === null) expect(slider).toBeNull();
    else expect(slider!.getAttribute("aria-disabled") === "true").toBe(disabled);
    if (mutes.length) expect(dom.container.textContent).toContain("Muted 0:01 – 0:02 in this clip");
  });
});
