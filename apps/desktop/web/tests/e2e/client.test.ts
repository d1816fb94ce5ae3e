import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { DaemonClient, type DaemonEvent, type WebSocketLike } from "@halvane/protocol";
import { Recorder } from "./support/recorder";
import { POLL_EVERY_MS, POLL_MS, QUIET_MS, REQUEST_MS } from "./support/waits";

const nodeSocket = (url: string) => new WebSocket(url, { headers: { origin: "http://127.0.0.1" } }) as unknown as WebSocketLike; // cast: Node's ws socket is the protocol's socket interface

const until = async (test: () => boolean, ms = POLL_MS) => {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, POLL_EVERY_MS));
  }
};

describe("the recorder client against run --simulated", () => {
  const recorder = new Recorder();
  beforeAll(() => recorder.start());
  afterAll(() => recorder.dispose());

  it("receives status as the first event and answers requests with their bodies", async () => {
    const client = new DaemonClient({ url: recorder.url, token: recorder.token, createWebSocket: nodeSocket });
    const events: DaemonEvent[] = [];
    client.subscribe((e) => events.push(e));
    const status = await client.request({ type: "getStatus" });
    expect(status.type).toBe("status");
    await until(() => events.length > 0);
    expect(events[0]!.type).toBe("status");
    const unknown = await client.request({ type: "getSession", sessionId: "nope" }).catch((e: Error) => e);
    expect(unknown).toBeInstanceOf(Error);
    client.close();
  });

  it("fails a waiting getStatus with the connection lost when the frozen recorder is killed", async () => {
    const client = new DaemonClient({ url: recorder.url, token: recorder.token, createWebSocket: nodeSocket });
    await client.request({ type: "getStatus" });
    await recorder.freeze();
    const waiting = client.request({ type: "getStatus" }, { timeoutMs: REQUEST_MS }).then(() => null, (e: Error) => e);
    await new Promise((r) => setTimeout(r, QUIET_MS));
    await recorder.kill();
    expect((await waiting)?.message).toBe("connection lost before getStatus was answered");
    expect(["reconnecting", "connecting"]).toContain(client.connection.type);
    client.close();
  });
});
