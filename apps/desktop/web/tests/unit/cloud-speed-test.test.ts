import { afterEach, describe, expect, it, vi } from "vitest";
import { HttpSpeedTest, REQUEST_DEADLINE_MS, cloudFit, latencyStats, recommendedUploadCap, type SpeedTestProgress } from "@halvane/protocol";
import { socketFactory } from "../support/fake-socket";
import { requestUrl } from "../support/fetch";

afterEach(() => vi.useRealTimers());

describe("speed test advice", () => {
  it.each([
    [40_000, 10_000],
    [9_000, 2_000],
    [10_000, 2_500],
    [0, 0],
    [-5, 0],
  ])("recommendedUploadCap(%i) = %i", (upload, cap) => {
    expect(recommendedUploadCap(upload)).toBe(cap);
  });

  it.each([
    [180_000, { type: "cloudOnly", recommendedKbps: 50_000 }],
    [40_000, { type: "streamWithLocalCopy", recommendedKbps: 10_000 }],
    [20_000, { type: "localOnly" }],
  ])("cloudFit of %i kbit/s", (uploadKbps, fit) => {
    expect(cloudFit({ uploadKbps })).toEqual(fit);
  });

  it.each([
    [[30, 10, 20], { latencyMs: 20, jitterMs: 15 }],
    [[10, 20], { latencyMs: 15, jitterMs: 10 }],
    [[7], { latencyMs: 7, jitterMs: 0 }],
    [[], { latencyMs: 0, jitterMs: 0 }],
  ])("latencyStats(%j)", (samples, stats) => {
    expect(latencyStats(samples)).toEqual(stats);
  });
});

/** An ingest stand-in on a fake clock: each request moves the clock by `requestMs`. */
function ingest(options: { requestMs?: number; serverMicros?: number; report?: (size: number) => unknown } = {}) {
  let clock = 0;
  const seen: { url: string; init: RequestInit }[] = [];
  const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = requestUrl(input);
    seen.push({ url, init: init ?? {} });
    clock += options.requestMs ?? 10;
    const path = new URL(url).pathname;
    if (path.endsWith("/ping")) return new Response(null, { status: 204 });
    if (path.endsWith("/download")) {
      const bytes = Number(new URL(url).searchParams.get("bytes"));
      return new Response(new Uint8Array(bytes), { status: 200 });
    }
    const size = (init?.body as Uint8Array).byteLength;
    const report = options.report ? options.report(size) : { bytes: size, elapsedMicros: options.serverMicros ?? 50_000 };
    return new Response(JSON.stringify(report), { status: 200 });
  }) as typeof globalThis.fetch;
  return { fetch, seen, now: () => clock, advance: (ms: number) => (clock += ms) };
}

