// The page reaches the shell through one bridge the shell injects before the page's scripts.

export interface ShellBridge {
  label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __HALVANE_SHELL__?: ShellBridge;
  }
}

const missing: ShellBridge = {
  label: "main",
  invoke: (command) => Promise.reject(new Error(`the shell is not reachable (${command})`)),
  listen: () => Promise.reject(new Error("the shell is not reachable")),
};

export function bridge(): ShellBridge {
  return window.__HALVANE_SHELL__ ?? missing;
}

export function windowLabel(): string {
  return bridge().label;
}

/** Listens to a shell event; the stop takes effect even before the shell confirmed the listener. */
export function listenShell(event: string, handler: (payload: unknown) => void): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  bridge()
    .listen(event, (payload) => {
      if (!stopped) handler(payload);
    })
    .then(
      (s) => {
        if (stopped) s();
        else stop = s;
      },
      () => {},
    );
  return () => {
    stopped = true;
    stop?.();
  };
}
