import { useEffect, useState } from "react";
import { App, DesktopCloud, StartupScreen, UrlDerivatives, type DevBuild, type Host, type WindowFrame } from "@halvane/app";
import { DaemonClient, liveMedia, probedWebSocketFactory, type OvistClient, type RecorderAddress } from "@halvane/protocol";
import { cloudFetch, cloudServices, shellCloudShell, storedSession, type CloudServices } from "./cloud";
import { RecorderUnavailable, startupFailure } from "./recorder-problem";
import {
  DEV_SERVER_REFUSED_TITLE,
  DevServerRefused,
  FALLBACK_FRAME,
  SPLASH_HAND_OVER_MS,
  checkDevServer,
  daemonConnection,
  desktopHost,
  devBuild,
  isOverlay,
  revealMainWindow,
  windowFrame,
  withCloudSignIn,
} from "./host";

interface Backend {
  client: OvistClient;
  host: Omit<Host, "frame">;
  derivatives: UrlDerivatives | null;
  cloud: DesktopCloud | null;
  cloudEvents: CloudServices["cloudEvents"] | null;
  games: CloudServices["games"] | null;
  speedTest: CloudServices["speedTest"] | null;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * The recorder's address from the shell, which makes sure one of this user's runs (starting one
 * that died) and answers only for a listener of this user; its failure says why, in the
 * recorder's words where it has some.
 */
async function recorderAddress(): Promise<RecorderAddress & { logsDir?: string | null }> {
  try {
    return await daemonConnection();
  } catch (failure) {
    throw new RecorderUnavailable(failureText(failure));
  }
}

async function connect(): Promise<Backend> {
  // Nothing of the recorder's for a page that stands in for a development page it wouldn't load.
  await checkDevServer();
  const [connection, session] = await Promise.all([recorderAddress(), storedSession()]);
  // Every reconnect goes through the shell again: the page's socket checks nothing itself, so the
  // token goes only where the shell found this user's recorder.
  const client = new DaemonClient({
    url: connection.url,
    token: connection.token,
    pid: connection.pid ?? null,
    reconnect: async () => {
      const { url, token, pid } = await recorderAddress();
      return { url, token, pid: pid ?? null };
    },
    createWebSocket: probedWebSocketFactory(),
  });
  const host = desktopHost(typeof connection.logsDir === "string" && connection.logsDir !== "" ? connection.logsDir : null);
  // Fetched at the address of the moment, so none goes out while the recorder's is unconfirmed.
  const derivatives = new UrlDerivatives(liveMedia(client));
  // The overlay never talks to the cloud, even when a session is stored.
  if (session === null || isOverlay()) return { client, host, derivatives, cloud: null, cloudEvents: null, games: null, speedTest: null };
  const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: client, fetch: cloudFetch });
  return { client, host: withCloudSignIn(host, cloud), derivatives, cloud, ...cloudServices(cloud) };
}

const dispose = (backend: Backend) => {
  backend.cloud?.dispose();
  backend.client.close();
};

/** The desktop start-up: connects to the recorder, or says why it can't. */
export function Startup() {
  const overlay = isOverlay();
  const [backend, setBackend] = useState<Backend | null>(null);
  const [error, setError] = useState<{ title: string; detail: string } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [shell, setShell] = useState<{ frame: WindowFrame; devBuild: DevBuild | null } | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([windowFrame(), devBuild()]).then(
      ([frame, build]) => {
        if (live) setShell({ frame, devBuild: build });
      },
      (failure: unknown) => {
        if (live) setError(startupFailure(new Error(failureText(failure))));
      },
    );
    const handOver = setTimeout(revealMainWindow, SPLASH_HAND_OVER_MS);
    return () => {
      live = false;
      clearTimeout(handOver);
    };
  }, []);

  useEffect(() => {
    let live = true;
    let made: Backend | null = null;
    connect().then(
      (b) => {
        if (!live) {
          dispose(b);
          return;
        }
        made = b;
        setBackend(b);
        setError(null);
      },
      (failure: unknown) => {
        if (!live) return;
        console.error("recorder connection failed", failure instanceof RecorderUnavailable ? failure.shellText : failureText(failure));
        setError(failure instanceof DevServerRefused ? { title: DEV_SERVER_REFUSED_TITLE, detail: failure.message } : startupFailure(failure));
      },
    );
    return () => {
      live = false;
      if (made) dispose(made);
    };
  }, [attempt]);

  useEffect(() => {
    if (error !== null) revealMainWindow();
  }, [error]);

  if (backend && shell)
    return (
      <App
        client={backend.client}
        host={{ ...backend.host, frame: shell.frame, devBuild: shell.devBuild }}
        derivatives={backend.derivatives}
        cloud={backend.cloud}
        cloudEvents={backend.cloudEvents}
        games={backend.games}
        speedTest={backend.speedTest}
      />
    );
  if (overlay) return null;
  if (!shell && error === null) return null;
  if (error !== null)
    return (
      <StartupScreen
        frame={shell?.frame ?? FALLBACK_FRAME}
        devBuild={shell?.devBuild ?? null}
        title={error.title}
        detail={error.detail}
        onRetry={() => setAttempt((a) => a + 1)}
      />
    );
  return <StartupScreen frame={shell!.frame} devBuild={shell!.devBuild} title="Connecting to the recorder…" />;
}
