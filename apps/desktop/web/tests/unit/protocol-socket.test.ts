import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DaemonClient, HEARTBEAT_MS, HEARTBEAT_REPLY_MS, OvistError, liveMedia, PendingRequests, RECONNECT_ADDRESS_TIMEOUT_MS, ReconnectingSocket, type ConnectionState, type ResponseResult } from "@halvane/protocol";
import { socketFactory } from "../support/fake-socket";
import { requestUrl } from "../support/fetch";
import { STATUS } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ReconnectingSocket", () => {
  it.each([
    [0, 200],
    [0.999999, 300],
  ])("a dropped open connection retries with random %s after %s ms", (random, delay) => {
    const f = socketFactory();
    const socket = new ReconnectingSocket({ url: "ws://x", createWebSocket: f.create, random: () => random });
    f.last().open();
    f.last().drop(1001, "daemon shutting down");
    expect(socket.state).toEqual({ type: "reconnecting", attempt: 1, retryInMs: delay, reason: "daemon shutting down" });
  });

  it("names an empty close by its code and closes its own side with 1000", () => {
    const f = socketFactory();
    const reasons: string[] = [];
    const socket = new ReconnectingSocket({ url: "ws://x", createWebSocket: f.create, random: () => 0.5, onDrop: (r) => reasons.push(r) });
    const first = f.last();
    first.readyState = 1;
    first.onclose?.({ code: 1006, reason: "" });
    expect(reasons).toEqual(["closed with code 1006"]);
    expect(first.closedWith).toEqual({ code: 1000, reason: "client closing" });
    expect(socket.state.type).toBe("reconnecting");
  });

  it("backs off 250, 500, 1000 while a first connection never opens, then resets after an open", () => {
    const f = socketFactory();
    const states: ConnectionState[] = [];
    const socket = new ReconnectingSocket({ url: "ws://x", createWebSocket: f.create, random: () => 0.5 });
    socket.onStateChange((s) => states.push(s));
    const delays: number[] = [];
    for (let i = 0; i < 3; i++) {
      f.last().drop(1006);
      const s = socket.state;
      if (s.type !== "reconnecting") throw new Error("expected reconnecting");
      delays.push(s.retryInMs);
      vi.advanceTimersByTime(s.retryInMs);
    }
    expect(delays).toEqual([250, 500, 1000]);
    expect(socket.state).toEqual({ type: "connecting", attempt: 4 });
    f.last().open();
    f.last().drop(1006);
    expect(socket.state).toMatchObject({ attempt: 1, retryInMs: 250 });
    expect(states.map((s) => s.type)).toContain("open");
  });

  it("stays closed after close: no timer, no listener call", () => {
    const f = socketFactory();
    const socket = new ReconnectingSocket({ url: "ws://x", createWebSocket: f.create });
    const seen: string[] = [];
    socket.onStateChange((s) => seen.push(s.type));
    f.last().drop(1006);
    socket.close();
    expect(seen).toEqual(["reconnecting", "closed"]);
    vi.advanceTimersByTime(60_000);
    expect(f.sockets).toHaveLength(1);
    expect(socket.state.type).toBe("closed");
    expect(seen).toEqual(["reconnecting", "closed"]);
  });
});

