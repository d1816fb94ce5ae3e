import { useEffect, useState } from "react";
import { App, DesktopCloud, StartupScreen, UrlDerivatives, type DevBuild, type Host, type WindowFrame } from "@halvane/app";
import { DaemonClient, probedWebSocketFactory, type OvistClient } from "@halvane/protocol";
import { cloudFetch, cloudServices, shellCloudShell, storedSession, type CloudServices } from "./cloud";
import {
  FALLBACK_FRAME,
  NOT_SET_UP_DETAIL,
  SPLASH_HAND_OVER_MS,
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

async function connect(): Promise<Backend> {
  const [connection, session] = await Promise.all([daemonConnection(), storedSession()]);
  const client = new DaemonClient({ url: connection.url, token: connection.token, createWebSocket: probedWebSocketFactory() });
  const host = desktopHost(typeof connection.logsDir === "string" && connection.logsDir !== "" ? connection.logsDir : null);
  const derivatives = client.media ? new UrlDerivatives(client.media) : null;
  // The overlay never talks to the cloud, even when a session is stored.
  if (session === null || isOverlay()) return { client, host, derivatives, cloud: null, cloudEvents: null, games: null, speedTest: null };
  const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: client, fetch: cloudFetch });
  return { client, host: withCloudSignIn(host, cloud), derivatives, cloud, ...cloudServices(cloud) };
}

const dispose = (backend: Backend) => {
  backend.cloud?.dispose();
  backend.client.close();
};

/** The desktop start-up: connects to the recorder, or says it isn't set up. */
export function Startup() {
  const overlay = isOverlay();
  const [backend, setBackend] = useState<Backend | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [shell, setShell] = useState<{ frame: WindowFrame; devBuild: DevBuild | null } | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([windowFrame(), devBuild()]).then(
      ([frame, build]) => {
        if (live) setShell({ frame, devBuild: build });
      },
      (failure: unknown) => {
        if (live) setError(failureText(failure));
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
        console.error("recorder connection failed", failureText(failure));
        setError(failureText(failure));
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
        title="Halvane's recorder isn't set up yet"
        detail={NOT_SET_UP_DETAIL}
        onRetry={() => setAttempt((a) => a + 1)}
      />
    );
  return <StartupScreen frame={shell!.frame} devBuild={shell!.devBuild} title="Connecting to the recorder…" />;
}
