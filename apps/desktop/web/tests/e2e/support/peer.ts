import WebSocket from "ws";
import { checkBody, OvistError, ServerMessage, wire, type BodyOf, type Clip, type CommandOf, type CommandType, type RecorderStatus, type ResponseBody, type ResponseResult } from "@halvane/protocol";
import { frameText } from "./ws-text";
import { ASK_EVERY_MS, POLL_MS, REQUEST_MS, WORK_MS } from "./waits";

/** Resolves once `check` holds, asking every `intervalMs`; rejects after `timeoutMs` (for set-ups, where expect.poll can't run). */
export async function until(what: string, check: () => Promise<boolean>, timeoutMs = POLL_MS, intervalMs = ASK_EVERY_MS): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/** A second client of the recorder, as another window or the hotkey would be. */
export class Peer {
  private next = 1;
  private readonly waiting = new Map<number, { answer: (result: ResponseResult) => void; fail: (fault: Error) => void }>();
  private fault: Error | null = null;
  private constructor(private readonly ws: WebSocket) {
    // Every frame is read as the recorder's message record, events too: one of another shape is
    // a fault of the recorder, and fails what waits for an answer and every request after it.
    ws.on("message", (data) => {
      const text = frameText(data);
      const frame = wire.decode(ServerMessage, JSON.parse(text));
      if (!frame.ok) {
        const fault = new Error(`the recorder sent a frame of no message's shape: ${wire.describeIssues(frame.issues)}\n${text.slice(0, 2000)}`);
        this.fault ??= fault;
        for (const { fail } of this.waiting.values()) fail(fault);
        return;
      }
      if (frame.value.type === "response") this.waiting.get(frame.value.id)?.answer(frame.value.result);
    });
  }

  static async open(url: string, token: string): Promise<Peer> {
    const ws = new WebSocket(`${url}/v1/ws?token=${encodeURIComponent(token)}`, { headers: { origin: "http://127.0.0.1" } });
    await new Promise((resolve, reject) => {
      ws.once("open", resolve);
      ws.once("error", reject);
    });
    return new Peer(ws);
  }

  /** Waits for the recorder's answer; a refusal rejects with its error. The body is read by `ask`. */
  async request(command: Record<string, unknown>, timeoutMs = REQUEST_MS): Promise<void> {
    await this.answer(command, timeoutMs);
  }

  /**
   * The reply's body read as the record the command promises, through the protocol's own reading
   * as the interface's client reads it; a refusal, or a body of another shape, rejects.
   */
  async ask<C extends CommandType>(command: CommandOf<C>, timeoutMs = REQUEST_MS): Promise<BodyOf<C>> {
    const body = await this.answer(command, timeoutMs);
    const read = checkBody(command, body);
    if (read instanceof OvistError) throw read;
    return read;
  }

  private answer(command: Record<string, unknown>, timeoutMs: number): Promise<ResponseBody> {
    if (this.fault) return Promise.reject(this.fault);
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const done = () => {
        clearTimeout(timer);
        this.waiting.delete(id);
      };
      const timer = setTimeout(() => (done(), reject(new Error(`${String(command.type)} unanswered`))), timeoutMs);
      this.waiting.set(id, {
        answer: (result) => {
          done();
          if (result.type === "ok") resolve(result.body);
          else reject(new Error(JSON.stringify(result.error)));
        },
        fail: (fault) => (done(), reject(fault)),
      });
      this.ws.send(JSON.stringify({ id, command }));
    });
  }

  /** Records with the CPU encoder (a machine without a GPU encoder refuses sessions otherwise). */
  async useCpuEncoder(): Promise<void> {
    const { settings } = await this.ask({ type: "getPcSettings" });
    await this.request({ type: "updatePcSettings", settings: { ...settings, capture: { ...settings.capture, encoder: "cpu" } } });
  }

  /** The recorder's state: recording or not, and for how long. */
  async state(): Promise<RecorderStatus["state"]> {
    return (await this.ask({ type: "getStatus" })).status.state;
  }

  /** Saves the last `seconds` once the recording has run a second longer than that. */
  async saveReplayOnceBuffered(seconds: number, timeoutMs = WORK_MS, intervalMs = ASK_EVERY_MS): Promise<void> {
    await until(
      `${seconds + 1} s recorded`,
      async () => {
        const state = await this.state();
        return state.type === "recording" && state.elapsed >= (seconds + 1) * 1_000_000;
      },
      timeoutMs,
      intervalMs,
    );
    await this.request({ type: "saveReplay", seconds });
  }

  /** The length of the newest clip as the interface writes a duration (m:ss, whole seconds down). */
  async newestClipLength(): Promise<string> {
    const newest = (await this.clips()).reduce<Clip | null>((a, c) => (!a || c.createdAt > a.createdAt ? c : a), null);
    if (!newest) throw new Error("no clip");
    const seconds = Math.floor((newest.range.end - newest.range.start) / 1_000_000);
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
  }

  /** The library's clips (not those in the trash). */
  async clips(): Promise<Clip[]> {
    const filter = { sessionId: null, game: null, starred: null, reviewed: null, includeDeleted: false, cursor: null, limit: 500 };
    return (await this.ask({ type: "listClips", filter })).clips;
  }

  /**
   * Records a session in which the last 7 s and then the last 5 s are saved, waits until both
   * clips are ready, and stops the session: the library a player test starts from.
   */
  async twoReadyClips(timeoutMs = WORK_MS): Promise<{ seven: Clip; five: Clip }> {
    await this.request({ type: "startSession" });
    await this.saveReplayOnceBuffered(7);
    await this.request({ type: "saveReplay", seconds: 5 });
    await until("two ready clips", async () => (await this.clips()).filter((c) => c.state.type === "ready").length === 2, timeoutMs);
    await this.request({ type: "stopSession" });
    const all = await this.clips();
    const seven = all.find((c) => c.title === "Last 7 seconds")!;
    return { seven, five: all.find((c) => c.id !== seven.id)! };
  }

  close(): void {
    this.ws.close();
  }
}
