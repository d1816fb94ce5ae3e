// The records the desktop shell answers the page's commands and sends with its events: the build,
// the recorder connection, the window frame, start at login, updates and the overlay.

import * as w from "./wire/schema";

/** A release build, or a development one with its cloud and its development page's server. */
export const AppInstance = w.tagged("AppInstance", {
  release: w.unit,
  /** `devServer.refused`: why the window's pages don't come from the development server (it isn't this user's). */
  dev: { cloud: w.nullable(w.string), devServer: w.optional(w.record("DevServer", { origin: w.string, refused: w.nullable(w.string) })) },
});
export type AppInstance = w.Infer<typeof AppInstance>;

/** Where the page reaches the recorder, and the recorder the shell started. */
export const DaemonConnection = w.record("DaemonConnection", {
  url: w.string,
  token: w.string,
  running: w.boolean,
  /** The recorder's log folder, when the shell tells it. */
  logsDir: w.optional(w.nullable(w.string)),
  /** The process of the recorder the shell started, when it did. */
  pid: w.optional(w.nullable(w.integer)),
});
export type DaemonConnection = w.Infer<typeof DaemonConnection>;

export const WindowButton = w.oneOf("minimize", "maximize", "close");
export type WindowButton = w.Infer<typeof WindowButton>;

/** How the shell frames the window: the page draws the caption or its buttons, or the system does. */
export const ShellFrame = w.tagged("ShellFrame", {
  caption: w.unit,
  trafficLights: w.unit,
  adwaita: { buttons: w.array(WindowButton) },
  native: w.unit,
});
export type ShellFrame = w.Infer<typeof ShellFrame>;

export const AutostartState = w.tagged("AutostartState", { unavailable: { reason: w.string }, off: w.unit, on: w.unit });
export type AutostartState = w.Infer<typeof AutostartState>;

export const UpdateState = w.tagged("UpdateState", {
  unavailable: { reason: w.string },
  idle: w.unit,
  checking: w.unit,
  upToDate: { checkedAt: w.integer },
  available: { version: w.string },
  downloading: { version: w.string },
  ready: { version: w.string },
  failed: { error: w.string },
});
export type UpdateState = w.Infer<typeof UpdateState>;

/** Whether this desktop lets the shell keep the overlay window above a game. */
export const OverlayState = w.tagged("OverlayState", { available: w.unit, unavailable: { reason: w.string } });
export type OverlayState = w.Infer<typeof OverlayState>;

/** A shell answer held against its record: the record, or an error naming the command and what was wrong. */
export function shellRecord<T>(schema: w.Schema<T>, value: unknown, command: string): T {
  const decoded = w.decode(schema, value);
  if (!decoded.ok) throw new Error(`the shell answered ${command} with a ${schema.describe} it can't be: ${w.describeIssues(decoded.issues)}`);
  return decoded.value;
}
