import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DaemonClient, type ConnectionState, type MediaUrls, type Session } from "@halvane/protocol";
import { AppProvider, useMedia } from "@halvane/app/page/context";
import { useSessionPieces } from "@halvane/app/player/pieces";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { desktop, settle } from "../support/app-views";
import { reactRoot } from "../support/react-root";
import { S, ScriptedClient, libraryClient, session as rawSession } from "../support/scripted-client";

// What a page builds from the recorder's media URLs follows its connection: nothing while the
// address is unconfirmed (the recorder went away; another user's program may hold its port
// now), everything again at the address the next connection opened at.

/** A scripted client whose media URLs are those of a real recorder client's, at the address set last. */
function movingClient(sessions: unknown[]): ScriptedClient & { moveTo(port: number | null, state: ConnectionState): void } {
  let urls = mediaAt(null);
  const client = libraryClient(sessions);
  Object.defineProperty(client, "media", { get: () => urls });
  return Object.assign(client, {
    moveTo(port: number | null, state: ConnectionState) {
      urls = mediaAt(port);
      client.setConnection(state);
    },
  });
}

// The media of a real client that is open at `port`, or of one that has no connection.
function mediaAt(port: number | null): MediaUrls {
  const sockets: { readyState: number; onopen: (() => void) | null }[] = [];
  const client = new DaemonClient({
    url: `ws://127.0.0.1:${port ?? 1}`,
    token: "secret",
    createWebSocket: () => {
      const socket = { readyState: 0, send() {}, close() {}, onopen: null as (() => void) | null, onmessage: null, onclose: null, onerror: null };
      sockets.push(socket);
      return socket;
    },
  });
  if (port !== null) {
    sockets[0]!.readyState = 1;
    sockets[0]!.onopen?.();
  }
  return client.media;
}

const session = (id: string, extra: Record<string, unknown> = {}) => rawSession(id, extra) as unknown as Session;

describe("recorder media across a reconnect", () => {
  const dom = reactRoot();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] }));
  afterEach(() => vi.useRealTimers());

  it("a playing session's pieces and every URL of the moment carry no token while the recorder is away, and come back at its new port", async () => {
    const live = session("s1", { state: { type: "live", liveEdge: 8 * S, sealedUntil: 8 * S } });
    const client = movingClient([live]);
    client.on("listSegments", {
      type: "segments",
      segments: [
        { sessionId: "s1", seq: 0, start: 0, duration: 4 * S },
        { sessionId: "s1", seq: 1, start: 4 * S, duration: 4 * S },
      ],
    });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: desktop() });
    store.start();
    const seen: string[][] = [];
    function Probe() {
      const pieces = useSessionPieces(live);
      const media = useMedia();
      const urls = [...pieces.map((p) => p.url), media.sessionPoster("s1"), media.clipThumbnail("c1"), media.filmstripSheet({ type: "session", sessionId: "s1" }, "a.jpg", "storyboard")];
      useEffect(() => void seen.push(urls.filter((u): u is string => u !== null)));
      return null;
    }
    const during = async (step: () => void) => {
      seen.length = 0;
      await act(async () => {
        step();
        await settle();
      });
      return { all: seen.flat(), last: seen.at(-1) ?? [] };
    };
    await during(() =>
      dom.root.render(
        <AppProvider value={{ store, host: desktop(), speedTest: null, remote: null, games: null, derivatives: null }}>
          <Probe />
        </AppProvider>,
      ),
    );
    const first = await during(() => client.moveTo(47820, { type: "open" }));
    expect(first.last.filter((u) => u.includes("/segments/"))).toEqual([
      "http://127.0.0.1:47820/v1/sessions/s1/segments/0?token=secret",
      "http://127.0.0.1:47820/v1/sessions/s1/segments/1?token=secret",
    ]);
    // Killed: the page renders again with no address at all, however long the recorder is away.
    const away = await during(() => client.moveTo(null, { type: "reconnecting", attempt: 1, retryInMs: 250, reason: "closed with code 1006" }));
    expect(seen.length).toBeGreaterThan(0);
    expect(away.all).toEqual([]);
    expect((await during(() => client.moveTo(null, { type: "connecting", attempt: 2 }))).all).toEqual([]);
    // Back on another port: every URL is built again there, none left at the old one.
    const back = await during(() => client.moveTo(47831, { type: "open" }));
    expect(back.last.filter((u) => u.includes("/segments/"))).toHaveLength(2);
    expect(back.last).toHaveLength(5);
    for (const url of back.all) expect(url).toMatch(/^http:\/\/127\.0\.0\.1:47831\//);
  });
});
