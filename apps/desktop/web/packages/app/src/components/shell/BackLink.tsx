import type { Page } from "../../App/routes";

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
