import { useCallback, useEffect, useState } from "react";
import { useHost, useNavigation, useStore } from "../page/context";
import { platformTexts } from "../lib/platform-texts";
import type { Host } from "../host/host";
import type { PublicShare } from "../lib/account/adapter";
import { openableAddress } from "../lib/account/addresses";
import { shareAge } from "../lib/account/links";
import { formatDuration } from "../lib/format";
import { Player } from "../player/Player";
import { Button } from "../ui/controls";
import { Icon, Logo, Wordmark } from "../ui/icons";
import "./share-page.css";

// The public page of a share link: anyone with the link sees the clip, who shared it, and how to
// get Halvane. Inside the application it is the route "#/c/{id}", drawn without the shell.

/** Where "Get Halvane" leads, on the cloud's web site. */
export const DOWNLOAD_PATH = "/download";

type PageState = { type: "loading" } | { type: "missing" } | { type: "ready"; share: PublicShare; loadedAt: number };

const NOOP = () => {};

function SharePicture({ share }: { share: PublicShare | null }) {
  const end = Math.max(1, share?.duration ?? 0);
  if (share?.videoUrl)
    return (
      <Player
        source={{ extent: { start: 0, end }, pieces: [{ url: share.videoUrl, start: 0, end }], owner: null }}
        selection={{ mode: "select", range: null, onSelect: NOOP }}
        controls={{ zoomBar: false, track: "scrubber" }}
        overlays={{ title: share.title, subtitle: [share.author, share.game, share.map].filter(Boolean).join(" · ") }}
      />
    );
  return (
    <div className="share-placeholder" role="img" aria-label={share?.title ?? "Loading clip"}>
      {share ? (
        <>
          <span className="share-badge">{share.resolution}</span>
          <Icon name="play" size={28} />
          <div className="share-controls">
            <span className="tabular">0:00</span>
            <span className="share-track" />
            <span className="tabular">{formatDuration(share.duration)}</span>
          </div>
        </>
      ) : null}
    </div>
  );
}

/** The page of one share: the lookup's answer, or the missing texts. */
export function PublicSharePage({ shareId, lookup, host, onSignIn, getHalvane }: { shareId: string; lookup: (id: string) => Promise<PublicShare | null>; host: Host; onSignIn: () => void; getHalvane: (() => void) | null }) {
  const [state, setState] = useState<PageState>({ type: "loading" });
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let current = true;
    setState({ type: "loading" });
    setCopied(false);
    lookup(shareId).then(
      (share) => current && setState(share ? { type: "ready", share, loadedAt: Date.now() } : { type: "missing" }),
      () => current && setState({ type: "missing" }),
    );
    return () => {
      current = false;
    };
  }, [shareId, lookup]);

  const share = state.type === "ready" ? state.share : null;
  // The viewer's system: the page a Linux viewer opens says Halvane runs there.
  const freeFor = platformTexts(host.platform).freeFor;
  const get = (
    <Button size="sm" variant="primary" disabled={!getHalvane} onClick={() => getHalvane?.()}>
      Get Halvane
    </Button>
  );
  return (
    <section className="share-page" aria-label="Shared clip">
      <header className="share-head">
        <span className="share-brand">
          <Logo />
          <Wordmark />
        </span>
        <span className="share-head-actions">
          <Button size="sm" variant="quiet" onClick={onSignIn}>
            Sign in
          </Button>
          {get}
        </span>
      </header>
      {state.type === "missing" ? (
        <div className="share-missing" role="status">
          <h1>This link doesn't work anymore</h1>
          <p>The owner revoked it or it expired.</p>
        </div>
      ) : (
        <main className="share-main">
          <SharePicture share={share} />
          {share && state.type === "ready" ? (
            <>
              <div className="share-info">
                <h1>{share.title}</h1>
                <p>
                  <span className="share-avatar" aria-hidden="true">
                    {share.author.charAt(0).toUpperCase()}
                  </span>
                  <b>{share.author}</b>
                  {` · ${[share.game, share.map, shareAge(share.createdAt, state.loadedAt), `${share.views.toLocaleString("en-US")} views`].filter(Boolean).join(" · ")}`}
                </p>
              </div>
              <div className="share-actions">
                <Button
                  size="sm"
                  onClick={() =>
                    void host.copyText(share.url).then(
                      (ok) => ok && setCopied(true),
                      () => {},
                    )
                  }
                >
                  {copied ? "Copied" : "Copy link"}
                </Button>
                <Button
                  size="sm"
                  disabled={!share.videoUrl}
                  onClick={() => {
                    // The address comes from the cloud: only a web address is opened.
                    const url = openableAddress(share.videoUrl);
                    if (url) void host.openUrl(url);
                  }}
                >
                  Download
                </Button>
              </div>
            </>
          ) : null}
          <aside className="share-pitch">
            <b>Recorded with Halvane</b>
            <p>Saves your best plays automatically. {freeFor}</p>
            {get}
          </aside>
        </main>
      )}
    </section>
  );
}

/** The in-app route: the store's lookup; signing in opens the account settings over the Inbox. */
export function SharePage({ shareId }: { shareId: string }) {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const lookup = useCallback((id: string) => store.cloud.publicShare(id), [store]);
  const download = store.cloud.webAddress(DOWNLOAD_PATH);
  return (
    <PublicSharePage
      shareId={shareId}
      lookup={lookup}
      host={host}
      onSignIn={() => nav.set({ page: { name: "inbox", clipId: null }, settings: "account", pc: null, share: null }, false)}
      getHalvane={download ? () => void store.cloud.openAddress(download).catch((error: unknown) => store.toastError("Couldn't open the page", error)) : null}
    />
  );
}
