import { act } from "react";
import { describe, expect, it } from "vitest";
import type { Session } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import type { PcView } from "@halvane/app/lib/account/pcs";
import { posterSheetName, sessionPicture, withVersion, type SessionPictureInputs } from "@halvane/app/lib/thumbnails";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { SessionThumb, useSessionPicture } from "../../packages/app/src/components/clips/SessionThumb";
import { S, libraryClient, session as rawSession } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";
import { FakeCloud } from "../support/fake-cloud";

const dom = reactRoot();
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const onDevice = (deviceId: string) => ({ location: { type: "device", deviceId }, state: "present" });
const inCloud = { location: { type: "cloud" }, state: "present" };
const live = { type: "live", liveEdge: 30 * S, sealedUntil: 28 * S };
const session = (extra: Record<string, unknown> = {}) => rawSession("s1", { placements: [onDevice("d1")], ...extra }) as unknown as Session;
const pc = (id: string, online: boolean) => ({ id, name: id, presence: online ? { type: "online" } : { type: "offline", lastSeen: null } }) as unknown as PcView;
const here: SessionPictureInputs = { inLibrary: true, poster: "http://127.0.0.1:9/sessions/s1/poster.jpg", version: 0, pcs: [], cloudFrame: null };
const away: SessionPictureInputs = { ...here, inLibrary: false, poster: null, pcs: [pc("d1", false)] };

describe("a session's picture", () => {
  it.each([
    ["the recorder's poster of its own session", session(), here, { type: "image", url: here.poster }],
    ["the poster of a live session", session({ state: live, placements: [] }), here, { type: "image", url: here.poster }],
    ["no poster once the recording was cleaned up", session({ placements: [] }), here, { type: "none", reason: "cleanedUp" }],
    ["the cloud's frame when the cloud streams it", session({ placements: [inCloud] }), { ...away, cloudFrame: "https://cloud/00000003.jpg" }, { type: "image", url: "https://cloud/00000003.jpg" }],
    ["Recording for another PC's live session", session({ state: live }), away, { type: "none", reason: "recording" }],
    ["PC offline while its PC is away", session(), away, { type: "none", reason: "offline" }],
    ["no reason while its PC is online", session(), { ...away, pcs: [pc("d1", true)] }, { type: "none", reason: "none" }],
  ])("%s", (_, s, inputs, want) => {
    expect(sessionPicture(s, inputs)).toEqual(want);
  });

  it.each([
    ["http://h/p.jpg?token=t", 2, "http://h/p.jpg?token=t&v=2"],
    ["http://h/p.jpg", 1, "http://h/p.jpg?v=1"],
    ["http://h/p.jpg", 0, "http://h/p.jpg"],
    ["data:image/png;base64,AAAA", 3, "data:image/png;base64,AAAA"],
  ])("versions %s at %d", (url, v, want) => {
    expect(withVersion(url, v)).toBe(want);
  });

  it("names the cloud sheet by the segment's sequence", () => {
    expect(posterSheetName({ seq: 12 })).toBe("00000012.jpg");
  });
});

describe("the session tile", () => {
  async function mount(s: Session, compact = false) {
    const client = libraryClient([s]);
    Object.defineProperty(client, "media", { value: { sessionPoster: (id: string) => `http://127.0.0.1:9/sessions/${id}/poster.jpg` } });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    store.start();
    act(() => client.setConnection({ type: "open" }));
    await flush();
    function Tile() {
      return <SessionThumb picture={useSessionPicture(s, [])} compact={compact} />;
    }
    act(() => dom.root.render(<AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}><Tile /></AppProvider>));
    await flush();
    return client;
  }

  it("reloads the poster each time the recorder announces a new one", async () => {
    const client = await mount(session());
    const src = () => dom.container.querySelector("img")?.getAttribute("src");
    expect(src()).toBe("http://127.0.0.1:9/sessions/s1/poster.jpg");
    const announce = (sessionId: string) => act(() => client.emit({ type: "derivativesUpdated", kind: "poster", owner: { type: "session", sessionId } }));
    announce("s1");
    announce("other");
    announce("s1");
    expect(src()).toBe("http://127.0.0.1:9/sessions/s1/poster.jpg?v=2");
  });

  it("another PC's streamed session shows the cloud copy's frame, its segments listed once for every tile", async () => {
    const cloud = new FakeCloud().on("listSegments", [0, 4, 8, 12, 16].map((start, seq) => ({ seq, start: start * S, duration: 4 * S })));
    const client = libraryClient();
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost, cloud });
    const remote = rawSession("r1", { deviceId: "other", placements: [inCloud] }) as unknown as Session;
    function Tile() {
      return <SessionThumb picture={useSessionPicture(remote, [])} />;
    }
    act(() =>
      dom.root.render(
        <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}>
          <Tile />
          <Tile />
        </AppProvider>,
      ),
    );
    await flush();
    const srcs = [...dom.container.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(srcs).toEqual(["https://cloud.test/v1/sessions/r1/filmstrip/00000003.jpg", "https://cloud.test/v1/sessions/r1/filmstrip/00000003.jpg"]);
    expect(cloud.called("listSegments")).toEqual([["r1"]]);
  });

  it("says why there is no picture, unless compact", async () => {
    await mount(session({ placements: [] }));
    expect(dom.container.querySelector(".thumb-reason")?.textContent).toBe("Recording cleaned up");
    await mount(session({ placements: [] }), true);
    expect(dom.container.querySelector(".thumb-reason")).toBeNull();
  });
});
