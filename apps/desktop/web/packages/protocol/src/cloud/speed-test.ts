import { errorFrom } from "../errors";
import type { WebSocketFactory, WebSocketLike } from "../socket";
import * as w from "../wire/schema";

// Latency, download and upload to the cloud's ingest, and the upload cap they suggest. Every
// request has a deadline: a stalled or refused one ends the run with its error.

export const MAX_QUALITY_KBPS = 45_000;
export const MIN_STREAM_KBPS = 8_000;
export const FIRST_TRANSFER_BYTES = 262_144;
const MIB = 1_048_576;
const UPLOAD_BLOCK_BYTES = 65_536;
const LIVE_REPORT_MS = 100;
const MIN_SERVER_SPAN_MS = 20;
/** How long a request may go without its answer, and a download without the next piece of its body. */
export const REQUEST_DEADLINE_MS = 15_000;

export type SpeedTestPhase = "latency" | "download" | "upload";
export type SpeedTestProgress =
  | { type: "latency"; latencyMs: number; jitterMs: number }
  | { type: "download"; kbps: number; fraction: number }
  | { type: "upload"; kbps: number; fraction: number };
export interface SpeedTestResult {
  uploadKbps: number;
  downloadKbps: number;
  latencyMs: number;
  jitterMs: number;
  testedAt: number;
}
/** The ingest's answer to an upload: the bytes it received and the microseconds from the first to the last. */
export const SpeedTestUploadReport = w.record("SpeedTestUploadReport", { bytes: w.integer, elapsedMicros: w.integer });
export type SpeedTestUploadReport = w.Infer<typeof SpeedTestUploadReport>;
export interface SpeedTest {
  readonly target: string | null;
  run(onProgress: (progress: SpeedTestProgress) => void, signal?: AbortSignal): Promise<SpeedTestResult>;
}
export type CloudFit =
  | { type: "cloudOnly"; recommendedKbps: number }
  | { type: "streamWithLocalCopy"; recommendedKbps: number }
  | { type: "localOnly" };

export interface HttpSpeedTestOptions {
  url: string;
  token?: string | null;
  fetch?: typeof fetch;
  createWebSocket?: WebSocketFactory;
  pings?: number;
  phaseMs?: number;
  maxTransferBytes?: number;
  maxPhaseBytes?: number;
  now?: () => number;
}

export function recommendedUploadCap(uploadKbps: number): number {
  const quarter = uploadKbps / 4 / 1000;
  if (!(quarter > 0)) return 0;
  const power = 10 ** Math.floor(Math.log10(quarter));
  let best = power;
  for (const step of [1, 2, 2.5, 5, 10].map((s) => s * power))
    if (Math.abs(step - quarter) < Math.abs(best - quarter)) best = step;
  return Math.round(best * 1000);
}

export function cloudFit(result: Pick<SpeedTestResult, "uploadKbps">): CloudFit {
  const cap = recommendedUploadCap(result.uploadKbps);
  if (cap >= MAX_QUALITY_KBPS) return { type: "cloudOnly", recommendedKbps: cap };
  if (cap >= MIN_STREAM_KBPS) return { type: "streamWithLocalCopy", recommendedKbps: cap };
  return { type: "localOnly" };
}

export function latencyStats(samples: readonly number[]): { latencyMs: number; jitterMs: number } {
  if (samples.length === 0) return { latencyMs: 0, jitterMs: 0 };
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const latencyMs = sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
  let sum = 0;
  for (let i = 1; i < samples.length; i++) sum += Math.abs(samples[i]! - samples[i - 1]!);
  return { latencyMs, jitterMs: samples.length > 1 ? sum / (samples.length - 1) : 0 };
}

const kbpsOf = (bytes: number, ms: number) => (bytes * 8) / Math.max(ms, 0.001);

const abortError = () => new DOMException("speed test aborted", "AbortError");

/**
 * One request's deadline: armed at the start and again at each piece of its body, it aborts the
 * request when it passes, and `within` then fails what waits with the deadline's own error, even
 * where the fetch does not heed its signal. The run's abort aborts the request too.
 */
class Deadline {
  readonly signal: AbortSignal;
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private expire: (error: Error) => void = () => {};
  private readonly expired: Promise<never>;
  private readonly onRunAbort = () => this.controller.abort();

  constructor(
    private readonly what: string,
    private readonly run?: AbortSignal,
  ) {
    this.signal = this.controller.signal;
    this.expired = new Promise<never>((_, reject) => (this.expire = reject));
    this.expired.catch(() => {});
    if (run?.aborted) this.controller.abort();
    run?.addEventListener("abort", this.onRunAbort, { once: true });
    this.arm();
  }

