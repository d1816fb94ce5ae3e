import type { ScreenCapture } from "@halvane/protocol";
import type { Platform } from "../host/host";

// The texts that name the system the interface runs on, its programs and its parts: one table,
// chosen by the host's platform. Windows keeps the words the interface was written with.

export interface PlatformTexts {
  /** The system by name, as in "{system} doesn't let Halvane write to …". */
  system: string;
  /** The screen and window capture the recorder uses, as the Diagnostics check names it. */
  screenCapture: (how: ScreenCapture | null | undefined) => string;
  /** The folder menu's entry that shows a folder in the system's file manager. */
  openFolder: string;
  /** The startup setting that starts Halvane with the user's session. */
  startAtLogin: string;
  startAtLoginFailed: string;
  stopStartAtLoginFailed: string;
  readStartAtLoginFailed: string;
}

const LINUX_CAPTURE: Record<ScreenCapture, string> = { x11: "X11 screen capture", screenCastPortal: "Screen cast portal" };

export const PLATFORM_TEXTS: Record<Platform, PlatformTexts> = {
  windows: {
    system: "Windows",
    screenCapture: () => "Windows Graphics Capture",
    openFolder: "Open in Explorer",
    startAtLogin: "Start with Windows",
    startAtLoginFailed: "Couldn't make Halvane start with Windows",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting with Windows",
    readStartAtLoginFailed: "Couldn't read Start with Windows",
  },
  linux: {
    system: "Linux",
    // Before the recorder says which (an older recorder, or no display at all), both are named.
    screenCapture: (how) => (how ? LINUX_CAPTURE[how] : "X11 or the screen cast portal"),
    openFolder: "Open in the file manager",
    startAtLogin: "Start when you log in",
    startAtLoginFailed: "Couldn't make Halvane start when you log in",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting when you log in",
    readStartAtLoginFailed: "Couldn't read whether Halvane starts when you log in",
  },
  macos: {
    system: "macOS",
    screenCapture: () => "Screen capture",
    openFolder: "Show in Finder",
    startAtLogin: "Start when you log in",
    startAtLoginFailed: "Couldn't make Halvane start when you log in",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting when you log in",
    readStartAtLoginFailed: "Couldn't read whether Halvane starts when you log in",
  },
};

export const platformTexts = (platform: Platform): PlatformTexts => PLATFORM_TEXTS[platform];
