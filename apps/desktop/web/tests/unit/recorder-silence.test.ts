// A recorder that stops answering (stopped or hung, its socket still open), as the bar tells it:
// the store over the real client, each reconnect's address from a scripted shell whose answer
// comes when the supervisor's wait for the silent recorder would end (it answered again, a
// fresh one was started, or the start failed). The bar's words at every step, before, during and
// after, for one page and for two.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DaemonClient, HEARTBEAT_MS, HEARTBEAT_REPLY_MS, type RecorderAddress } from "@halvane/protocol";
import { webHost, type Host } from "@halvane/app/host/host";
import { connectionText } from "@halvane/app/lib/connection";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { socketFactory } from "../support/fake-socket";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" } };
const HUNG = { url: "ws://127.0.0.1:47820", token: "t", pid: 4242 };
const FRESH = { url: "ws://127.0.0.1:47821", token: "t", pid: 4300 };
const SILENT = "Recorder unreachable: the recorder (pid 4242) isn't answering · trying again…";

/** The shell's daemon_connection: every page's reconnect waits here until the test answers it. */
function scriptedShell() {
  const waiting: { resolve(a: RecorderAddress): void; reject(e: Error): void }[] = [];
  let asked = 0;
  return {
    get asked() {
      return asked;
    },
    reconnect: () =>
      new Promise<RecorderAddress>((resolve, reject) => {
        asked += 1;
        waiting.push({ resolve, reject });
      }),
    answer(address: RecorderAddress) {
      for (const w of waiting.splice(0)) w.resolve(address);
    },
    fail(text: string) {
      for (const w of waiting.splice(0)) w.reject(new Error(text));
    },
  };
}

/** One window's page: its client to the recorder HUNG, its store, and what its bar says. */
function openPage(shell: ReturnType<typeof scriptedShell>) {
  const sockets = socketFactory();
  const client = new DaemonClient({ ...HUNG, createWebSocket: sockets.create, random: () => 0.5, reconnect: shell.reconnect });
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: desktop });
  store.start();
  sockets.last().open();
  // The store's own first questions, the status among them, sent as the connection opened.
  const loaded = new Set(sockets.last().sent.map((text) => (JSON.parse(text) as { id: number }).id));
  return { sockets, client, store, loaded, bar: () => connectionText(store.getState().connection) };
}
type Page = ReturnType<typeof openPage>;

/** The heartbeat's question on the page's open socket (the store's own loads go beside it). */
const heartbeat = (p: Page) =>
  p.sockets
    .last()
    .sent.map((text) => JSON.parse(text) as { id: number; command: { type: string } })
    .find((r) => r.command.type === "getStatus" && r.id > 0 && !p.loaded.has(r.id));

/** The bar of every page, sampled each second for `seconds`. */
async function barsOver(pages: Page[], seconds: number): Promise<Set<string | null>> {
  const seen = new Set<string | null>();
  for (let i = 0; i < seconds; i += 1) {
    await vi.advanceTimersByTimeAsync(1_000);
    for (const p of pages) seen.add(p.bar());
  }
  return seen;
}

/** Up to the moment the heartbeat's question goes unanswered: the bar says nothing until then. */
async function untilTheHeartbeatGoesUnanswered(pages: Page[]) {
  await vi.advanceTimersByTimeAsync(HEARTBEAT_MS + HEARTBEAT_REPLY_MS - 1);
  for (const p of pages) {
    expect(p.bar()).toBeNull();
    expect(heartbeat(p)).toBeDefined();
  }
  await vi.advanceTimersByTimeAsync(1);
  for (const p of pages) expect(p.bar()).toBe("Recorder unreachable: the recorder (pid 4242) isn't answering · retrying in 1 s");
  await vi.advanceTimersByTimeAsync(250);
  for (const p of pages) expect(p.bar()).toBe(SILENT);
}

