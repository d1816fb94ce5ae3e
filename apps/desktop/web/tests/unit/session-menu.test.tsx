import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, click, flush, settle } from "../support/app-views";
import { S, STATUS, libraryClient, session } from "../support/scripted-client";

// The Sessions page's menu of one session offers to stop recording only for the session this
// recorder records: a live replay buffer is live too, but there is nothing there to stop.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const LIVE = { type: "live", liveEdge: 30 * S, sealedUntil: 28 * S };
const buffer = session("buf", { kind: "buffer", deviceId: "here", state: LIVE });
const full = session("full", { kind: "full", deviceId: "here", state: LIVE });
const ended = session("old", { kind: "full", deviceId: "here" });
const buffering = { ...STATUS, state: { type: "buffering", sessionId: "buf", game: null, window: 120 * S } };
const recording = { ...STATUS, state: { type: "recording", sessionId: "full", game: null, elapsed: 30 * S } };

const pickRow = (label: string) =>
  act(async () => {
    const row = [...document.querySelectorAll<HTMLElement>('[role="menu"] [role^="menuitem"]')].find((r) => r.textContent?.startsWith(label));
    if (!row) throw new Error(`no menu row ${label}`);
    row.click();
    await settle();
  });
/** Replay buffers are listed only under their own Kind filter, chosen as a person does. */
const showBuffers = async () => {
  await click("+ Filter");
  await pickRow("Kind");
  await pickRow("Replay buffer");
};

const openMenu = (id: string) =>
  act(async () => {
    const card = document.querySelector(`[data-select-id="${id}"]`);
    if (!card) throw new Error(`no card ${id}`);
    card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle();
  });
/** The rows of a session's menu, which then closes. */
const rowsOfMenu = async (id: string) => {
  await openMenu(id);
  const rows = [...document.querySelectorAll<HTMLElement>('[role="menu"] [role^="menuitem"]')];
  await act(async () => {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();
  });
  return rows.map((r) => r.textContent ?? "");
};
const offersStop = async (id: string) => (await rowsOfMenu(id)).some((r) => r.startsWith("Stop recording"));

describe("a session's menu on the Sessions page", () => {
  it.each([
    ["a live replay buffer while the recorder buffers into it", false, buffering, [buffer, ended], "buf"],
    ["the full session the recorder records", true, recording, [full, ended], "full"],
    ["an ended session while another records", false, recording, [full, ended], "old"],
  ])("the menu of %s offers Stop recording: %s", async (_name, offered, status, sessions, id) => {
    const client = libraryClient(sessions).on("getStatus", { type: "status", status });
    await mount("#/sessions", { client });
    await flush();
    if (id === "buf") await showBuffers();
    expect(await offersStop(id)).toBe(offered);
  });

  it("follows the recorder: the offer comes when the buffer is kept as a full session and goes when it stops", async () => {
    const client = libraryClient([buffer, ended]).on("getStatus", { type: "status", status: buffering }).on("stopSession", { type: "ok" });
    await mount("#/sessions", { client });
    await flush();
    await showBuffers();
    expect(await offersStop("buf")).toBe(false);
    // Recording a full session keeps the buffer's session as it.
    await act(async () => {
      client.emit({ type: "sessionUpdated", session: { ...buffer, kind: "full" } });
      client.emit({ type: "status", status: { ...recording, state: { ...recording.state, sessionId: "buf" } } });
      await settle();
    });
    await click("Clear kind filter");
    expect(await offersStop("buf")).toBe(true);
    await openMenu("buf");
    await pickRow("Stop recording");
    expect(client.sent.filter((c) => c.type === "stopSession")).toHaveLength(1);
    // Stopped, it has ended and a new buffer runs.
    await act(async () => {
      client.emit({ type: "sessionUpdated", session: { ...buffer, kind: "full", state: { type: "ended", endedAt: 3000, duration: 30 * S } } });
      client.emit({ type: "sessionUpdated", session: session("buf2", { kind: "buffer", deviceId: "here", state: LIVE }) });
      client.emit({ type: "status", status: { ...buffering, state: { ...buffering.state, sessionId: "buf2" } } });
      await settle();
    });
    expect(await offersStop("buf")).toBe(false);
    await showBuffers();
    expect(await offersStop("buf2")).toBe(false);
  });
});
