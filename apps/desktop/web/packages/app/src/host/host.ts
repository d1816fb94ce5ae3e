import type { AutostartState, OverlayState, ShellFrame, UpdateState, WindowButton } from "@halvane/protocol";
import { browserPeers, type PeerFactory } from "./peers";
import type { TrayAction } from "./tray-actions";

// What the hosting shell offers the web interface, and the browser host. The shell's own records
// are the protocol package's.

export type { AutostartState, OverlayState, ShellFrame, UpdateState, WindowButton };

export type Platform = "windows" | "macos" | "linux";

export interface WindowControls {
  minimize: () => Promise<void>;
  toggleMaximize: () => Promise<void>;
  close: () => Promise<void>;
  watchMaximized(handler: (maximized: boolean) => void): () => void;
}

export type WindowFrame =
  | { type: "browser" }
  | { type: "native" }
  | { type: "trafficLights" }
  | { type: "caption"; controls: WindowControls }
  | { type: "adwaita"; buttons: WindowButton[]; controls: WindowControls };

export interface WindowFullscreen {
  set(on: boolean): Promise<void>;
  watch(handler: (fullscreen: boolean) => void): () => void;
}

export interface AutostartHost {
  state(): Promise<AutostartState>;
  set(enabled: boolean): Promise<AutostartState>;
}

export type UpdateChannel = "stable" | "beta";
export interface UpdatesHost {
  state(): Promise<UpdateState>;
  check(download: boolean, channel: UpdateChannel): Promise<UpdateState>;
  download(): Promise<UpdateState>;
  restart(): Promise<void>;
  onChange(handler: (state: UpdateState) => void): () => void;
}

export type SignInOutcome = "redirected" | "signedIn";
export interface FolderPickOptions {
  title: string;
  defaultPath?: string;
}
export interface DevBuild {
  cloud: string | null;
}
export interface TrayHost {
  /** Hands the model to the shell: settles once the shell has taken it, or fails with its refusal. */
  show(model: unknown): Promise<void>;
  onAction(handler: (action: TrayAction) => void): () => void;
}

export interface Host {
  kind: "desktop" | "web";
  platform: Platform;
  frame: WindowFrame;
  autostart: AutostartHost | null;
  bringToFront(): Promise<void>;
  openFolder(path: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  revealFile(path: string): Promise<void>;
  copyFile(path: string): Promise<boolean>;
  copyText(text: string): Promise<boolean>;
  openSignIn(url: string): Promise<SignInOutcome>;
  cancelSignIn(): Promise<void>;
  pickFolder: ((options: FolderPickOptions) => Promise<string | null>) | null;
  pickExe: ((options: { title: string }) => Promise<string | null>) | null;
  /** The recorder's log folder, where the shell gives one. */
  logsDir?: string | null;
  tray: TrayHost | null;
  updates: UpdatesHost | null;
  fullscreen?: WindowFullscreen | null;
  windowReady?: () => void;
  /** Shows the overlay window in a corner (null hides it); settles once it shows what was drawn. */
  showOverlay?: (corner: string | null) => void | Promise<void>;
  /** Whether the overlay can be shown on this desktop; the desktop's main window only. */
  overlayState?: (() => Promise<OverlayState>) | null;
  devBuild?: DevBuild | null;
  /** WebRTC peers for direct playback; the desktop offers none. */
  peers?: PeerFactory | null;
  /**
   * Work the window must finish before the application quits from it: the quit waits for each
   * handler (within a deadline). Answers the function that removes the handler.
   */
  onClosing?: (handler: () => Promise<void>) => () => void;
}

export function platformOf(userAgent: string): Platform {
  if (/Mac OS X|Macintosh|iPhone|iPad/.test(userAgent)) return "macos";
  if (/Linux|X11|CrOS/.test(userAgent) && !/Android/.test(userAgent)) return "linux";
  return "windows";
}

export function devBuildLabel(build: DevBuild): string {
  if (build.cloud === null) return "DEV · no cloud";
  try {
    return `DEV · ${new URL(build.cloud).hostname}`;
  } catch {
    return `DEV · ${build.cloud}`;
  }
}

export const webHost: Host = {
  kind: "web",
  platform: platformOf(globalThis.navigator?.userAgent ?? ""),
  frame: { type: "browser" },
  autostart: null,
  bringToFront: async () => {
    globalThis.window?.focus();
  },
  openFolder: async () => {},
  openUrl: async (url) => {
    globalThis.window?.open(url, "_blank", "noopener");
  },
  revealFile: async () => {},
  copyFile: async () => false,
  copyText: async (text) => {
    try {
      await globalThis.navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  },
  openSignIn: async (url) => {
    globalThis.location.assign(url);
    return "redirected";
  },
  cancelSignIn: async () => {},
  pickFolder: null,
  pickExe: null,
  tray: null,
  updates: null,
  peers: browserPeers(),
};