describe("a recorder that stops answering, as the bar tells it", () => {
  it.each([
    // The supervisor ends it after 30 s silent (and up to 5 s for it to end), starts a fresh one.
    { order: "replaced after 30 s", waitSeconds: 36, then: FRESH },
    // It runs on before the 30 s: the shell's wait ends, and the page is back at the same address.
    { order: "answers again before the 30 s", waitSeconds: 8, then: HUNG },
  ])("$order: named with its pid from the unanswered heartbeat until a recorder is connected", async ({ waitSeconds, then }) => {
    const shell = scriptedShell();
    const p = openPage(shell);
    expect(p.bar()).toBeNull();
    await untilTheHeartbeatGoesUnanswered([p]);
    expect(shell.asked).toBe(1);
    // Not one sample says anything else while the shell's wait runs, nor does the page hold media.
    expect(await barsOver([p], waitSeconds)).toEqual(new Set([SILENT]));
    expect(p.client.media.segment("s", 1)).toBeNull();
    expect(shell.asked).toBe(1);
    shell.answer(then);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.sockets.last().url).toBe(`${then.url}/v1/ws?token=t`);
    expect(p.bar()).toBe(SILENT);
    p.sockets.last().open();
    expect(p.bar()).toBeNull();
    expect(p.client.media.segment("s", 1)).toBe(`${then.url.replace("ws:", "http:")}/v1/sessions/s/segments/1?token=t`);
    // A later silence names the recorder connected now.
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS + HEARTBEAT_REPLY_MS);
    expect(p.bar()).toBe(`Recorder unreachable: the recorder (pid ${then.pid}) isn't answering · retrying in 1 s`);
    p.store.dispose();
    p.client.close();
  });

  it("a start that fails after the silence says the shell's words, kept through the next attempt, until one connects", async () => {
    const shell = scriptedShell();
    const p = openPage(shell);
    await untilTheHeartbeatGoesUnanswered([p]);
    await barsOver([p], 36);
    const failed = "the recorder didn't start within 45 s; see /home/u/.local/share/Halvane/logs/recorder.log";
    shell.fail(failed);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.bar()).toBe(`Recorder unreachable: ${failed} · retrying in 1 s`);
    await vi.advanceTimersByTimeAsync(500);
    expect(p.bar()).toBe(`Recorder unreachable: ${failed} · trying again…`);
    expect(shell.asked).toBe(2);
    shell.answer(FRESH);
    await vi.advanceTimersByTimeAsync(0);
    p.sockets.last().open();
    expect(p.bar()).toBeNull();
    p.store.dispose();
    p.client.close();
  });

  it("two pages both say so throughout, and both connect to the fresh recorder the shell started once", async () => {
    const shell = scriptedShell();
    const pages = [openPage(shell), openPage(shell)];
    await untilTheHeartbeatGoesUnanswered(pages);
    expect(shell.asked).toBe(2);
    expect(await barsOver(pages, 36)).toEqual(new Set([SILENT]));
    shell.answer(FRESH);
    await vi.advanceTimersByTimeAsync(0);
    for (const p of pages) {
      expect(p.sockets.last().url).toBe(`${FRESH.url}/v1/ws?token=t`);
      p.sockets.last().open();
      expect(p.bar()).toBeNull();
      p.store.dispose();
      p.client.close();
    }
  });

  it("a recorder that answers the heartbeat in time is never named", async () => {
    const shell = scriptedShell();
    const p = openPage(shell);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS + HEARTBEAT_REPLY_MS - 1);
    const asked = heartbeat(p)!;
    p.sockets.last().receive({ type: "response", id: asked.id, result: { type: "ok", body: { type: "status", status: {} } } });
    // Until its next question's deadline.
    expect(await barsOver([p], HEARTBEAT_MS / 1000 + HEARTBEAT_REPLY_MS / 1000 - 1)).toEqual(new Set([null]));
    expect(shell.asked).toBe(0);
    p.store.dispose();
    p.client.close();
  });
});
