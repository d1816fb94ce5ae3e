import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import { useSessionPieces } from "@halvane/app/player/pieces";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { reactRoot } from "../support/react-root";
import { S, libraryClient, session } from "../support/scripted-client";

// A live session's pieces on this PC grow from the recorder's sealed segments; the segments
// sealed while the connection was away come with the list asked again on the reconnect.

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const dom = reactRoot();

const live = session("live", { deviceId: "here", state: { type: "live", liveEdge: 6 * S, sealedUntil: 6 * S } }) as unknown as Session;
const segment = (seq: number) => ({ sessionId: "live", seq, start: seq * 2 * S, duration: 2 * S, size: 1 });

function Probe({ onPieces }: { onPieces: (urls: string[]) => void }) {
  onPieces(useSessionPieces(live).map((p) => p.url));
  return null;
}

describe("a live session's pieces on this PC", () => {
  it("take in the segments sealed while the connection was away, asked again on the reconnect", async () => {
    let sealed = [segment(0), segment(1)];
    const client = libraryClient([live]).on("listSegments", () => ({ type: "segments", segments: sealed }));
    Object.defineProperty(client, "media", { value: { served: true, segment: (id: string, seq: number) => `seg:${id}:${seq}` } });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5 });
    store.start();
    client.setConnection({ type: "open" });
    let urls: string[] = [];
    await act(async () =>
      dom.root.render(
        <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}>
          <Probe onPieces={(u) => (urls = u)} />
        </AppProvider>,
      ),
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(urls).toEqual(["seg:live:0", "seg:live:1"]);

    client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
    sealed = [segment(0), segment(1), segment(2)];
    await act(async () => client.setConnection({ type: "open" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(urls).toEqual(["seg:live:0", "seg:live:1", "seg:live:2"]);
  });
});
