import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Gateway, type ConnectionState } from "@halvane/protocol";
import { socketFactory } from "../support/fake-socket";
import { STATUS as RECORDER_STATUS } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const STATUS = { type: "status", status: RECORDER_STATUS };

function gateway() {
  const f = socketFactory();
  const g = new Gateway({ url: "wss://c.example/v1/gateway", createWebSocket: f.create, random: () => 0.5 });
  return { f, g };
}

const outcome = (p: Promise<unknown>) => p.then((v) => ({ ok: v }), (e: Error) => ({ err: e.message, kind: (e as { kind?: unknown }).kind }));

describe("Gateway requests", () => {
  it("queues a request until the socket opens, then sends it with the device id", async () => {
    const { f, g } = gateway();
    const answer = g.request("pc-2", { type: "getStatus" });
    expect(f.last().sent).toEqual([]);
    f.last().open();
    const sent = JSON.parse(f.last().sent[0]!) as { deviceId: string; id: number; command: unknown };
    expect(sent).toEqual({ deviceId: "pc-2", id: 1, command: { type: "getStatus" } });
    f.last().receive({ type: "response", id: 1, result: { type: "ok", body: STATUS } });
    expect(await answer).toEqual(STATUS);
  });

  it("times out an unanswered request after 35 s; a reply without a body does not answer it", async () => {
    const { f, g } = gateway();
    f.last().open();
    const answer = outcome(g.request("pc-2", { type: "getStatus" }));
    vi.advanceTimersByTime(34_999);
    f.last().receive("{not json");
    f.last().receive({ type: "response", id: 1, result: { type: "ok" } });
    f.last().receive({ type: "response", id: 99, result: { type: "ok", body: STATUS } });
    vi.advanceTimersByTime(1);
    expect(await answer).toEqual({ err: "getStatus timed out after 35000 ms", kind: { type: "timeout" } });
  });

  it("fails a sent request on a drop and sends one queued during the outage after the reconnect", async () => {
    const { f, g } = gateway();
    f.last().open();
    const lost = outcome(g.request("pc-2", { type: "getStatus" }));
    f.last().drop(1006, "gone");
    const queued = g.request("pc-2", { type: "getStatus" });
    expect(await lost).toEqual({ err: "connection to Halvane Cloud lost before getStatus was answered", kind: { type: "disconnected" } });
    vi.advanceTimersByTime(250);
    f.last().open();
    const id = f.last().lastRequest().id;
    f.last().receive({ type: "response", id, result: { type: "err", error: { code: "unavailable", message: "recorder busy" } } });
    await expect(queued).rejects.toMatchObject({ message: "recorder busy", kind: { type: "api", code: "unavailable" } });
  });

  it.each([
    ["another kind of body", { type: "empty" }, "getStatus answered empty, expected status"],
    ["a status without its members", { type: "status", status: {} }, "getStatus answered a status it can't be: $.status.state: missing from RecorderStatus"],
  ])("answers %s with unexpectedBody", async (_name, body, err) => {
    const { f, g } = gateway();
    f.last().open();
    const answer = outcome(g.request("pc-2", { type: "getStatus" }));
    f.last().receive({ type: "response", id: 1, result: { type: "ok", body } });
    const got = await answer;
    expect(got).toMatchObject({ kind: { type: "unexpectedBody" } });
    expect("err" in got ? got.err.split("\n")[0] : got).toBe(err);
  });

  it("reads an answer holding members it does not name, as a newer recorder's may", async () => {
    const { f, g } = gateway();
    f.last().open();
    const answer = g.request("pc-2", { type: "getStatus" });
    const body = { type: "status", status: { ...RECORDER_STATUS, addedLater: { nested: [1] } }, extra: 1 };
    f.last().receive({ type: "response", id: 1, result: { type: "ok", body } });
    expect(await answer).toMatchObject(STATUS);
  });

  it("closing one device's client fails only that device's requests; a closed gateway refuses", async () => {
    const { f, g } = gateway();
    f.last().open();
    const a = g.device("pc-a", { online: true });
    g.device("pc-b", { online: true });
    const mine = outcome(a.request({ type: "getStatus" }));
    const other = g.request("pc-b", { type: "getStatus" });
    a.close();
    expect(await mine).toMatchObject({ err: "client closed" });
    expect(await outcome(a.request({ type: "getStatus" }))).toMatchObject({ err: "client is closed" });
    f.last().receive({ type: "response", id: 2, result: { type: "ok", body: STATUS } });
    expect(await other).toEqual(STATUS);
    g.close();
    expect(await outcome(g.request("pc-b", { type: "getStatus" }))).toMatchObject({ err: "gateway is closed" });
  });
});

