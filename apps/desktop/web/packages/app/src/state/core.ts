import type { BodyOf, CommandOf, CommandType, OvistClient } from "@halvane/protocol";
import type { Host } from "../host/host";
import type { AppState, Toast, ToastInput } from "./state";

// What every part of the store stands on: the one snapshot and its changes, the toasts, the
// recorder's client and the host. A part takes this and, of the other parts, only the functions
// it calls.

export const TOAST_MS = 5_000;
export const ACTION_TOAST_MS = 10_000;

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** One change to the snapshot: the fields it sets, or a function of the snapshot answering them. */
export type Change = Partial<AppState> | ((state: AppState) => Partial<AppState> | null);

/** What a full load does with the changes made while it ran: see `StoreCore.journal`. */
export interface Journal {
  /** Stores the load's answers with every change made since the journal opened put on top, in order. */
  settle(answers: Partial<AppState>): void;
  /** The load ended without answers: nothing is stored. */
  drop(): void;
}

export class StoreCore {
  private state: AppState;
  private readonly listeners = new Set<() => void>();
  private nextToastId = 1;
  /** For each full load on its way, every change since it asked: its answers may predate them. */
  private readonly journals = new Set<Change[]>();

  constructor(
    readonly client: OvistClient,
    readonly host: Host,
    initial: AppState,
  ) {
    this.state = initial;
  }

  getState = (): AppState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** One change: a new snapshot sharing the unchanged fields. */
  change(patch: Change): void {
    for (const journal of this.journals) journal.push(patch);
    const delta = typeof patch === "function" ? patch(this.state) : patch;
    if (!delta) return;
    this.state = { ...this.state, ...delta };
    for (const listener of [...this.listeners]) listener();
  }

  /**
   * Opens a journal for a full load (of the recorder or of the account library): whatever changes
   * the snapshot while the load's lists are on their way, an event of any kind or an action's
   * answer, is applied again on top of the load's answers when it settles, so that the answers,
   * read before, undo none of it. Only the fields the load answers are taken from that replay.
   */
  journal(): Journal {
    const changes: Change[] = [];
    this.journals.add(changes);
    return {
      settle: (answers) => {
        this.journals.delete(changes);
        this.change((s) => {
          let next: AppState = { ...s, ...answers };
          for (const patch of changes) {
            const delta = typeof patch === "function" ? patch(next) : patch;
            if (delta) next = { ...next, ...delta };
          }
          const settled: Partial<AppState> = {};
          for (const key of Object.keys(answers) as (keyof AppState)[]) (settled as Record<string, unknown>)[key] = next[key];
          return settled;
        });
      },
      drop: () => void this.journals.delete(changes),
    };
  }

  /** Sends a command for an action; a failure becomes a problem toast with the action's title. */
  async run<C extends CommandType>(command: CommandOf<C>, failure: string, options?: { timeoutMs?: number }): Promise<BodyOf<C> | null> {
    try {
      return await this.client.request(command, options);
    } catch (error) {
      this.toastError(failure, error);
      return null;
    }
  }

  toast(input: ToastInput): number {
    const id = this.nextToastId++;
    const { lasts, ...shown } = input;
    const toast: Toast = { ...shown, id, tone: input.tone ?? "neutral" };
    this.change((s) => ({ toasts: [...s.toasts.slice(-2), toast] }));
    const usual = toast.action ? ACTION_TOAST_MS : TOAST_MS;
    setTimeout(() => this.dismissToasts((t) => t.id === id), lasts === undefined ? usual : Math.min(usual, Math.max(0, lasts)));
    return id;
  }

  /** A problem toast; the detail is the error's message, or the text the shell failed with. */
  toastError(title: string, error: unknown): void {
    const detail = error instanceof Error ? error.message : typeof error === "string" && error !== "" ? error : undefined;
    this.toast(detail === undefined ? { title, tone: "problem" } : { title, detail, tone: "problem" });
  }

  dismissToasts(predicate: (toast: Toast) => boolean): void {
    if (!this.state.toasts.some(predicate)) return;
    this.change((s) => ({ toasts: s.toasts.filter((t) => !predicate(t)) }));
  }

  /** Opens a folder in the system's file manager; a failure shows as a problem toast. */
  async openFolder(path: string): Promise<void> {
    await this.host.openFolder(path).catch((error: unknown) => this.toastError("Couldn't open the folder", error));
  }

  /** Shows a file in its folder in the system's file manager; a failure shows as a problem toast. */
  async revealFile(path: string): Promise<void> {
    await this.host.revealFile(path).catch((error: unknown) => this.toastError("Couldn't open the folder", error));
  }
}
