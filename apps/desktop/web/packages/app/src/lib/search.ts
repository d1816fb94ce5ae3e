import { useEffect, useState } from "react";
import type { BodyOf, ClipPage } from "@halvane/protocol";

// The clip search: one request 150 ms after the text settles; late answers for older texts never count.

export const SEARCH_DELAY_MS = 150;

export class ClipSearch {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private text = "";
  private answer: { text: string; ids: Set<string> } | null = null;

  constructor(
    private readonly search: (text: string) => Promise<Set<string>>,
    private readonly onChange: () => void,
  ) {}

  set(query: string): void {
    const text = query.trim();
    if (text === this.text) return;
    this.text = text;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.onChange();
    if (!text) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.search(text).then(
        (ids) => this.settle(text, ids),
        () => this.settle(text, new Set()),
      );
    }, SEARCH_DELAY_MS);
  }

  private settle(text: string, ids: Set<string>): void {
    if (text !== this.text) return;
    this.answer = { text, ids };
    this.onChange();
  }

  /** The hits for the current text, or null while there is none or its answer hasn't come. */
  get hits(): ReadonlySet<string> | null {
    return this.text && this.answer?.text === this.text ? this.answer.ids : null;
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

export function useClipSearch(query: string, search: (text: string) => Promise<Set<string>>): ReadonlySet<string> | null {
  const [, redraw] = useState(0);
  const [searcher] = useState(() => new ClipSearch(search, () => redraw((n) => n + 1)));
  useEffect(() => searcher.set(query), [searcher, query]);
  useEffect(() => () => searcher.dispose(), [searcher]);
  return searcher.hits;
}

/** The clip search's answer: every clip either the recorder or the cloud found; a side that failed finds none. */
export function searchHits(recorder: BodyOf<"searchLibrary"> | null, cloud: ClipPage | null): Set<string> {
  return new Set([...(recorder?.clips ?? []), ...(cloud?.clips ?? [])].map((c) => c.id));
}
