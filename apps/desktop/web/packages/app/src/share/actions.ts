import { useMemo } from "react";
import { useStore } from "../page/context";
import { audioMix, FORMAT_LABELS, sharePreset, type AudioChoice, type ShareFormat } from "../lib/exports";
import type { AppState } from "../state/state";
import type { ShareSource } from "./items";

/** Why a public link can't be made now, or null when it can. */
export function linksUnavailable(cloud: AppState["cloud"]): string | null {
  if (cloud.type === "signedIn") return null;
  if (cloud.type === "signedOut") return "Sign in to Halvane Cloud to share links";
  if (cloud.type === "loading") return "Connecting to Halvane Cloud";
  if (cloud.type === "error") return "Halvane Cloud is unreachable right now";
  return "Links need Halvane Cloud";
}

/** Where an export runs: the connected recorder's PC, or the cloud's workers. */
export type ExportWhere = "here" | "cloud";

export interface ShareActions {
  exportAs: (source: ShareSource, format: ShareFormat, delivery: "clipboard" | "file", audio?: readonly AudioChoice[], where?: ExportWhere) => Promise<void>;
  copyForDiscord: (source: ShareSource) => Promise<void>;
  copyLink: (source: ShareSource) => Promise<void>;
}

/** The share actions every Share button and the export dialog run. */
export function useShareActions(): ShareActions {
  const store = useStore();
  return useMemo(() => {
    const exportAs: ShareActions["exportAs"] = async (source, format, delivery, audio, where = "here") => {
      const clip = await source.clip();
      if (!clip) return;
      const preset = sharePreset(format, source.tracks, store.getState().prefs.share.discordLimit);
      const mix = audio ? audioMix(audio) : undefined;
      // A cloud export ignores the delivery: it is listed under Exports.
      if (where === "cloud") await store.exportInCloud(clip, preset, source.ranges(), FORMAT_LABELS[format], mix);
      else await store.shareClip(clip, preset, source.ranges(), delivery, FORMAT_LABELS[format], mix);
    };
    return {
      exportAs,
      copyForDiscord: (source) => exportAs(source, "discord", "clipboard"),
      copyLink: async (source) => {
        if (linksUnavailable(store.getState().cloud)) return;
        const clip = await source.clip();
        if (!clip) return;
        // Links play the saved clip, so a pending trim is applied first.
        await source.beforeLink?.();
        await store.links.copyShareLink(store.getState().clips[clip.id] ?? clip);
      },
    };
  }, [store]);
}
