import WebSocket from "ws";
import { checkBody, OvistError, type BodyOf, type Clip, type CommandOf, type CommandType } from "@halvane/protocol";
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
  private readonly waiting = new Map<number, (result: { type: string; body?: Record<string, unknown>; error?: unknown }) => void>();
  private constructor(private readonly ws: WebSocket) {
    ws.on("message", (data) => {
      const m = JSON.parse(frameText(data)) as { type?: string; id?: number; result?: { type: string } };
      if (m.type === "response" && typeof m.id === "number") this.waiting.get(m.id)?.(m.result as never);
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

  /** The reply's body; a refusal rejects with the recorder's error. */
  request(command: Record<string, unknown>, timeoutMs = REQUEST_MS): Promise<Record<string, unknown>> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${String(command.type)} unanswered`)), timeoutMs);
      this.waiting.set(id, (result) => {
        clearTimeout(timer);
        this.waiting.delete(id);
        if (result.type === "ok") resolve(result.body ?? {});
        else reject(new Error(JSON.stringify(result.error)));
      });
      this.ws.send(JSON.stringify({ id, command }));
    });
  }

  /**
   * The reply's body read as the record the command promises, through the protocol's own reading
   * as the interface's client reads it; a refusal, or a body of another shape, rejects.
   */
  async ask<C extends CommandType>(command: CommandOf<C>, timeoutMs = REQUEST_MS): Promise<BodyOf<C>> {
    const body = await this.request(command, timeoutMs);
    const type = body.type;
    if (typeof type !== "string") throw new Error(`${command.type} answered a body without its type`);
    const read = checkBody(command, { ...body, type });
    if (read instanceof OvistError) throw read;
    return read;
  }

  /** Records with the CPU encoder (a machine without a GPU encoder refuses sessions otherwise). */
  async useCpuEncoder(): Promise<void> {
    const { settings } = (await this.request({ type: "getPcSettings" })) as { settings: { capture: Record<string, unknown> } };
    await this.request({ type: "updatePcSettings", settings: { ...settings, capture: { ...settings.capture, encoder: "cpu" } } });
  }

  /** Saves the last `seconds` once the recording has run a second longer than that. */
  async saveReplayOnceBuffered(seconds: number, timeoutMs = WORK_MS, intervalMs = ASK_EVERY_MS): Promise<void> {
    await until(
      `${seconds + 1} s recorded`,
      async () => {
        const { status } = (await this.request({ type: "getStatus" })) as { status: { state: { type: string; elapsed?: number } } };
        return status.state.type === "recording" && (status.state.elapsed ?? 0) >= (seconds + 1) * 1_000_000;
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
