import { useMemo } from "react";
import { useStore } from "../App/context";
import { audioMix, FORMAT_LABELS, sharePreset, type AudioChoice, type ShareFormat } from "../lib/exports";
import { linksUnavailable } from "../components/clips/clip-actions";
import type { ShareSource } from "./items";

export interface ShareActions {
  exportAs: (source: ShareSource, format: ShareFormat, delivery: "clipboard" | "file", audio?: readonly AudioChoice[]) => Promise<void>;
  copyForDiscord: (source: ShareSource) => Promise<void>;
  copyLink: (source: ShareSource) => Promise<void>;
}

/** The share actions every Share button and the export dialog run, on this PC. */
export function useShareActions(): ShareActions {
  const store = useStore();
  return useMemo(() => {
    const exportAs: ShareActions["exportAs"] = async (source, format, delivery, audio) => {
      const clip = await source.clip();
      if (!clip) return;
      const preset = sharePreset(format, source.session, store.getState().prefs.share.discordLimit);
      const mix = audio ? audioMix(audio) : undefined;
      await store.shareClip(clip, preset, source.ranges(), delivery, FORMAT_LABELS[format], mix);
    };
    return {
      exportAs,
      copyForDiscord: (source) => exportAs(source, "discord", "clipboard"),
      // Links are made by the cloud; until it is linked here the item stays disabled.
      copyLink: async (source) => {
        if (linksUnavailable(store.getState().cloud)) return;
        await source.beforeLink?.();
      },
    };
  }, [store]);
}
