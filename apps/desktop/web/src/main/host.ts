import {
  platformOf,
  type AutostartState,
  type DevBuild,
  type Host,
  type OverlayState,
  type ShellFrame,
  type UpdateState,
  type WindowControls,
  type WindowFrame,
  type WindowFullscreen,
  localPreferenceStorage,
} from "@halvane/app";
import { bridge, listenShell, windowLabel } from "./bridge";

// The desktop host: each member mapped onto a shell command or event.

const invoke = (command: string, args?: Record<string, unknown>) => bridge().invoke(command, args);
const windowCall = (command: string, args?: Record<string, unknown>) => invoke(`plugin:window|${command}`, { label: windowLabel(), ...args });

export interface DaemonConnection {
  url: string;
  token: string;
  running: boolean;
  /** The recorder's log folder, when the shell tells it. */
  logsDir?: string | null;
  /** The process of the recorder the shell started, when it did. */
  pid?: number | null;
}

export type AppInstance =
  | { type: "release" }
  /** `devServer.refused`: why the window's pages don't come from the development server (it isn't this user's). */
  | { type: "dev"; cloud: string | null; devServer?: { origin: string; refused: string | null } };

/** The development page's server refused, in the shell's words: the start-up screen says so. */
export class DevServerRefused extends Error {}

export const DEV_SERVER_REFUSED_TITLE = "The development page wasn't loaded";

/**
 * In a development build whose pages came from the built-in copy because the development server
 * wasn't this user's: a refusal while it still isn't, else the page goes to the server once it is.
 */
export async function checkDevServer(): Promise<void> {
  const instance = (await invoke("app_instance")) as AppInstance | null;
  const server = instance?.type === "dev" ? instance.devServer : undefined;
  if (!server || location.origin === server.origin) return;
  if (server.refused !== null) throw new DevServerRefused(server.refused);
  location.replace(server.origin + location.pathname + location.search + location.hash);
  await new Promise<never>(() => {});
}

export const FALLBACK_FRAME: WindowFrame = { type: "native" };
export const NOT_SET_UP_DETAIL = "Reinstall Halvane to set it up.";
export const SPLASH_HAND_OVER_MS = 5000;

export const isOverlay = () => windowLabel() === "overlay" || location.hash.startsWith("#/overlay");

export async function devBuild(): Promise<DevBuild | null> {
  const instance = (await invoke("app_instance")) as AppInstance | null;
  return instance && instance.type === "dev" ? { cloud: instance.cloud } : null;
}

/** The host whose sign-in goes through the desktop's cloud session. */
export function withCloudSignIn<H extends Pick<Host, "openSignIn" | "cancelSignIn">>(
  host: H,
  cloud: { signIn(url: string): Promise<"signedIn">; cancelSignIn(): Promise<void> },
): H {
  return { ...host, openSignIn: (url: string) => cloud.signIn(url), cancelSignIn: () => cloud.cancelSignIn() };
}

export async function daemonConnection(): Promise<DaemonConnection> {
  const reply = (await invoke("daemon_connection")) as DaemonConnection | null;
  if (!reply || typeof reply.url !== "string" || typeof reply.token !== "string" || reply.token === "")
    throw new Error("the shell gave no recorder connection");
  return reply;
}

let revealed = false;

/** Tells the shell the main window may show; once per page load, only in the main window. */
export function revealMainWindow(): void {
  if (revealed || windowLabel() !== "main") return;
  revealed = true;
  void invoke("main_ready").catch(() => {});
}

/** How long a quit from the window waits for the page's own last work (its closing handlers). */
export const CLOSING_DEADLINE_MS = 5_000;
const closingHandlers = new Set<() => Promise<void>>();

/** Runs every closing handler, failures included, for at most the deadline. */
export async function finishBeforeQuit(deadlineMs = CLOSING_DEADLINE_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => (timer = setTimeout(resolve, deadlineMs)));
  const work = Promise.allSettled([...closingHandlers].map((handler) => handler()));
  await Promise.race([work, deadline]);
  clearTimeout(timer);
}

export async function closeMainWindow(): Promise<void> {
  if (localPreferenceStorage.load().closeAction === "quit") {
    await finishBeforeQuit();
    await invoke("quit");
  } else await windowCall("hide");
}