describe("ReconnectingSocket with an address asked before each reconnect", () => {
  it("goes first to its url, then asks before every attempt with the same back-off; a refusal sends nothing and names its cause", async () => {
    const f = socketFactory();
    const answers: (string | Error)[] = [new Error("127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder"), "ws://b/v1/ws?token=t2"];
    let asked = 0;
    const socket = new ReconnectingSocket({
      url: "ws://a/v1/ws?token=t1",
      createWebSocket: f.create,
      random: () => 0.5,
      reconnectUrl: async () => {
        asked += 1;
        const answer = answers.shift()!;
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    expect(f.sockets.map((s) => s.url)).toEqual(["ws://a/v1/ws?token=t1"]);
    expect(asked).toBe(0);
    f.last().open();
    f.last().drop(1006);
    expect(socket.state).toMatchObject({ type: "reconnecting", attempt: 1, retryInMs: 250 });
    await vi.advanceTimersByTimeAsync(250);
    expect(asked).toBe(1);
    // The refused attempt opened nothing, and waits as a failed connection would.
    expect(f.sockets).toHaveLength(1);
    expect(socket.state).toEqual({
      type: "reconnecting",
      attempt: 2,
      retryInMs: 250,
      reason: "127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder",
      cause: "127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder",
    });
    await vi.advanceTimersByTimeAsync(250);
    expect(asked).toBe(2);
    expect(f.sockets.map((s) => s.url)).toEqual(["ws://a/v1/ws?token=t1", "ws://b/v1/ws?token=t2"]);
    // While that attempt is under way, the refusal before it is still the cause.
    expect(socket.state).toEqual({ type: "connecting", attempt: 2, cause: "127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder" });
    f.last().open();
    expect(socket.state).toEqual({ type: "open" });
    socket.close();
  });

  it("drops an address that comes after a close, and gives up on one that doesn't come within its deadline", async () => {
    const f = socketFactory();
    let answer!: (url: string) => void;
    const socket = new ReconnectingSocket({ url: "ws://a", createWebSocket: f.create, random: () => 0.5, reconnectUrl: () => new Promise<string>((r) => (answer = r)) });
    f.last().drop(1006);
    await vi.advanceTimersByTimeAsync(250);
    expect(socket.state).toEqual({ type: "connecting", attempt: 2 });
    await vi.advanceTimersByTimeAsync(RECONNECT_ADDRESS_TIMEOUT_MS);
    expect(socket.state).toMatchObject({ type: "reconnecting", attempt: 3, cause: `no recorder address within ${RECONNECT_ADDRESS_TIMEOUT_MS / 1000} s` });
    await vi.advanceTimersByTimeAsync(1000);
    socket.close();
    answer("ws://late");
    await vi.advanceTimersByTimeAsync(0);
    expect(f.sockets).toHaveLength(1);
    expect(socket.state).toEqual({ type: "closed" });
  });
});

describe("PendingRequests", () => {
  // A body of the kind with none of its members: the table reads only the kind.
  const BODIES: Record<string, ResponseResult> = {
    status: { type: "ok", body: { type: "status", status: STATUS } },
    jobs: { type: "ok", body: { type: "jobs", jobs: [] } },
    empty: { type: "ok", body: { type: "empty" } },
  };
  const ok = (type: string): ResponseResult => BODIES[type]!;

  it("skips ids in flight and wraps after 4294967295", () => {
    const sent: number[] = [];
    const table = new PendingRequests(10_000, (id) => (sent.push(id), true));
    void table.add({ type: "getStatus" }).catch(() => {});
    table.setNextId(4294967295);
    void table.add({ type: "getStatus" }).catch(() => {});
    table.setNextId(4294967295);
    void table.add({ type: "getStatus" }).catch(() => {});
    expect(sent).toEqual([1, 4294967295, 2]);
  });

  it("sends queued requests in the order of adding once the transport takes them", () => {
    let open = false;
    const sent: string[] = [];
    const table = new PendingRequests(10_000, (_id, c) => (open ? (sent.push(c.type), true) : false));
    void table.add({ type: "getStatus" }).catch(() => {});
    void table.add({ type: "listJobs" }).catch(() => {});
    open = true;
    void table.add({ type: "getPcSettings" }).catch(() => {});
    expect(sent).toEqual(["getStatus", "listJobs", "getPcSettings"]);
  });

  it("fails an already aborted request at once without sending it", async () => {
    const sent: number[] = [];
    const table = new PendingRequests(10_000, (id) => (sent.push(id), true));
    const controller = new AbortController();
    controller.abort();
    await expect(table.add({ type: "getStatus" }, undefined, { signal: controller.signal })).rejects.toMatchObject({
      message: "getStatus aborted",
      kind: { type: "aborted" },
    });
    expect(sent).toEqual([]);
  });

  it("times out, and a late reply changes nothing", async () => {
    const table = new PendingRequests(10_000, () => true);
    const p = table.add({ type: "getStatus" }, undefined, { timeoutMs: 50 });
    vi.advanceTimersByTime(50);
    await expect(p).rejects.toMatchObject({ message: "getStatus timed out after 50 ms", kind: { type: "timeout" } });
    table.resolve(1, ok("status"));
    expect(table.size).toBe(0);
  });

  it("fails sent requests on a drop and keeps the unsent ones", async () => {
    let open = true;
    const table = new PendingRequests(10_000, () => open);
    const sent = table.add({ type: "getStatus" });
    open = false;
    const queued = table.add({ type: "listJobs" });
    table.failSent("connection lost");
    await expect(sent).rejects.toThrow("connection lost before getStatus was answered");
    open = true;
    table.flush();
    table.resolve(2, ok("jobs"));
    await expect(queued).resolves.toEqual({ type: "jobs", jobs: [] });
  });

  it("checks reply bodies against the command's kind", async () => {
    const table = new PendingRequests(10_000, () => true);
    const good = table.add({ type: "getCorvaneLink" });
    table.resolve(1, { type: "ok", body: { type: "corvaneLink", link: { type: "unlinked" } } });
    await expect(good).resolves.toMatchObject({ type: "corvaneLink" });
    const bad = table.add({ type: "getCorvaneLink" });
    table.resolve(2, ok("empty"));
    const error = await bad.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(OvistError);
    expect(error).toMatchObject({
      message: "getCorvaneLink answered empty, expected corvaneLink",
      kind: { type: "unexpectedBody", expected: "corvaneLink", received: "empty" },
    });
    const refused = table.add({ type: "getStatus" });
    table.resolve(3, { type: "err", error: { code: "conflict", message: "busy" } });
    const apiError = (await refused.catch((e: unknown) => e)) as OvistError;
    expect(apiError.message).toBe("busy");
    expect(apiError.hasCode("conflict")).toBe(true);
  });
});

describe("DaemonClient", () => {
  it("percent-encodes the token in the socket URL and every media URL", () => {
    const f = socketFactory();
    const client = new DaemonClient({ url: "ws://127.0.0.1:47820", token: "a+b/c=", createWebSocket: f.create });
    expect(f.last().url).toBe("ws://127.0.0.1:47820/v1/ws?token=a%2Bb%2Fc%3D");
    f.last().open();
    const m = client.media;
    const owner = { type: "session" as const, sessionId: "s 1" };
    const urls = [
      m.clipFile("c1"),
      m.clipThumbnail("c1"),
      m.segment("s1", 3),
      m.filmstripIndex(owner),
      m.filmstripSheet(owner, "sheet-0.jpg", "storyboard"),
      m.peaks({ type: "clip", clipId: "c1" }, "game", 100),
      m.sessionPoster("s1"),
      m.installedGameIcon("g/1"),
      m.audioTestFile("t1"),
      m.audioProgramIcon("i1"),
    ];
    for (const url of urls) expect(url).toMatch(/^http:\/\/127\.0\.0\.1:47820\/v1\/.*[?&]token=a%2Bb%2Fc%3D$/);
    expect(m.filmstripIndex(owner)).toBe("http://127.0.0.1:47820/v1/sessions/s%201/filmstrip/index.json?token=a%2Bb%2Fc%3D");
    expect(m.filmstripIndex(owner, { from: 5000000 })).toBe(
      "http://127.0.0.1:47820/v1/sessions/s%201/filmstrip/index.json?from=5000000&token=a%2Bb%2Fc%3D",
    );
    client.close();
  });

  it("reconnects where its reconnect says, with that token, and makes media URLs there once that socket opens", async () => {
    const f = socketFactory();
    let answer: (address: { url: string; token: string }) => void = () => {};
    const client = new DaemonClient({
      url: "ws://127.0.0.1:47820",
      token: "old",
      createWebSocket: f.create,
      random: () => 0.5,
      reconnect: () => new Promise((resolve) => (answer = resolve)),
    });
    const seen: (string | null)[] = [];
    client.onConnectionChange(() => seen.push(client.media.clipFile("c")));
    const clipFile = () => client.media.clipFile("c");
    // Before the first socket opens, while it is down, while the shell is asked, and while the
    // socket to the new address is still connecting, no media URL carries the token anywhere.
    expect(clipFile()).toBeNull();
    f.last().open();
    expect(clipFile()).toBe("http://127.0.0.1:47820/v1/clips/c/file?token=old");
    const first = client.media;
    f.last().drop(1006);
    expect(clipFile()).toBeNull();
    expect(client.media.served).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(clipFile()).toBeNull();
    answer({ url: "ws://127.0.0.1:47821", token: "n/w" });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.last().url).toBe("ws://127.0.0.1:47821/v1/ws?token=n%2Fw");
    expect(clipFile()).toBeNull();
    f.last().open();
    expect(clipFile()).toBe("http://127.0.0.1:47821/v1/clips/c/file?token=n%2Fw");
    expect(client.media).not.toBe(first);
    // Every listener of the connection heard of each change with the URLs of that moment.
    expect(seen.filter((u) => u !== null)).toEqual([
      "http://127.0.0.1:47820/v1/clips/c/file?token=old",
      "http://127.0.0.1:47821/v1/clips/c/file?token=n%2Fw",
    ]);
    expect(seen.at(-2)).toBeNull();
    client.close();
    expect(clipFile()).toBeNull();
  });

  it("media URLs made once for a whole life follow the address of the moment", async () => {
    const f = socketFactory();
    const client = new DaemonClient({ url: "ws://127.0.0.1:47820", token: "t", createWebSocket: f.create, random: () => 0.5, reconnect: async () => ({ url: "ws://127.0.0.1:47821", token: "t" }) });
    const live = liveMedia(client);
    expect(live.segment("s", 0)).toBeNull();
    f.last().open();
    expect(live.segment("s", 0)).toBe("http://127.0.0.1:47820/v1/sessions/s/segments/0?token=t");
    f.last().drop(1006);
    expect(live.segment("s", 0)).toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    f.last().open();
    expect(live.segment("s", 0)).toBe("http://127.0.0.1:47821/v1/sessions/s/segments/0?token=t");
    client.close();
  });

  // A recorder stopped with SIGSTOP keeps its socket open and answers nothing: the client asks
  // after a quiet spell and, hearing nothing, finds the recorder again through its reconnect.
  it("a quiet connection is asked for the status, and one that answers nothing at all is given up and found again", async () => {
    const f = socketFactory();
    let asked = 0;
    const client = new DaemonClient({
      url: "ws://127.0.0.1:1",
      token: "t",
      createWebSocket: f.create,
      random: () => 0.5,
      reconnect: async () => ((asked += 1), { url: "ws://127.0.0.1:1", token: "t" }),
    });
    const states: ConnectionState[] = [];
    client.onConnectionChange((s) => states.push(s));
    const first = f.last();
    first.open();
    // Frames keep a connection from being asked.
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS - 1_000);
    first.receive({ type: "event", event: { type: "jobsChanged" } });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS - 1_000);
    expect(first.sent).toEqual([]);
    // Quiet: it is asked, and an answer keeps it.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(first.lastRequest().command.type).toBe("getStatus");
    first.receive({ type: "response", id: first.lastRequest().id, result: { type: "ok", body: { type: "status", status: STATUS } } });
    // Quiet again, and then nothing at all.
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS - 1);
    expect(first.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(first.sent).toHaveLength(2);
    expect(client.connection.type).toBe("open");
    await vi.advanceTimersByTimeAsync(HEARTBEAT_REPLY_MS - 1);
    expect(client.connection.type).toBe("open");
    await vi.advanceTimersByTimeAsync(1);
    expect(states.find((s) => s.type === "reconnecting")).toMatchObject({ reason: `the recorder didn't answer within ${HEARTBEAT_REPLY_MS / 1000} s`, cause: "the recorder isn't answering" });
    expect(client.media.clipFile("c")).toBeNull();
    expect(first.closedWith).not.toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    expect(asked).toBe(1);
    expect(f.sockets).toHaveLength(2);
    client.close();
  });

  it("serves a secure origin on https and wss", () => {
    const f = socketFactory();
    const client = new DaemonClient({ url: "wss://host:1234", token: "t", createWebSocket: f.create });
    expect(f.last().url).toBe("wss://host:1234/v1/ws?token=t");
    f.last().open();
    expect(client.media.clipFile("c")).toBe("https://host:1234/v1/clips/c/file?token=t");
    client.close();
  });

  it("after close: closed, requests fail with 'client is closed', listeners stay silent", async () => {
    const f = socketFactory();
    const client = new DaemonClient({ url: "ws://127.0.0.1:1", token: "t", createWebSocket: f.create });
    const waiting = client.request({ type: "getStatus" });
    const events: unknown[] = [];
    client.subscribe((e) => events.push(e));
    client.close();
    await expect(waiting).rejects.toThrow("client closed");
    expect(client.connection.type).toBe("closed");
    await expect(client.request({ type: "getStatus" })).rejects.toThrow("client is closed");
    f.last().receive({ type: "event", event: { type: "status" } });
    expect(events).toEqual([]);
  });

  it("flushes on open, answers by id and passes events on; malformed frames are dropped", async () => {
    const f = socketFactory();
    const client = new DaemonClient({ url: "ws://127.0.0.1:1", token: "t", createWebSocket: f.create });
    const events: unknown[] = [];
    client.subscribe((e) => events.push(e));
    const status = client.request({ type: "getStatus" });
    f.last().open();
    const { id, command } = f.last().lastRequest();
    expect(command).toEqual({ type: "getStatus" });
    f.last().receive("not json");
    // An event is passed on only in its declared shape: not a status without its members or an id
    // that is a number; a member the record doesn't name is skipped, as a newer recorder may add one.
    f.last().receive({ type: "event", event: { type: "status", status: {} } });
    f.last().receive({ type: "event", event: { type: "openClip", clipId: 4 } });
    f.last().receive({ type: "event", event: { type: "clipsDeleted", clipIds: ["a"], extra: 1 } });
    f.last().receive({ type: "event", event: { type: "openClip", clipId: "c1" } });
    f.last().receive({ type: "response", id, result: { type: "ok", body: { type: "status", status: STATUS } } });
    await expect(status).resolves.toEqual({ type: "status", status: STATUS });
    expect(events).toMatchObject([{ type: "clipsDeleted", clipIds: ["a"] }, { type: "openClip", clipId: "c1" }]);
    client.close();
  });

  it.each([{ type: "ok" }, { type: "ok", body: null }, { type: "err" }, { type: "done", body: { type: "status" } }])(
    "drops the reply %j and answers the request by its next well-formed reply",
    async (result) => {
      const f = socketFactory();
      const client = new DaemonClient({ url: "ws://127.0.0.1:1", token: "t", createWebSocket: f.create });
      const jobs = client.request({ type: "listJobs" });
      f.last().open();
      const { id } = f.last().lastRequest();
      f.last().receive({ type: "response", id, result });
      f.last().receive({ type: "response", id, result: { type: "ok", body: { type: "jobs", jobs: [] } } });
      await expect(jobs).resolves.toEqual({ type: "jobs", jobs: [] });
      client.close();
    },
  );
});

