import { useEffect, useMemo, useRef } from "react";
import type { TrayAction } from "../../host/tray-actions";
import { useApp, useAppContext, useHost, useNavigation, useStore } from "../../page/context";
import { usePcs } from "../../page/account";
import { pickIcon, useCatalogGame } from "../../lib/game-catalog";
import { saveAction, saveSeconds } from "../../lib/recorder";
import {
  arrivalRate,
  arrivalSample,
  cloudUpload,
  trayModel,
  type ArrivalSample,
  type Transfer,
} from "../../lib/tray";

// The main window's half of the tray: computes the model, sends it when its text changes, and
// performs what the tray sends back. Draws nothing.

/** The storage box's arrival rate, kept between runs of the builder. */
function useArrivalRate(transfers: readonly Transfer[], boxId: string | null): number | null {
  const kept = useRef<{ sample: ArrivalSample | null; rate: number | null }>({ sample: null, rate: null });
  return useMemo(() => {
    if (boxId === null) return null;
    const sample = arrivalSample(transfers, boxId);
    const k = kept.current;
    if (JSON.stringify(sample) !== JSON.stringify(k.sample)) {
      k.rate = arrivalRate(k.sample, sample, k.rate);
      k.sample = sample;
    }
    return k.rate;
  }, [transfers, boxId]);
}

export function TrayMirror() {
  const host = useHost();
  const store = useStore();
  const nav = useNavigation();
  const tray = host.tray;
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const seconds = saveSeconds(settings);
  const clips = useApp((s) => s.clips);
  const transfersTable = useApp((s) => s.transfers);
  const uploads = useApp((s) => s.uploads);
  const now = useApp((s) => s.now);
  const pcs = usePcs();
  const transfers = useMemo(() => Object.values(transfersTable), [transfersTable]);
  const me = pcs.find((p) => p.isThisPc) ?? null;
  const box = me?.role === "storageBox" ? me.id : null;
  const rate = useArrivalRate(transfers, box);
  // As the Inbox counts them: clips in the trash are not new.
  const unreviewed = useMemo(() => Object.values(clips).filter((c) => !c.deletedAt && !c.reviewed).length, [clips]);
  // The flyout has no catalog of its own: it is handed the address of the running game's icon,
  // sharp in its 14-pixel box at density 2.
  const { games } = useAppContext();
  const state = status?.state;
  const gameId = state?.type === "buffering" || state?.type === "recording" ? (state.game?.id ?? null) : null;
  const catalogGame = useCatalogGame(games, gameId);
  const gameIcon = catalogGame ? (pickIcon(catalogGame.icon, 14, 2)?.url ?? null) : null;

  const text = useMemo(
    () =>
      JSON.stringify(
        trayModel({
          status,
          settings,
          defaultSaveSeconds: seconds,
          unreviewed,
          upload: cloudUpload(transfers, uploads),
          pcs,
          transfers,
          arrivalRate: rate,
          gameIcon,
          platform: host.platform,
          now,
        }),
      ),
    [status, settings, seconds, unreviewed, transfers, uploads, pcs, rate, gameIcon, host.platform, now],
  );

  // A model the shell refused is not retried; the next change sends again, and the tray keeps
  // what it had until then.
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (!tray || text === sent.current) return;
    sent.current = text;
    Promise.resolve()
      .then(() => tray.show(JSON.parse(text)))
      .catch((e: unknown) => {
        if (sent.current === text) sent.current = null;
        console.error("tray update failed", e);
      });
  }, [tray, text]);

  useEffect(() => {
    if (!tray) return undefined;
    const perform = async (action: TrayAction) => {
      const state = store.getState();
      const current = state.status?.state;
      switch (action) {
        case "save":
          return void (await store.saveReplay(saveSeconds(state.pcSettings)));
        case "bookmark":
          return store.bookmark();
        case "session":
          return current?.type === "recording" ? store.stopSession() : store.startSession();
        case "pause":
          return current?.type === "paused" ? store.resumeBuffer() : store.pauseBuffer();
        case "inbox":
          return nav.go({ name: "inbox", clipId: null });
        case "sync":
          return nav.layer({ settings: "storage", pc: null });
        case "fix": {
          const save = saveAction(state.status, state.pcSettings, saveSeconds(state.pcSettings));
          if (save.type === "problem" && save.settings) nav.layer({ settings: save.settings, pc: null });
          return;
        }
        case "settings":
          return nav.layer({ settings: box !== null ? "storage" : "capture", pc: null });
        case "pair":
          return nav.layer({ settings: "pcs", pc: null });
        case "openFolder": {
          const folder = state.pcSettings?.disk.libraryDir;
          if (folder) await store.openFolder(folder);
          return;
        }
        case "pauseReceiving":
          if (current?.type === "storageBox") await store.setReceiving(current.receiving === "open");
          return;
      }
    };
    return tray.onAction((action) => {
      perform(action).catch((e: unknown) => console.error("tray action failed", e));
    });
  }, [tray, store, host, nav, box]);

  return null;
}
