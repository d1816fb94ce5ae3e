import { createContext, useContext, useState, type ReactNode } from "react";

// How the Clips and Sessions pages were last left, kept while the application runs.

export type LibraryLayout = "grid" | "list";
export interface ClipsView {
  layout: LibraryLayout;
  sort: string;
  filters: Record<string, unknown>;
}
export interface SessionsView {
  layout: LibraryLayout;
  sort: string;
  filters: Record<string, unknown>;
}

const INITIAL = { layout: "grid" as const, sort: "newest", filters: {} };

interface Views {
  clips: [ClipsView, (v: ClipsView) => void];
  sessions: [SessionsView, (v: SessionsView) => void];
}

const ViewsContext = createContext<Views | null>(null);

export function LibraryViewProvider({ children }: { children: ReactNode }) {
  const clips = useState<ClipsView>(INITIAL);
  const sessions = useState<SessionsView>(INITIAL);
  return <ViewsContext.Provider value={{ clips, sessions }}>{children}</ViewsContext.Provider>;
}

function useViews(): Views {
  const views = useContext(ViewsContext);
  if (!views) throw new Error("LibraryViewProvider is missing");
  return views;
}

export const useClipsView = () => useViews().clips;
export const useSessionsView = () => useViews().sessions;
