import { bench, describe } from "vitest";
import type { Clip, Session } from "@halvane/protocol";
import { groupByMatch, inboxClips } from "@halvane/app/lib/inbox";
import { S, clip, session } from "../support/scripted-client";

// 10,000 clips over 500 sessions of four matches each; one frame is 16 ms.
const sessions: Record<string, Session> = {};
const clips: Record<string, Clip> = {};
for (let s = 0; s < 500; s += 1) {
  const matches = Array.from({ length: 4 }, (_, m) => ({ range: { start: m * 600 * S, end: (m + 1) * 600 * S }, map: "Ascent", result: { type: "won", score: "13–9" } }));
  sessions[`s${s}`] = session(`s${s}`, { startedAt: s * 10_000_000, matches }) as unknown as Session;
  for (let c = 0; c < 20; c += 1) {
    const end = (c * 120 + 60) * S;
    const id = `c${s}-${c}`;
    clips[id] = clip(id, { sessionId: `s${s}`, createdAt: s * 10_000_000 + c * 1000, range: { start: end - 30 * S, end }, reviewed: c % 3 === 0 }) as unknown as Clip;
  }
}

describe("Inbox", () => {
  bench("inboxClips with groupByMatch, 10,000 clips of 500 sessions", () => {
    groupByMatch(inboxClips(clips), sessions);
  });
});
