import { useNavigation, useRoute } from "../../page/context";
import { useGameNames } from "../../page/games";
import { returnFocusTo } from "../../ui/focus";
import { Shown } from "../../ui/controls";
import { useShortcuts } from "../../ui/shortcuts";
import type { Page } from "../../page/routes";

/** The name of the page a full-window view was opened from. */
export function originLabel(page: Page, gameName?: (id: string) => string): string {
  switch (page.name) {
    case "inbox":
      return "Inbox";
    case "session":
      return "Recap";
    case "clips":
      return "Clips";
    case "sessions":
      return "Sessions";
    case "game":
      return gameName?.(page.gameId) ?? page.gameId;
    case "exports":
      return "Exports";
    case "clip":
      return "Clip";
    case "editor":
      return "Editor";
    default:
      return "Back";
  }
}


export interface Back {
  label: string;
  go: () => void;
}

/** Back to the page a clip view or editor was opened from, else the fallback; Esc too. */
export function useBack(clipId: string, fallback: Page): Back {
  const nav = useNavigation();
  const route = useRoute();
  const names = useGameNames();
  const from = (route.page.name === "clip" || route.page.name === "editor" ? route.page.from : undefined) ?? fallback;
  const target: Page = from.name === "inbox" ? { name: "inbox", clipId } : from;
  const go = () => {
    returnFocusTo(clipId);
    nav.go(target);
  };
  const back = { label: originLabel(from, names), go };
  useShortcuts({ Escape: back.go });
  return back;
}

export function BackLink({ back }: { back: Back }) {
  return (
    <button type="button" className="btn btn-quiet back-link" aria-label={`Back to ${back.label} (Esc)`} onClick={back.go}>
      {`← ${back.label}`}
      <Shown className="hint" text="Esc" />
    </button>
  );
}

/** A full-window clip page whose clip is gone: the back link and a line. */
export function ClipGone({ back, label }: { back: Back; label: string }) {
  return (
    <section className="clip-page" aria-label={label}>
      <header className="clip-head">
        <BackLink back={back} />
      </header>
      <p className="empty-text">This clip is gone. Press Esc to go back.</p>
    </section>
  );
}
