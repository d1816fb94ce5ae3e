import { OvistError, type Clip, type LibraryQuery, type MediaRange } from "@halvane/protocol";
import { searchHits } from "../lib/search";
import type { CloudApi, StoreCloud } from "./cloud";
import type { StoreCore } from "./core";
import { put, type AppState } from "./state";

// Clips as the library shows them: the recorder's, and the account's copies of clips on other PCs.

/** The account library's copy of a clip the connected recorder doesn't hold; none otherwise. */
export function accountOnlyClip(state: AppState, clipId: string): Clip | null {
  if (state.clips[clipId]) return null;
  return state.account?.clips.find((c) => c.id === clipId) ?? null;
}

/** Puts account clips back first in the account library, in place of any older copies of them. */
export function putAccountClipsBack(core: StoreCore, clips: readonly Clip[]): void {
  if (clips.length === 0) return;
  core.change((s) => {
    if (!s.account) return null;
    const back = new Set(clips.map((c) => c.id));
    return { account: { ...s.account, clips: [...clips, ...s.account.clips.filter((c) => !back.has(c.id))] } };
  });
}

export class StoreClips {
  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly account: Pick<StoreCloud, "cloudCall" | "updateAccountClip">,
  ) {}

  /**
   * Edits a clip: the recorder's clips at once, the edited fields put back as they were when the
   * recorder refuses (another edit answered meanwhile stays); an answer lost with the connection
   * is left to the reload's lists. A clip only the account holds is edited through the cloud,
   * whose answer replaces it. Answers the clip after the edit, or none when it failed or the clip
   * is unknown.
   */
  async patchClip(clipId: string, patch: { title?: string; starred?: boolean; reviewed?: boolean; range?: MediaRange }): Promise<Clip | null> {
    const full = { title: null, starred: null, reviewed: null, range: null, ...patch };
    const before = this.core.getState().clips[clipId];
    if (!before) {
      if (!accountOnlyClip(this.core.getState(), clipId)) return null;
      let answered: Clip | null = null;
      await this.account.cloudCall(async (api) => {
        answered = await api.patchClip(clipId, full);
      }, "Couldn't update the clip");
      // A clip deleted while its edit was on the way stays deleted.
      if (answered) this.account.updateAccountClip(answered);
      return answered;
    }
    this.core.change((s) => ({ clips: put(s.clips, clipId, { ...before, ...patch }) }));
    let after: Clip;
    try {
      after = (await this.core.client.request({ type: "updateClip", clipId, patch: full })).clip;
    } catch (error) {
      if (error instanceof OvistError && error.kind.type === "disconnected") return null;
      this.core.toastError("Couldn't update the clip", error);
      const edited = Object.keys(patch) as (keyof typeof patch)[];
      this.core.change((s) => {
        const now = s.clips[clipId];
        if (!now) return null;
        const back: Partial<Clip> = {};
        // A field set since by another edit or the recorder keeps that value.
        for (const key of edited) if (now[key] === patch[key]) (back as Record<string, unknown>)[key] = before[key];
        return { clips: put(s.clips, clipId, { ...now, ...back }) };
      });
      return null;
    }
    this.core.change((s) => (s.clips[clipId] ? { clips: put(s.clips, clipId, after) } : null));
    return after;
  }

  toggleStar(clipId: string): Promise<Clip | null> {
    const state = this.core.getState();
    const clip = state.clips[clipId] ?? accountOnlyClip(state, clipId);
    return clip ? this.patchClip(clipId, { starred: !clip.starred }) : Promise.resolve(null);
  }

  async markReviewed(clipIds: string[]): Promise<void> {
    await Promise.all(clipIds.map((id) => this.patchClip(id, { reviewed: true })));
  }

  /** The clip ids the recorder and, while signed in, the cloud find for the text; a failed side finds none. */
  async search(text: string): Promise<Set<string>> {
    const query: LibraryQuery = {
      text,
      sessionId: null,
      game: null,
      starred: null,
      reviewed: null,
      recordedOn: null,
      storedAt: null,
      from: null,
      to: null,
      includeDeleted: false,
      cursor: null,
      limit: 200,
    };
    const api = this.api;
    const [recorder, cloud] = await Promise.all([
      this.core.client.request({ type: "searchLibrary", query }).catch(() => null),
      api && this.core.getState().cloud.type === "signedIn" ? api.searchLibrary(query).catch(() => null) : Promise.resolve(null),
    ]);
    return searchHits(recorder, cloud);
  }
}
