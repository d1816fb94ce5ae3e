import type { BodyOf, CommandOf, CommandType, MediaRange, MuteRange } from "@halvane/protocol";
import type { StoreCore } from "./core";
import { put } from "./state";

// The mic mutes of a session: each change shown at once and put back when the recorder refuses it.

export class StoreMutes {
  constructor(private readonly core: StoreCore) {}

  private async muteAction<C extends CommandType>(
    sessionId: string,
    optimistic: (list: readonly MuteRange[]) => readonly MuteRange[],
    command: CommandOf<C>,
    failure: string,
  ): Promise<BodyOf<C> | null> {
    // A list that could not be read (null) stays unread when the change is refused.
    const held = this.core.getState().mutes[sessionId];
    const before = held ?? [];
    this.core.change((s) => ({ mutes: put(s.mutes, sessionId, optimistic(before)) }));
    const reply = await this.core.run(command, failure);
    if (!reply) this.core.change((s) => ({ mutes: put(s.mutes, sessionId, held === null ? null : before) }));
    return reply;
  }

  async addMute(sessionId: string, trackId: string, range: MediaRange): Promise<string | null> {
    const reply = await this.muteAction(sessionId, (l) => l, { type: "addMuteRange", target: { type: "session", sessionId }, trackId, range }, "Couldn't add the mute");
    if (!reply) return null;
    const mute = reply.mute;
    this.core.change((s) => {
      const list = s.mutes[sessionId] ?? [];
      return list.some((m) => m.id === mute.id) ? null : { mutes: put(s.mutes, sessionId, [...list, mute]) };
    });
    return mute.id;
  }

  async updateMute(sessionId: string, muteRangeId: string, range: MediaRange): Promise<void> {
    await this.muteAction(sessionId, (l) => l.map((m) => (m.id === muteRangeId ? { ...m, range } : m)), { type: "updateMuteRange", muteRangeId, range }, "Couldn't change the mute");
  }

  async removeMute(sessionId: string, muteRangeId: string): Promise<void> {
    await this.muteAction(sessionId, (l) => l.filter((m) => m.id !== muteRangeId), { type: "removeMuteRange", muteRangeId }, "Couldn't remove the mute");
  }
}