  arm() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.expire(new Error(`the speed test's ${this.what} got nothing for ${REQUEST_DEADLINE_MS / 1000} s`));
      this.controller.abort();
    }, REQUEST_DEADLINE_MS);
  }

  /** `step`, unless the deadline passes first; an abort of the run fails it as aborted. */
  async within<T>(step: Promise<T>): Promise<T> {
    try {
      return await Promise.race([step, this.expired]);
    } catch (error) {
      if (this.run?.aborted) throw abortError();
      throw error;
    }
  }

  end() {
    clearTimeout(this.timer);
    this.run?.removeEventListener("abort", this.onRunAbort);
  }
}

const platformWebSocket: WebSocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike;

/** The speed test against the ingest routes of one cloud origin. */
export class HttpSpeedTest implements SpeedTest {
  readonly target: string;
  private readonly base: string;
  private readonly fetcher: typeof fetch;
  private readonly now: () => number;
  private readonly token: string | null;
  private readonly pings: number;
  private readonly phaseMs: number;
  private readonly maxTransferBytes: number;
  private readonly maxPhaseBytes: number;
  private readonly createWebSocket: WebSocketFactory;

  constructor(options: HttpSpeedTestOptions) {
    this.base = options.url.replace(/\/+$/, "");
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
    this.now = options.now ?? (() => performance.now());
    this.token = options.token ?? null;
    this.pings = options.pings ?? 10;
    this.phaseMs = options.phaseMs ?? 4_000;
    this.maxTransferBytes = options.maxTransferBytes ?? 26_214_400;
    this.maxPhaseBytes = options.maxPhaseBytes ?? 100_663_296;
    this.createWebSocket = options.createWebSocket ?? platformWebSocket;
    this.target = this.base === "" ? (typeof location !== "undefined" ? location.host : "") : new URL(this.base).host;
  }

  async run(onProgress: (progress: SpeedTestProgress) => void, signal?: AbortSignal): Promise<SpeedTestResult> {
    const latency = await this.latency(onProgress, signal);
    const downloadKbps = await this.phase("download", onProgress, signal);
    const uploadKbps = await this.phase("upload", onProgress, signal);
    return { uploadKbps, downloadKbps, ...latency, testedAt: Date.now() };
  }

  // ---- latency ----

  private async latency(onProgress: (p: SpeedTestProgress) => void, signal?: AbortSignal) {
    const report = (samples: number[]) => {
      const stats = latencyStats(samples);
      onProgress({ type: "latency", ...stats });
      return stats;
    };
    try {
      const samples = await this.echo(report, signal);
      if (samples.length > 0) return report(samples);
    } catch (error) {
      if (signal?.aborted) throw error;
    }
    const samples: number[] = [];
    await this.ping(signal);
    for (let i = 0; i < this.pings; i++) {
      const started = this.now();
      await this.ping(signal);
      samples.push(this.now() - started);
      report(samples);
    }
    return latencyStats(samples);
  }

  private echoUrl(): string {
    const origin = this.base === "" ? location.origin : this.base;
    const url = new URL(`${origin}/v1/ingest/speedtest/ws`);
    url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
    return url.href;
  }

