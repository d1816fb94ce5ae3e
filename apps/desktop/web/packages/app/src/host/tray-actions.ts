// What a pick in the tray's menu hands to the page: the shell's tray and the page's flyout name
// the same actions, so they are the host's contract, beneath the logic that builds the menus.

export const TRAY_ACTIONS = ["save", "bookmark", "session", "pause", "inbox", "sync", "settings", "fix", "pauseReceiving", "openFolder", "pair"] as const;
export type TrayAction = (typeof TRAY_ACTIONS)[number];
/** Whether a tray menu's pick is one of the actions the page carries out. */
export const isTrayAction = (value: unknown): value is TrayAction => TRAY_ACTIONS.some((a) => a === value);
/** A pick in the flyout: an action of the page, or quitting, which the shell does itself. */
export type TrayFlyoutAction = TrayAction | "quit";
