import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush } from "../support/app-views";
import { clip, libraryClient, session } from "../support/scripted-client";

// The screens that show a session's game events and mic mutes ask for them again when a
// reconnect's full load drops them, and ask once the session is listed when they open before it.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const kill = { sessionId: "s1", at: 5, game: "cs2", kind: { type: "kill" }, source: "officialApi", confidence: 1 };
const death = { ...kill, at: 9, kind: { type: "death" } };
const mute = { id: "m1", trackId: "mic", range: { start: 0, end: 1 }, source: "user" };

/** A recorder whose session has one event and one mute, until the test adds to them. */
function recorder() {
  const lists = { events: [kill] as unknown[], mutes: [mute] as unknown[] };
  const client = libraryClient([session("s1")], [clip("a")])
    .on("listEvents", () => ({ type: "events", events: lists.events }))
    .on("listMuteRanges", () => ({ type: "muteRanges", ranges: lists.mutes }));
  return { client, lists };
}

describe("a session's events and mutes on screen", () => {
  it.each([
    ["the Recap", "#/session/s1"],
    ["the clip view", "#/clip/a"],
    ["the editor", "#/edit/a"],
  ])("%s asks again after a reconnect", async (_name, hash) => {
    const { client, lists } = recorder();
    const { store } = await mount(hash, { client });
    await flush();
    expect(store.getState().events.s1).toEqual([kill]);
    expect(store.getState().mutes.s1).toEqual([mute]);
    // While the connection was away the recorder found another event and the user muted again elsewhere.
    lists.events = [kill, death];
    lists.mutes = [mute, { ...mute, id: "m2" }];
    await act(async () => {
      client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
      client.setConnection({ type: "open" });
    });
    await flush();
    expect(store.getState().events.s1).toEqual([kill, death]);
    expect(store.getState().mutes.s1?.map((m) => m.id)).toEqual(["m1", "m2"]);
  });

  it("the Recap opened before the library arrived asks once the session is listed", async () => {
    const { client } = recorder();
    let listSessions!: () => void;
    client.on("listSessions", () => new Promise((resolve) => (listSessions = () => resolve({ type: "sessions", sessions: [session("s1")], nextCursor: null }))) as never);
    const { store } = await mount("#/session/s1", { client });
    expect(client.sentTypes()).not.toContain("listEvents");
    await act(async () => listSessions());
    await flush();
    expect(store.getState().events.s1).toEqual([kill]);
  });
});