  private echo(report: (samples: number[]) => void, signal?: AbortSignal): Promise<number[]> {
    return new Promise<number[]>((resolve, reject) => {
      if (signal?.aborted) return reject(abortError());
      const samples: number[] = [];
      let socket: WebSocketLike | null = null;
      let sentAt = 0;
      let number = 0;
      let done = false;
      const finish = (outcome: { samples: number[] } | { error: Error }) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        signal?.removeEventListener("abort", onAbort);
        if (socket) {
          socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
          try {
            socket.close(1000, "done");
          } catch {
            // Already gone.
          }
        }
        if ("error" in outcome) reject(outcome.error);
        else resolve(outcome.samples);
      };
      const onAbort = () => finish({ error: abortError() });
      const timer = setTimeout(() => finish({ error: new Error("echo timed out") }), 5_000 + 1_000 * this.pings);
      signal?.addEventListener("abort", onAbort, { once: true });
      const sendNext = () => {
        number += 1;
        sentAt = this.now();
        socket!.send(`ping ${number}`);
      };
      try {
        socket = this.createWebSocket(this.echoUrl());
      } catch (error) {
        return finish({ error: error instanceof Error ? error : new Error(String(error)) });
      }
      socket.onopen = () => sendNext();
      socket.onmessage = () => {
        samples.push(this.now() - sentAt);
        report(samples);
        if (samples.length >= this.pings) finish({ samples });
        else sendNext();
      };
      socket.onclose = () => finish(samples.length > 0 ? { samples } : { error: new Error("echo socket closed") });
      socket.onerror = () => {};
    });
  }

  private async ping(signal?: AbortSignal): Promise<void> {
    if (signal?.aborted) throw abortError();
    const deadline = new Deadline("ping", signal);
    try {
      const response = await deadline.within(this.request("/ping", { method: "GET" }, deadline.signal));
      if (!response.ok) throw await deadline.within(errorFrom(response));
    } finally {
      deadline.end();
    }
  }

  // ---- throughput ----

  private async phase(kind: "download" | "upload", onProgress: (p: SpeedTestProgress) => void, signal?: AbortSignal): Promise<number> {
    const start = this.now();
    let size = FIRST_TRANSFER_BYTES;
    let best = 0;
    let latest = 0;
    let rounds = 0;
    let moved = 0;
    const fraction = () => Math.min(1, (this.now() - start) / this.phaseMs);
    while (rounds === 0 || (this.now() - start < this.phaseMs && moved + size <= this.maxPhaseBytes)) {
      if (signal?.aborted) throw abortError();
      const rate = kind === "download" ? await this.download(size, onProgress, start, signal) : await this.upload(size, signal);
      rounds += 1;
      moved += size;
      latest = rate;
      if (size >= MIB || rounds >= 3) best = Math.max(best, rate);
      onProgress({ type: kind, kbps: rate, fraction: fraction() });
      const roundMs = (size * 8) / Math.max(rate, 1);
      const aim = this.phaseMs / 3;
      const factor = Math.min(8, Math.max(0.5, aim / Math.max(roundMs, 1)));
      size = Math.min(this.maxTransferBytes, Math.max(FIRST_TRANSFER_BYTES, Math.round(size * factor)));
    }
    const final = best > 0 ? best : latest;
    onProgress({ type: kind, kbps: final, fraction: 1 });
    return Math.round(final);
  }

  private async download(size: number, onProgress: (p: SpeedTestProgress) => void, phaseStart: number, signal?: AbortSignal) {
    const started = this.now();
    const deadline = new Deadline("download", signal);
    let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
    try {
      const response = await deadline.within(this.request(`/download?bytes=${size}`, { method: "GET" }, deadline.signal));
      if (!response.ok) throw await deadline.within(errorFrom(response));
      if (!response.body) throw new Error("the speed test download had no body");
      reader = response.body.getReader();
      let bytes = 0;
      let lastReport = this.now();
      for (;;) {
        deadline.arm();
        const { done, value } = await deadline.within(reader.read());
        if (done) break;
        bytes += value.byteLength;
        const now = this.now();
        if (now - lastReport > LIVE_REPORT_MS) {
          lastReport = now;
          onProgress({ type: "download", kbps: kbpsOf(bytes, now - started), fraction: Math.min(1, (now - phaseStart) / this.phaseMs) });
        }
      }
      reader = null;
      return kbpsOf(bytes, this.now() - started);
    } finally {
      deadline.end();
      // A body left unread, after a failure, is dropped.
      reader?.cancel().catch(() => {});
    }
  }

  private async upload(size: number, signal?: AbortSignal) {
    const body = uploadBody(size);
    const started = this.now();
    const deadline = new Deadline("upload", signal);
    try {
      const response = await deadline.within(
        this.request("/upload", { method: "POST", headers: { "content-type": "application/octet-stream" }, body: body as BodyInit }, deadline.signal),
      );
      const clientMs = this.now() - started;
      if (!response.ok) throw await deadline.within(errorFrom(response));
      const read = w.decode(SpeedTestUploadReport, await deadline.within(response.json()));
      if (!read.ok || read.value.bytes < 0 || read.value.elapsedMicros < 0) throw new Error("the speed test's upload got an answer that isn't an upload report");
      const serverMs = read.value.elapsedMicros / 1000;
      // The ingest counts what it received, which is never more than was sent.
      return kbpsOf(Math.min(read.value.bytes, size), serverMs >= MIN_SERVER_SPAN_MS ? serverMs : clientMs);
    } finally {
      deadline.end();
    }
  }

  private request(route: string, init: RequestInit, signal: AbortSignal): Promise<Response> {
    const headers = new Headers(init.headers);
    if (this.token !== null) headers.set("authorization", `Bearer ${this.token}`);
    return this.fetcher(`${this.base}/v1/ingest/speedtest${route}`, {
      ...init,
      headers,
      cache: "no-store",
      credentials: this.token !== null ? "omit" : "include",
      signal,
    });
  }
}

function uploadBody(size: number): Uint8Array {
  const block = new Uint8Array(UPLOAD_BLOCK_BYTES);
  crypto.getRandomValues(block);
  const body = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += UPLOAD_BLOCK_BYTES)
    body.set(block.subarray(0, Math.min(UPLOAD_BLOCK_BYTES, size - offset)), offset);
  return body;
}