describe("HttpSpeedTest", () => {
  it("falls back to HTTP pings when the echo stalls for 15,000 ms", async () => {
    vi.useFakeTimers();
    const s = ingest();
    const f = socketFactory();
    const test = new HttpSpeedTest({ url: "https://c.example/", token: "tok", fetch: s.fetch, now: s.now, createWebSocket: f.create, phaseMs: 30 });
    const progress: SpeedTestProgress[] = [];
    const run = test.run((p) => progress.push(p));
    const socket = f.last();
    expect(socket.url).toBe("wss://c.example/v1/ingest/speedtest/ws");
    socket.open();
    expect(socket.sent).toEqual(["ping 1"]);
    s.advance(5);
    socket.receive("pong");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(s.seen).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const result = await run;
    expect(socket.closedWith).toEqual({ code: 1000, reason: "done" });
    const pings = s.seen.filter((r) => r.url.endsWith("/ping"));
    expect(pings).toHaveLength(11);
    expect(result.latencyMs).toBe(10);
    const first = s.seen[0]!;
    expect(new Headers(first.init.headers).get("authorization")).toBe("Bearer tok");
    expect(first.init).toMatchObject({ cache: "no-store", credentials: "omit" });
  });

  it("takes latency from the samples of an echo that closes early", async () => {
    const s = ingest();
    const f = socketFactory();
    const test = new HttpSpeedTest({ url: "https://c.example", fetch: s.fetch, now: s.now, createWebSocket: f.create, phaseMs: 30 });
    const run = test.run(() => {});
    const socket = f.last();
    socket.open();
    for (const ms of [30, 10, 20]) {
      s.advance(ms);
      socket.receive("pong");
    }
    socket.drop(1006);
    const result = await run;
    expect(result).toMatchObject({ latencyMs: 20, jitterMs: 15 });
    expect(s.seen.some((r) => r.url.endsWith("/ping"))).toBe(false);
  });

  it("stops a fast phase at the byte budget and never lets the first small rounds set the best rate", async () => {
    const s = ingest({ requestMs: 1 });
    const f = socketFactory();
    const test = new HttpSpeedTest({
      url: "https://c.example",
      fetch: s.fetch,
      now: s.now,
      createWebSocket: f.create,
      pings: 1,
      maxPhaseBytes: 4 * 1_048_576,
    });
    const run = test.run(() => {});
    f.last().open();
    f.last().receive("pong");
    await run;
    const downloads = s.seen.filter((r) => r.url.includes("/download?bytes=")).map((r) => Number(new URL(r.url).searchParams.get("bytes")));
    expect(downloads[0]).toBe(262_144);
    expect(downloads.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(4 * 1_048_576);
    expect(s.now()).toBeLessThan(4_000);
  });

  it("uses the client's time for an upload whose server span is under 20 ms", async () => {
    const s = ingest({ requestMs: 100, serverMicros: 5_000 });
    const f = socketFactory();
    const test = new HttpSpeedTest({ url: "https://c.example", fetch: s.fetch, now: s.now, createWebSocket: f.create, pings: 1, phaseMs: 50 });
    const run = test.run(() => {});
    f.last().open();
    f.last().receive("pong");
    const result = await run;
    // One round of 256 KiB in 100 ms of client time.
    expect(result.uploadKbps).toBe(Math.round((262_144 * 8) / 100));
    const upload = s.seen.find((r) => r.url.endsWith("/upload"))!;
    expect(upload.init.method).toBe("POST");
    expect(new Headers(upload.init.headers).get("content-type")).toBe("application/octet-stream");
    expect(upload.init.credentials).toBe("include");
  });

  it.each([
    // 256 KiB sent in one round, 50 ms by the server's clock: the rate of what was sent, not of what it claims.
    ["a thousand times the bytes sent", (size: number) => ({ bytes: size * 1000, elapsedMicros: 50_000 }), Math.round((262_144 * 8) / 50)],
    ["the bytes as text", (size: number) => ({ bytes: String(size), elapsedMicros: 50_000 }), "the speed test's upload got an answer that isn't an upload report"],
    ["no time", (size: number) => ({ bytes: size }), "the speed test's upload got an answer that isn't an upload report"],
  ] as const)("an upload report of %s", async (_, report, outcome) => {
    const s = ingest({ report });
    const f = socketFactory();
    const test = new HttpSpeedTest({ url: "https://c.example", fetch: s.fetch, now: s.now, createWebSocket: f.create, pings: 1, phaseMs: 5 });
    const run = test.run(() => {});
    f.last().open();
    f.last().receive("pong");
    const got = await run.then(
      (r) => r.uploadKbps,
      (e: unknown) => (e instanceof Error ? e.message : String(e)),
    );
    expect(got).toBe(outcome);
  });

  it("an abort during the echo fails the run as aborted, without falling back to pings", async () => {
    const s = ingest();
    const f = socketFactory();
    const abort = new AbortController();
    const run = new HttpSpeedTest({ url: "https://c.example", fetch: s.fetch, now: s.now, createWebSocket: f.create }).run(() => {}, abort.signal);
    f.last().open();
    abort.abort();
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "speed test aborted" });
    expect(f.last().closedWith).toEqual({ code: 1000, reason: "done" });
    expect(s.seen).toEqual([]);
  });

  // An ingest whose `stalls` route stops: its answer never comes, or (for "body") the download's
  // body stops after its first piece. None of it heeds the abort signal.
  function stalling(stalls: "ping" | "download" | "body" | "upload") {
    const seen: { url: string; signal: AbortSignal | null }[] = [];
    let cancelled = false;
    const never = new Promise<Response>(() => {});
    const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = requestUrl(input);
      seen.push({ url, signal: init?.signal ?? null });
      const path = new URL(url).pathname;
      if (path.endsWith("/ping")) return stalls === "ping" ? never : new Response(null, { status: 204 });
      if (path.endsWith("/download")) {
        if (stalls === "download") return never;
        const bytes = Number(new URL(url).searchParams.get("bytes"));
        if (stalls !== "body") return new Response(new Uint8Array(bytes), { status: 200 });
        const stream = new ReadableStream<Uint8Array>({
          start: (c) => c.enqueue(new Uint8Array(1024)),
          cancel: () => void (cancelled = true),
        });
        return new Response(stream, { status: 200 });
      }
      if (stalls === "upload") return never;
      const size = (init?.body as Uint8Array).byteLength;
      return new Response(JSON.stringify({ bytes: size, elapsedMicros: 50_000 }), { status: 200 });
    }) as typeof globalThis.fetch;
    return { fetch, seen, cancelled: () => cancelled };
  }

  it.each([
    ["ping", "the speed test's ping got nothing for 15 s"],
    ["download", "the speed test's download got nothing for 15 s"],
    ["body", "the speed test's download got nothing for 15 s"],
    ["upload", "the speed test's upload got nothing for 15 s"],
  ] as const)("a stalled %s ends the run with its deadline's error, its request aborted", async (stalls, message) => {
    vi.useFakeTimers();
    const s = stalling(stalls);
    const f = socketFactory();
    let clock = 0;
    const test = new HttpSpeedTest({ url: "https://c.example", fetch: s.fetch, now: () => (clock += 1), createWebSocket: f.create, pings: 1, phaseMs: 50 });
    const run = test.run(() => {});
    const outcome = run.then(
      () => "finished",
      (error: unknown) => (error instanceof Error ? error.message : String(error)),
    );
    // The echo fails, so that latency comes from the HTTP pings.
    f.last().drop(1006);
    await vi.advanceTimersByTimeAsync(REQUEST_DEADLINE_MS - 1);
    expect(await Promise.race([outcome, Promise.resolve("still running")])).toBe("still running");
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(message);
    expect(s.seen[s.seen.length - 1]!.signal?.aborted).toBe(true);
    if (stalls === "body") expect(s.cancelled()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a refused request ends the run at once with the fetch's error", async () => {
    vi.useFakeTimers();
    const f = socketFactory();
    const refused = (async (input: RequestInfo | URL) => {
      if (requestUrl(input).endsWith("/ping")) return new Response(null, { status: 204 });
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- the shell's fetch rejects with a bare text
      throw "Failed to connect to c.example port 443: Connection refused";
    }) as typeof fetch;
    const run = new HttpSpeedTest({ url: "https://c.example", fetch: refused, createWebSocket: f.create, pings: 1 }).run(() => {});
    f.last().drop(1006);
    await expect(run).rejects.toBe("Failed to connect to c.example port 443: Connection refused");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("fails with the cloud's error when a ping is refused", async () => {
    const f = socketFactory();
    const refused = (async () =>
      new Response(JSON.stringify({ code: "unauthorized", message: "signed out" }), { status: 401 })) as typeof fetch;
    const test = new HttpSpeedTest({ url: "https://c.example", fetch: refused, createWebSocket: f.create });
    const run = test.run(() => {});
    f.last().drop(1006);
    await expect(run).rejects.toMatchObject({ kind: { type: "api", code: "unauthorized" } });
  });
});
