import type { BodyOf, CommandOf, CommandType, OvistClient } from "@halvane/protocol";
import type { Host } from "../host/host";
import type { AppState, Toast, ToastInput } from "./state";

// What every part of the store stands on: the one snapshot and its changes, the toasts, the
// recorder's client and the host. A part takes this and, of the other parts, only the functions
// it calls.

export const TOAST_MS = 5_000;
export const ACTION_TOAST_MS = 10_000;

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StoreCore {
  private state: AppState;
  private readonly listeners = new Set<() => void>();
  private nextToastId = 1;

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
  change(patch: Partial<AppState> | ((state: AppState) => Partial<AppState> | null)): void {
    const delta = typeof patch === "function" ? patch(this.state) : patch;
    if (!delta) return;
    this.state = { ...this.state, ...delta };
    for (const listener of [...this.listeners]) listener();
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
