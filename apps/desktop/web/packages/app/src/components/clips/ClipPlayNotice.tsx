import { useNavigation, useStore } from "../../page/context";
import type { LibraryClip } from "../../lib/account/library";
import { pcLocation, type ClipNotice } from "../../lib/account/placements";
import { useLibrary } from "../../page/account";
import { EmptyState } from "../../ui/empty-state";

// The notice a clip's player shows over the picture where the clip doesn't play from here: where
// it is, and Download or Manage PCs where those help. The clip view and the Inbox's player share it.

export function ClipPlayNotice({ notice, entry }: { notice: ClipNotice; entry: LibraryClip }) {
  const store = useStore();
  const nav = useNavigation();
  const library = useLibrary();
  const connected = library.pcs.find((p) => p.local) ?? null;
  return (
    <EmptyState
      layout="inset"
      icon={notice.icon}
      title={notice.title}
      {...(notice.line ? { line: notice.line } : {})}
      {...(notice.download && connected
        ? { primary: { label: "Download", accent: true, onClick: () => void store.placements.downloadClip(entry, pcLocation(connected.id), library.pcs) } }
        : {})}
      {...(notice.pcOffline ? { secondary: { label: "Manage PCs", onClick: () => nav.layer({ settings: "pcs", pc: null }) } } : {})}
    />
  );
}
