import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "@halvane/app/App/App";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { STATUS, clip, libraryClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot(() => {
  window.location.hash = "";
});

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" } };
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function mount(status: unknown, clips: unknown[] = [], mutes: unknown = { type: "muteRanges", ranges: [] }) {
  window.location.hash = "#/inbox";
  const client = libraryClient([], clips).on("getStatus", { type: "status", status }).on("listMuteRanges", () => (mutes instanceof Error ? mutes : (mutes as never)));
  const preferences = memoryPreferenceStorage({ firstRunDone: true });
  const store = new AppStore({ client, preferences, host: desktop });
  await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
  act(() => client.setConnection({ type: "open" }));
  await flush();
  await flush();
  return { client, store };
}
const text = () => dom.container.textContent ?? "";

describe("the Inbox's whole-page states", () => {
  it("a scripted noHardwareEncoder shows the no-encoder page with the CPU fallback", async () => {
    await mount({
      ...STATUS,
      state: { type: "blocked", problem: { type: "noHardwareEncoder" } },
      cpuEncoder: { name: "x264", vendor: "software", codecs: ["h264"] },
      gpus: [{ name: "NVIDIA GeForce RTX 4090", vendor: "nvidia", driver: { version: "617.14", date: "2026-09-02" } }],
    });
    expect(text()).toContain("No hardware encoder found");
    expect(text()).toContain("CPU encoding at 1080p30 · costs frames in game");
    expect(text()).toContain("NVIDIA GeForce RTX 4090 · driver 617.14 · released September 2026");
  });

  it("a scripted diskFull names the drive of this machine's folder, never D:", async () => {
    await mount({ ...STATUS, state: { type: "paused", reason: { type: "problem", problem: { type: "diskFull", needed: 5_000_000_000 } } } }, [clip("a", { reviewed: true, size: 2_000_000 })]);
    expect(text()).toContain("Drive /data is full, so new clips aren't being saved");
    expect(text()).toContain("1 clip you reviewed and didn't star take up 2 MB. Free 5 GB to start saving again.");
    expect(text()).not.toContain("D:");
  });

  it("a failed listMuteRanges makes the Audio fact read — instead of naming a track as heard, until a reconnect reads the list, and follows the recorder's changes to it", async () => {
    const tracks = [{ index: 1, kind: { type: "audio", trackId: "mic", source: { type: "microphone" } }, label: "" }];
    const client = libraryClient([{ id: "s1", deviceId: "d1", kind: "full", game: null, startedAt: 1000, state: { type: "ended", endedAt: 2000, duration: 60_000_000 }, tracks, matches: [], size: 0, placements: [] }], [clip("a")]).on("listMuteRanges", new Error("no"));
    window.location.hash = "#/inbox/a";
    const preferences = memoryPreferenceStorage({ firstRunDone: true });
    const store = new AppStore({ client, preferences, host: desktop });
    await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    await flush();
    const audio = () => [...dom.container.querySelectorAll(".fact")].find((f) => f.querySelector("dt")?.textContent === "Audio")?.querySelector("dd")?.textContent;
    expect(audio()).toBe("—");
    const asked = () => client.sent.filter((c) => c.type === "listMuteRanges" && JSON.stringify(c.target).includes('"clip"')).length;
    expect(asked()).toBe(1);
    // Once the recorder answers again, the reload after a reconnect asks for the list once more.
    client.on("listMuteRanges", { type: "muteRanges", ranges: [{ id: "m1", trackId: "mic", range: { start: 0, end: 30_000_000 }, source: "hotkey" }] });
    act(() => client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" }));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    await flush();
    expect(audio()).toBe("Mic muted");
    expect(asked()).toBe(2);
    // A change the recorder announces (another window's) reaches the fact without asking again.
    act(() => client.emit({ type: "muteRangesChanged", target: { type: "clip", clipId: "a" }, ranges: [] }));
    expect(audio()).toBe("Mic");
    expect(asked()).toBe(2);
  });
});

describe("acting in the Inbox", () => {
  it("S stars the clip on the right and Delete selects its neighbour", async () => {
    window.location.hash = "#/inbox/b";
    const clips = [clip("a", { createdAt: 3000, title: "A" }), clip("b", { createdAt: 2000, title: "B" }), clip("c", { createdAt: 1000, title: "C" })];
    const client = libraryClient([], clips)
      .on("listMuteRanges", { type: "muteRanges", ranges: [] })
      .on("updateClip", (c) => ({ type: "clip", clip: { ...clips[1]!, starred: (c as unknown as { patch: { starred: boolean } }).patch.starred } }))
      .on("deleteClips", { type: "empty" });
    const preferences = memoryPreferenceStorage({ firstRunDone: true });
    const store = new AppStore({ client, preferences, host: desktop });
    await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", bubbles: true })));
    await flush();
    expect(client.sent.find((c) => c.type === "updateClip")).toMatchObject({ clipId: "b", patch: { starred: true } });
    const star = dom.container.querySelector<HTMLButtonElement>('.detail-head button[aria-pressed="true"]');
    expect(star?.getAttribute("aria-label")).toBe("Starred");
    // Its row says so too, to a screen reader as well: the star there is a named image.
    const rowStar = dom.container.querySelector('.inbox-row[data-select-id="b"] svg[aria-label="Starred"]');
    expect(rowStar?.getAttribute("role")).toBe("img");
    expect(rowStar?.hasAttribute("aria-hidden")).toBe(false);
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true })));
    await flush();
    expect(window.location.hash).toBe("#/inbox/c");
    expect(client.sent.find((c) => c.type === "deleteClips")).toMatchObject({ clipIds: ["b"] });
    expect(text()).toContain("B deleted");
  });
});

describe("reviewing everything", () => {
  // The clips are from this afternoon: the clock is set to their day, whatever day the test runs.
  afterEach(() => vi.useRealTimers());

  it("Mark all reviewed ends on All caught up; Show reviewed brings the list back", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 17, 13));
    window.location.hash = "#/inbox";
    const clips = [clip("a", { createdAt: new Date(2026, 11, 17, 12).getTime() }), clip("b", { createdAt: new Date(2026, 11, 17, 11).getTime() })];
    const client = libraryClient([], clips)
      .on("listMuteRanges", { type: "muteRanges", ranges: [] })
      .on("updateClip", (c) => {
        const cmd = c as unknown as { clipId: string; patch: { reviewed: boolean } };
        return { type: "clip", clip: { ...clips.find((x) => x.id === cmd.clipId)!, reviewed: cmd.patch.reviewed } };
      });
    const preferences = memoryPreferenceStorage({ firstRunDone: true });
    const store = new AppStore({ client, preferences, host: desktop });
    await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
    act(() => client.setConnection({ type: "open" }));
    await flush();
    expect(text()).toContain("2 new from today");
    const mark = [...dom.container.querySelectorAll("button")].find((b) => b.textContent === "Mark all reviewed")!;
    await act(async () => mark.click());
    await flush();
    await flush();
    expect(client.sent.filter((c) => c.type === "updateClip")).toHaveLength(2);
    expect(text()).toContain("All caught up");
    expect(text()).toContain("You've reviewed every clip from today.");
    const show = [...dom.container.querySelectorAll("button")].find((b) => b.textContent === "Show reviewed")!;
    await act(async () => show.click());
    expect(dom.container.querySelectorAll('[role="option"]')).toHaveLength(2);
  });
});
