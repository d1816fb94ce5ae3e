// A scripted desktop shell behind the page's bridge (window.__HALVANE_SHELL__), for the desktop
// entry's bindings under happy-dom. The caller removes it again after each case.

export type Handler = (args: Record<string, unknown>) => unknown;

/** A scripted shell behind the page's bridge: commands answered by the test, events pushed by it. */
export function scriptedHost(handlers: Record<string, Handler>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  window.__HALVANE_SHELL__ = {
    label: "main",
    invoke: async (command, args = {}) => {
      calls.push({ command, args });
      const handler = handlers[command];
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- the shell refuses a command with a bare text, as here
      if (!handler) throw `Command ${command} not allowed by ACL`;
      return await handler(args);
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of [...(listeners.get(event) ?? [])]) h(payload);
  };
  return { calls, emit, commands: () => calls.map((c) => c.command) };
}
