import { act } from "react";
import { describe, expect, it } from "vitest";
import type { DerivativeOwner, FilmstripIndex, MediaRange } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import type { DerivativesAdapter, Filmstrip } from "@halvane/app/lib/derivatives";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { useFilmstrip } from "../../packages/app/src/player/filmstrip";
import { S, ScriptedClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

// A recording session's filmstrip grows as the recorder announces how far its tiles reach, also
// after a fetch that failed or brought nothing new.

const dom = reactRoot();
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const strip = (from: number, to: number): Filmstrip => {
  const tiles = [];
  for (let t = from; t < to; t += S) tiles.push({ start: t, end: t + S, sheet: 0, x: 0, y: 0 });
  const index: FilmstripIndex = { tileWidth: 160, tileHeight: 90, sheets: ["0.jpg"], tiles };
  return { index, sheetUrl: (name) => name };
};

type Answer = Filmstrip | Error;

/** An adapter whose growth fetches answer from a script, in order, and are logged by their start. */
function scripted(growth: Answer[]) {
  const asked: number[] = [];
  const adapter: DerivativesAdapter = {
    filmstrip: async (_owner: DerivativeOwner, range?: MediaRange) => {
      if (!range) return strip(0, 10 * S);
      asked.push(range.start);
      const answer = growth.shift() ?? strip(range.start, range.start);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    peakBytes: async () => null,
  };
  return { adapter, asked };
}

async function mount(adapter: DerivativesAdapter) {
  const client = new ScriptedClient();
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
  const seen: number[] = [];
  function Reach() {
    const f = useFilmstrip({ type: "session", sessionId: "s1" });
    const reach = f ? Math.max(0, ...f.index.tiles.map((t) => t.end)) : 0;
    if (seen[seen.length - 1] !== reach) seen.push(reach);
    return null;
  }
  act(() => dom.root.render(<AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: adapter }}><Reach /></AppProvider>));
  await flush();
  const announce = async (until: number) => {
    act(() => client.emit({ type: "derivativesUpdated", kind: "filmstrip", owner: { type: "session", sessionId: "s1" }, until }));
    await flush();
  };
  return { seen, announce };
}

describe("a growing session's filmstrip", () => {
  it.each([
    ["fails", new Error("filmstrip index: 503")],
    ["adds nothing", strip(10 * S, 10 * S)],
  ])("after a growth fetch that %s, the next announcement fetches again from the reach", async (_, first) => {
    const { adapter, asked } = scripted([first, strip(10 * S, 30 * S)]);
    const { seen, announce } = await mount(adapter);
    expect(seen).toEqual([0, 10 * S]);
    await announce(20 * S);
    expect(asked).toEqual([10 * S]);
    expect(seen).toEqual([0, 10 * S]);
    await announce(30 * S);
    expect(asked).toEqual([10 * S, 10 * S]);
    expect(seen).toEqual([0, 10 * S, 30 * S]);
  });

  it("asks nothing for an announcement it has already fetched for, nor while a fetch is out", async () => {
    let release: ((f: Filmstrip) => void) | null = null;
    const asked: number[] = [];
    const adapter: DerivativesAdapter = {
      filmstrip: (_o, range) => (range ? (asked.push(range.start), new Promise<Filmstrip>((r) => (release = r))) : Promise.resolve(strip(0, 10 * S))),
      peakBytes: async () => null,
    };
    const { seen, announce } = await mount(adapter);
    await announce(20 * S);
    await announce(25 * S);
    expect(asked).toEqual([10 * S]);
    // The answer reaches 20 s, short of the 25 s announced meanwhile: the rest is fetched from there.
    await act(async () => release!(strip(10 * S, 20 * S)));
    await flush();
    expect(asked).toEqual([10 * S, 20 * S]);
    await act(async () => release!(strip(20 * S, 25 * S)));
    await flush();
    expect(seen).toEqual([0, 10 * S, 20 * S, 25 * S]);
    await announce(25 * S);
    expect(asked).toEqual([10 * S, 20 * S]);
  });
});