describe("ProbedWebSocket", () => {
  it("opens the socket only once the health route answers", async () => {
    const { ProbedWebSocket } = await import("@halvane/protocol");
    const f = socketFactory();
    const asked: string[] = [];
    const probe = new ProbedWebSocket("ws://127.0.0.1:9/v1/ws?token=secret", f.create, async (url) => {
      asked.push(requestUrl(url));
      return new Response(null);
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual(["http://127.0.0.1:9/v1/health"]);
    expect(f.sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:9/v1/ws?token=secret"]);
    const opened = vi.fn();
    probe.onopen = opened;
    f.last().open();
    expect(opened).toHaveBeenCalled();
    expect(probe.readyState).toBe(1);
  });

  it("reads an absent recorder as a close with code 1006 and never opens the socket", async () => {
    const { ProbedWebSocket } = await import("@halvane/protocol");
    const f = socketFactory();
    const probe = new ProbedWebSocket("ws://127.0.0.1:9/v1/ws?token=secret", f.create, async () => {
      throw new TypeError("Failed to fetch");
    });
    const closes: unknown[] = [];
    probe.onclose = (e) => closes.push(e);
    await vi.advanceTimersByTimeAsync(0);
    expect(closes).toEqual([{ code: 1006, reason: "" }]);
    expect(f.sockets).toHaveLength(0);
  });
});
