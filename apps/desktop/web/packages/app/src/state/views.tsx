import { createContext, useContext, useState, type ReactNode } from "react";
import { NO_CLIP_FILTERS, NO_SESSION_FILTERS, type ClipFilters, type ClipSort, type SessionFilters, type SessionSort } from "../lib/filters";

// How the Clips and Sessions pages were last left, kept while the application runs.

export type LibraryLayout = "grid" | "list";
export interface ClipsView {
  layout: LibraryLayout;
  sort: ClipSort;
  filters: ClipFilters;
}
export interface SessionsView {
  layout: LibraryLayout;
  sort: SessionSort;
  filters: SessionFilters;
}

interface Views {
  clips: [ClipsView, (v: ClipsView) => void];
  sessions: [SessionsView, (v: SessionsView) => void];
}

const ViewsContext = createContext<Views | null>(null);

export function LibraryViewProvider({ children }: { children: ReactNode }) {
  const clips = useState<ClipsView>({ layout: "grid", sort: "newest", filters: NO_CLIP_FILTERS });
  const sessions = useState<SessionsView>({ layout: "grid", sort: "newest", filters: NO_SESSION_FILTERS });
  return <ViewsContext.Provider value={{ clips, sessions }}>{children}</ViewsContext.Provider>;
}

function useViews(): Views {
  const views = useContext(ViewsContext);
  if (!views) throw new Error("LibraryViewProvider is missing");
  return views;
}

export const useClipsView = () => useViews().clips;
export const useSessionsView = () => useViews().sessions;