const controls: WindowControls = {
  minimize: async () => void (await windowCall("minimize")),
  toggleMaximize: async () => void (await windowCall("toggle_maximize")),
  close: closeMainWindow,
  watchMaximized(handler) {
    let stopped = false;
    const ask = () =>
      void windowCall("is_maximized").then(
        (v) => {
          if (!stopped) handler(Boolean(v));
        },
        () => {},
      );
    ask();
    window.addEventListener("resize", ask);
    return () => {
      stopped = true;
      window.removeEventListener("resize", ask);
    };
  },
};

const fullscreen: WindowFullscreen = {
  set: async (on) => void (await windowCall("set_fullscreen", { value: on })),
  watch(handler) {
    let stopped = false;
    const ask = () =>
      void windowCall("is_fullscreen").then(
        (v) => {
          if (!stopped) handler(Boolean(v));
        },
        () => {},
      );
    window.addEventListener("resize", ask);
    return () => {
      stopped = true;
      window.removeEventListener("resize", ask);
    };
  },
};

export async function windowFrame(): Promise<WindowFrame> {
  const frame = ((await invoke("window_frame")) as ShellFrame | null) ?? { type: "native" };
  switch (frame.type) {
    case "caption":
      return { type: "caption", controls };
    case "adwaita":
      return { type: "adwaita", buttons: frame.buttons, controls };
    case "trafficLights":
      return { type: "trafficLights" };
    default:
      return { type: "native" };
  }
}

const TRAY_ACTIONS = new Set(["save", "bookmark", "session", "pause", "inbox", "sync", "settings", "fix", "pauseReceiving", "openFolder", "pair"]);

export function desktopHost(logsDir: string | null = null): Omit<Host, "frame"> {
  const overlay = isOverlay();
  const platform = platformOf(navigator.userAgent);
  const dialog = (options: Record<string, unknown>) =>
    invoke("plugin:dialog|open", { options }).then((chosen) => (typeof chosen === "string" ? chosen : null));
  return {
    kind: "desktop",
    platform,
    logsDir,
    autostart: overlay
      ? null
      : {
          state: async () => (await invoke("autostart_state")) as AutostartState,
          set: async (enabled) => (await invoke("set_autostart", { enabled })) as AutostartState,
        },
    bringToFront: async () => {
      if (overlay) return;
      await windowCall("unminimize");
      await windowCall("show");
      await windowCall("set_focus");
    },
    openFolder: async (path) => void (await invoke("plugin:opener|open_path", { path })),
    openUrl: async (url) => void (await invoke("plugin:opener|open_url", { url })),
    revealFile: async (path) => void (await invoke("plugin:opener|reveal_item_in_dir", { path })),
    copyFile: (path) => invoke("copy_file", { path }).then(() => true, () => false),
    copyText: async (text) => {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch {
        return false;
      }
    },
    openSignIn: () => Promise.reject(new Error("this build has no Halvane Cloud")),
    cancelSignIn: async () => {},
    pickFolder: ({ title, defaultPath }) => dialog({ directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) }),
    // Native Linux programs carry no extension, so the dialog filters only elsewhere.
    pickExe: ({ title }) =>
      dialog({ directory: false, multiple: false, title, ...(platform === "linux" ? {} : { filters: [{ name: "Programs", extensions: ["exe"] }] }) }),
    tray: overlay
      ? null
      : {
          show: async (model) => void (await invoke("set_tray", { model })),
          onAction: (handler) =>
            listenShell("tray", (payload) => {
              if (typeof payload === "string" && TRAY_ACTIONS.has(payload)) handler(payload);
            }),
        },
    updates: overlay
      ? null
      : {
          state: async () => (await invoke("update_state")) as UpdateState,
          check: async (download, channel) => (await invoke("check_for_updates", { download, channel })) as UpdateState,
          download: async () => (await invoke("download_update")) as UpdateState,
          restart: async () => void (await invoke("restart_to_update")),
          onChange: (handler) => listenShell("update", (payload) => handler(payload as UpdateState)),
        },
    fullscreen: overlay ? null : fullscreen,
    overlayState: overlay ? null : async () => (await invoke("overlay_state")) as OverlayState,
    // The desktop offers no WebRTC peers: remote playback always takes the cloud's relay.
    peers: null,
    onClosing: (handler) => {
      closingHandlers.add(handler);
      return () => void closingHandlers.delete(handler);
    },
    ...(overlay
      ? { showOverlay: (corner: string | null) => invoke("show_overlay", { corner }).then(() => {}, () => {}) }
      : { windowReady: revealMainWindow }),
  };
}
