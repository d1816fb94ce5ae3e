// The requests that wait for their replies, for the recorder's client and the cloud gateway:
// ids, timeouts, aborts, sending once the transport is up, and each reply held against the body
// its command promises.

import type { Command } from "./commands";
import { OvistError } from "./errors";
import { checkBody, type BodyOf, type CommandOf, type CommandType } from "./expected";
import type { ResponseResult } from "./replies";

export interface RequestOptions {
  timeoutMs?: number;
  signal?: AbortSignal;
}

/** Writes one request; answers false when the transport cannot send right now. */
export type Transmit<Target> = (id: number, command: Command, target: Target | undefined) => boolean;

const MAX_ID = 4_294_967_295;

interface Entry<Target> {
  command: Command;
  target: Target | undefined;
  sent: boolean;
  settle: (outcome: ResponseResult | OvistError) => void;
}

const nextOf = (id: number) => (id >= MAX_ID ? 1 : id + 1);

/** The requests that wait for their replies, keyed by request id, in the order they were added. */
export class PendingRequests<Target = never> {
  private readonly entries = new Map<number, Entry<Target>>();
  private nextId = 1;

  constructor(
    private readonly defaultTimeoutMs: number,
    private readonly transmit: Transmit<Target>,
  ) {}

  /** For tests: the id the next allocation starts from. */
  setNextId(id: number): void {
    this.nextId = id;
  }

  get size(): number {
    return this.entries.size;
  }

  add<C extends CommandType>(command: CommandOf<C>, target?: Target, options: RequestOptions = {}): Promise<BodyOf<C>> {
    let id = this.nextId;
    while (this.entries.has(id)) id = nextOf(id);
    this.nextId = nextOf(id);
    const timeoutMs = options.timeoutMs ?? this.defaultTimeoutMs;
    const signal = options.signal;

    return new Promise<BodyOf<C>>((resolve, reject) => {
      const onAbort = () => {
        if (this.entries.get(id) !== entry) return;
        this.entries.delete(id);
        entry.settle(new OvistError(`${command.type} aborted`, { type: "aborted" }));
      };
      const timer = setTimeout(() => {
        if (this.entries.get(id) !== entry) return;
        this.entries.delete(id);
        entry.settle(new OvistError(`${command.type} timed out after ${timeoutMs} ms`, { type: "timeout" }));
      }, timeoutMs);
      const entry: Entry<Target> = {
        command,
        target,
        sent: false,
        settle: (outcome) => {
          clearTimeout(timer);
          signal?.removeEventListener("abort", onAbort);
          if (outcome instanceof OvistError) return reject(outcome);
          if (outcome.type === "err") return reject(OvistError.fromApi(outcome.error));
          const checked = checkBody(command, outcome.body);
          if (checked instanceof OvistError) reject(checked);
          else resolve(checked);
        },
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      this.entries.set(id, entry);
      if (signal?.aborted) {
        onAbort();
        return;
      }
      this.flush();
    });
  }

  flush(): void {
    for (const [id, entry] of [...this.entries]) {
      if (entry.sent || this.entries.get(id) !== entry) continue;
      if (!this.transmit(id, entry.command, entry.target)) return;
      entry.sent = true;
    }
  }

  resolve(id: number, result: ResponseResult): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    this.entries.delete(id);
    entry.settle(result);
  }

  failSent(reason: string): void {
    for (const [id, entry] of [...this.entries]) {
      if (!entry.sent || this.entries.get(id) !== entry) continue;
      this.entries.delete(id);
      entry.settle(new OvistError(`${reason} before ${entry.command.type} was answered`, { type: "disconnected" }));
    }
  }

  failAll(message: string, matches?: (target: Target | undefined) => boolean): void {
    for (const [id, entry] of [...this.entries]) {
      if (this.entries.get(id) !== entry) continue;
      if (matches && !matches(entry.target)) continue;
      this.entries.delete(id);
      entry.settle(new OvistError(message, { type: "disconnected" }));
    }
  }
}