describe("Gateway presence", () => {
  it("turns an unannounced device offline 1,500 ms after a reconnect, an announced one online", () => {
    const { f, g } = gateway();
    const quiet = g.device("pc-quiet", { online: true });
    const loud = g.device("pc-loud", { online: false });
    const states: ConnectionState[] = [];
    loud.onConnectionChange((s) => states.push(s));
    f.last().open();
    f.last().drop(1006);
    vi.advanceTimersByTime(250);
    f.last().open();
    expect(g.isOnline("pc-quiet")).toBeNull();
    expect(quiet.connection).toEqual({ type: "connecting", attempt: 1 });
    f.last().receive({ type: "cloud", event: { type: "deviceOnline", deviceId: "pc-loud" } });
    vi.advanceTimersByTime(1_499);
    expect(g.isOnline("pc-quiet")).toBeNull();
    vi.advanceTimersByTime(1);
    expect(g.isOnline("pc-quiet")).toBe(false);
    expect(quiet.connection).toEqual({ type: "offline", reason: "The recorder isn't connected to Halvane Cloud" });
    expect(loud.connection).toEqual({ type: "open" });
    expect(states.at(-1)).toEqual({ type: "open" });
  });

  it("passes cloud events on and reports a client state change once", () => {
    const { f, g } = gateway();
    f.last().open();
    const client = g.device("pc-1", { online: true });
    const events: unknown[] = [];
    const states: string[] = [];
    g.onCloudEvent((e) => events.push(e));
    client.onConnectionChange((s) => states.push(s.type));
    f.last().receive({ type: "cloud", event: { type: "deviceOffline", deviceId: "pc-1" } });
    f.last().receive({ type: "cloud", event: { type: "deviceOffline", deviceId: "pc-1" } });
    f.last().receive({ type: "cloud", event: { type: "clipPurged", clipId: "c" } });
    // Events of no declared shape go no further: a variant the cloud doesn't have, one without its
    // device, a clip id that is a number.
    f.last().receive({ type: "cloud", event: { type: "clipUploaded", clipId: "c" } });
    f.last().receive({ type: "cloud", event: { type: "deviceOnline" } });
    f.last().receive({ type: "cloud", event: { type: "clipPurged", clipId: 7 } });
    expect(states).toEqual(["offline"]);
    expect(events).toEqual([
      { type: "deviceOffline", deviceId: "pc-1" },
      { type: "deviceOffline", deviceId: "pc-1" },
      { type: "clipPurged", clipId: "c" },
    ]);
  });

  it("gives device events to that device's subscribers only", () => {
    const { f, g } = gateway();
    f.last().open();
    const seen: unknown[] = [];
    g.device("pc-1", { online: true }).subscribe((e) => seen.push(e));
    f.last().receive({ type: "deviceEvent", deviceId: "pc-2", event: { type: "openClip", clipId: "x" } });
    f.last().receive({ type: "deviceEvent", deviceId: "pc-1", event: { type: "openClip", clipId: "y" } });
    f.last().receive({ type: "deviceEvent", deviceId: "pc-1", event: { type: "openClip" } });
    f.last().receive({ type: "deviceEvent", deviceId: "pc-1", event: { type: "clipsDeleted", clipIds: "y" } });
    expect(seen).toEqual([{ type: "openClip", clipId: "y" }]);
  });
});
