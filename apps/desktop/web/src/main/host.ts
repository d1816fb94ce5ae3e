import { AppInstance, AutostartState, DaemonConnection, OverlayState, ShellFrame, shellRecord, UpdateState, wire } from "@halvane/protocol";
import {
  isTrayAction,
  platformOf,
  type DevBuild,
  type Host,
  type WindowControls,
  type WindowFrame,
  type WindowFullscreen,
  localPreferenceStorage,
} from "@halvane/app";
import { bridge, listenShell, windowLabel } from "./bridge";

// The desktop host: each member mapped onto a shell command or event.

const invoke = (command: string, args?: Record<string, unknown>) => bridge().invoke(command, args);
const windowCall = (command: string, args?: Record<string, unknown>) => invoke(`plugin:window|${command}`, { label: windowLabel(), ...args });

export type { AppInstance, DaemonConnection };

/** The build the shell says it is; none from a shell too old to say. */
const appInstance = async (): Promise<AppInstance | null> => {
  const answer = await invoke("app_instance");
  return answer === null ? null : shellRecord(AppInstance, answer, "app_instance");
};

/** The development page's server refused, in the shell's words: the start-up screen says so. */
export class DevServerRefused extends Error {}

export const DEV_SERVER_REFUSED_TITLE = "The development page wasn't loaded";

/**
 * In a development build whose pages came from the built-in copy because the development server
 * wasn't this user's: a refusal while it still isn't, else the page goes to the server once it is.
 */
export async function checkDevServer(): Promise<void> {
  const instance = await appInstance();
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
  const instance = await appInstance();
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
  const answer = await invoke("daemon_connection");
  if (answer === null) throw new Error("the shell gave no recorder connection");
  const reply = shellRecord(DaemonConnection, answer, "daemon_connection");
  if (reply.token === "") throw new Error("the shell gave no recorder connection");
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
  const answer = await invoke("window_frame");
  const frame = answer === null ? null : shellRecord(ShellFrame, answer, "window_frame");
  if (!frame) return { type: "native" };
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
          state: async () => shellRecord(AutostartState, await invoke("autostart_state"), "autostart_state"),
          set: async (enabled) => shellRecord(AutostartState, await invoke("set_autostart", { enabled }), "set_autostart"),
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
              if (isTrayAction(payload)) handler(payload);
            }),
        },
    updates: overlay
      ? null
      : {
          state: async () => shellRecord(UpdateState, await invoke("update_state"), "update_state"),
          check: async (download, channel) => shellRecord(UpdateState, await invoke("check_for_updates", { download, channel }), "check_for_updates"),
          download: async () => shellRecord(UpdateState, await invoke("download_update"), "download_update"),
          restart: async () => void (await invoke("restart_to_update")),
          // An update event the page can't read is left out: the next state asked for says where it is.
          onChange: (handler) =>
            listenShell("update", (payload) => {
              const decoded = wire.decode(UpdateState, payload);
              if (decoded.ok) handler(decoded.value);
            }),
        },
    fullscreen: overlay ? null : fullscreen,
    overlayState: overlay ? null : async () => shellRecord(OverlayState, await invoke("overlay_state"), "overlay_state"),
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
