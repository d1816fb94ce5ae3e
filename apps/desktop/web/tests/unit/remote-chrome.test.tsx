import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RemoteDevices } from "@halvane/app/page/context";
import { webHost, type Host } from "@halvane/app/host/host";
import { ACCOUNT, FakeCloud } from "../support/fake-cloud";
import { appViews, click, flush, text } from "../support/app-views";
import { clip, libraryClient, session, STATUS } from "../support/scripted-client";

// The frame around the pages when a browser drives a PC through the cloud, and the parts of it
// that read the account's other PCs.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const browser: Host = { ...webHost, peers: null, openSignIn: () => new Promise(() => {}) };
const buffering = (game: string | null, seconds: number) => ({ type: "buffering", sessionId: "s", game: game ? { id: game.toLowerCase(), name: game } : null, window: seconds * 1_000_000 });
const recordingState = (seconds: number) => ({ type: "recording", sessionId: "s2", game: null, elapsed: seconds * 1_000_000 });

const DEVICES = [
  { id: "here", name: "Gaming PC", role: "recorder", online: true, lastSeen: 1 },
  { id: "den", name: "Den PC", role: "recorder", online: true, lastSeen: 1 },
  { id: "box", name: "Basement", role: "storageBox", online: true, lastSeen: 1 },
];

/** The account's cloud, where Den PC last reported `denState`. */
const account = (denState: unknown, user: object = ACCOUNT.user) =>
  new FakeCloud()
    .on("account", { ...ACCOUNT, user })
    .on("listDevices", DEVICES)
    .on("getDeviceDiagnostics", (id: unknown) => (id === "den" ? { deviceId: "den", status: { ...STATUS, state: denState }, volumes: [] } : { deviceId: id, status: null, volumes: [] }))
    .on("getDeviceSettings", (id: unknown) => ({ deviceId: id, settings: null, pending: null, reportedAt: null, pendingSince: null }));

const remoteOf = (over: Partial<RemoteDevices> = {}): RemoteDevices => ({
  current: { id: "here", name: "Gaming PC" },
  devices: DEVICES.filter((d) => d.role === "recorder"),
  switchTo: vi.fn(),
  request: vi.fn(async () => ({ type: "empty" })),
  latencyMs: 40,
  ...over,
});

/** The driven recorder's live state. */
const driven = (state: unknown) => libraryClient().on("getStatus", { type: "status", status: { ...STATUS, state } });
const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent);
const pickRows = () => [...document.querySelectorAll('[aria-label="Save on"] [role="option"]')].map((m) => m.textContent);
const pickRow = (name: string) => [...document.querySelectorAll<HTMLElement>('[aria-label="Save on"] [role="option"]')].find((m) => m.textContent?.startsWith(name))!;
const menuItem = (name: string) => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((m) => m.textContent?.startsWith(name))!;
const toasts = (store: { getState: () => { toasts: readonly { title: string; detail?: string; tone: string }[] } }) =>
  store.getState().toasts.map((t) => ({ title: t.title, detail: t.detail, tone: t.tone }));
const contextMenu = (el: Element) => act(async () => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
const pcRow = (name: string) => [...document.querySelectorAll(".side-pcs button")].find((b) => b.textContent?.startsWith(name))!;

describe("the recorder control in a browser driving a PC", () => {
  it("two PCs in a game: the picker saves on the one chosen through the cloud and says so", async () => {
    const remote = remoteOf();
    const client = driven(buffering("Counter-Strike 2", 40)).on("saveReplay", { type: "clip", clip: clip("saved") });
    const { store } = await mount("#/inbox", { host: browser, remote, cloud: account(buffering("Valorant", 40)), client });
    await flush();
    await click("Save last 30s on…");
    expect(pickRows()).toEqual(["Gaming PCCounter-Strike 2", "Den PCValorant"]);
    await act(async () => pickRow("Den PC").click());
    await flush();
    expect(remote.request).toHaveBeenCalledWith("den", { type: "saveReplay", seconds: 30 });
    expect(toasts(store)).toEqual([{ title: "Clip saved · last 30 s", detail: "On Den PC", tone: "neutral" }]);

    vi.mocked(remote.request).mockRejectedValueOnce(new Error("Den PC didn't answer"));
    await click("Save last 30s on…");
    await act(async () => pickRow("Den PC").click());
    await flush();
    expect(toasts(store).at(-1)).toEqual({ title: "Couldn't save the replay", detail: "Den PC didn't answer", tone: "problem" });
    // The driven PC saves through its own connection, as on the desktop.
    await click("Save last 30s on…");
    await act(async () => pickRow("Gaming PC").click());
    await flush();
    expect(remote.request).toHaveBeenCalledTimes(2);
    expect(client.sent.filter((c) => c.type === "saveReplay")).toEqual([{ type: "saveReplay", seconds: 30 }]);
  });

  it("another PC alone recording: its timer stops it through the cloud", async () => {
    const remote = remoteOf();
    const { store } = await mount("#/inbox", { host: browser, remote, cloud: account(recordingState(90)), client: driven({ type: "waitingForGame" }) });
    await flush();
    await click("Recording on Den PC 1:30, stop recording");
    expect(text()).toContain("The session on Den PC ends at 1:30 and stays in Sessions.");
    await click("Stop recording");
    await flush();
    expect(remote.request).toHaveBeenCalledWith("den", { type: "stopSession" });
    expect(toasts(store)).toEqual([{ title: "Recording stopped", detail: undefined, tone: "neutral" }]);

    vi.mocked(remote.request).mockRejectedValueOnce(new Error("offline"));
    await click("Recording on Den PC 1:30, stop recording");
    await click("Stop recording");
    await flush();
    expect(toasts(store).at(-1)).toEqual({ title: "Couldn't stop recording", detail: "offline", tone: "problem" });
  });

  it("no PC in a game shows no control; a slow relay shows its round trip above 150 ms", async () => {
    await mount("#/inbox", { host: browser, remote: remoteOf({ latencyMs: 150 }), cloud: account({ type: "waitingForGame" }), client: driven({ type: "waitingForGame" }) });
    await flush();
    expect(document.querySelector(".recorder-control")).toBeNull();
    expect(text()).not.toContain("Relay slow");
    await mount("#/inbox", { host: browser, remote: remoteOf({ latencyMs: 151.6 }), cloud: account({ type: "waitingForGame" }), client: driven({ type: "waitingForGame" }) });
    await flush();
    expect(document.querySelector(".relay-slow")?.textContent).toBe("Relay slow · 152 ms");
  });
});

describe("the connection notice over the panel", () => {
  const notice = () => document.querySelector(".connection-notice")?.textContent ?? null;
  it.each([
    [{ type: "connecting" }, "Connecting to the recorder…", "Connecting to Gaming PC through Halvane Cloud…"],
    [{ type: "reconnecting", attempt: 1, retryInMs: 2_400 }, "Recorder unreachable · retrying in 3 s", "Halvane Cloud unreachable · retrying in 3 s"],
    [{ type: "offline" }, "The recorder is offline · reconnects when the PC is back", "Gaming PC is offline · reconnects when the PC is back"],
    [{ type: "open" }, null, null],
  ] as const)("%j: on the desktop %j, in a browser driving a PC %j", async (state, onDesktop, driving) => {
    const client = driven({ type: "waitingForGame" });
    await mount("#/inbox", { client });
    await flush();
    act(() => client.setConnection(state as never));
    expect(notice()).toBe(onDesktop);
    const remoteClient = driven({ type: "waitingForGame" });
    await mount("#/inbox", { host: browser, remote: remoteOf(), cloud: account({ type: "waitingForGame" }), client: remoteClient });
    await flush();
    act(() => remoteClient.setConnection(state as never));
    expect(notice()).toBe(driving);
  });
});

describe("this PC's free space in the sidebar", () => {
  const lane = () => document.querySelector(".side-pcs .side-row[data-pc] .side-count");
  it.each([
    ["9.5 GB free", 9_500_000_000, [], "9.5 GB", true],
    ["10 GB free", 10_000_000_000, [], "10 GB", false],
    ["a full disk with room to spare by the count", 50_000_000_000, [{ type: "diskFull", free: 1, needed: 2 }], "50 GB", true],
  ])("%s", async (_, free, problems, shown, low) => {
    const blocked = problems.length ? { state: { type: "blocked", problem: problems[0] } } : {};
    const client = libraryClient().on("getStatus", { type: "status", status: { ...STATUS, ...blocked, disk: { path: "/data", total: 100_000_000_000, free, usedByOvist: 0 } } });
    await mount("#/inbox", { client });
    await flush();
    expect(lane()?.getAttribute("data-text")).toBe(shown);
    expect(lane()?.hasAttribute("data-low")).toBe(low);
  });
});

describe("Manage PCs", () => {
  const groups = () => [...document.querySelectorAll('[role="dialog"] [role="group"]')].map((g) => g.getAttribute("aria-label"));
  const group = (name: string) => document.querySelector(`[role="group"][aria-label="${name}"]`);

  it("in a browser driving a PC, the recorders are under Recorders, the driven one too", async () => {
    await mount("#/inbox?settings=pcs", { host: browser, remote: remoteOf(), cloud: account(buffering("Valorant", 40)) });
    await flush();
    expect(groups()).toContain("Recorders");
    expect(group("Recorders")?.textContent).toContain("Den PC");
    expect(group("Signed in elsewhere")).toBeNull();
    // A browser is no PC: the one it drives is a recorder like the others.
    expect(groups()).not.toContain("This PC");
    expect(group("Recorders")?.textContent).toContain("Gaming PC");
  });

  it("on the recorder's own PC, it is signed in elsewhere", async () => {
    await mount("#/inbox?settings=pcs", { cloud: account(buffering("Valorant", 40)) });
    await flush();
    expect(groups()).not.toContain("Recorders");
    expect(group("Signed in elsewhere")?.textContent).toContain("Den PC");
    expect(group("This PC")?.textContent).toContain("Gaming PC");
  });
});

describe("the sidebar", () => {
  it("in a browser driving a PC: the PCs, a click on another recorder switches to it, and the staff's Admin console", async () => {
    const remote = remoteOf();
    const assign = vi.spyOn(window.location, "assign").mockImplementation(() => {});
    await mount("#/inbox", { host: browser, remote, cloud: account({ type: "waitingForGame" }, { ...ACCOUNT.user, staff: true }) });
    await flush();
    expect(pcRow("Den PC").getAttribute("aria-label")).toMatch(/^Den PC, online.*, view this PC$/);
    await act(async () => (pcRow("Den PC") as HTMLButtonElement).click());
    expect(remote.switchTo).toHaveBeenCalledWith("den");
    await click("Account: Player One");
    expect(menuItems()).toEqual(["Account", "Cloud & planFree", "Manage PCs", "Admin console", "Sign out"]);
    await act(async () => menuItem("Admin console").click());
    expect(assign).toHaveBeenCalledWith(`/admin${window.location.search}`);
  });

  it.each([
    ["on the desktop", undefined, { ...ACCOUNT.user, staff: true }],
    ["in a browser, for a user who is not staff", browser, ACCOUNT.user],
  ])("no Admin console %s", async (_name, host, user) => {
    await mount("#/inbox", { ...(host ? { host, remote: remoteOf() } : {}), cloud: account({ type: "waitingForGame" }, user) });
    await flush();
    await click("Account: Player One");
    expect(menuItems()).not.toContain("Admin console");
  });

  it("a storage box's Settings opens a section it has", async () => {
    await mount("#/inbox", { cloud: account({ type: "waitingForGame" }) });
    await flush();
    await contextMenu(pcRow("Basement"));
    await act(async () => menuItem("Settings").click());
    expect(window.location.hash).toContain("settings=startup");
    expect(window.location.hash).toContain("pc=box");
  });

  it("game rows: their icons, and names from the sessions, the installed games, the interface's names, else the id", async () => {
    const client = libraryClient([session("s1", { game: { id: "mystery", name: "Mystery Game" } })])
      .on("getAccountSettings", { type: "accountSettings", settings: { games: ["cs2", "mystery", "odd-one", "mine"].map((game) => ({ game, enabled: true, autoClipEvents: [] })) } })
      .on("listInstalledGames", { type: "installedGames", games: [{ game: "mine", name: "My Own Game", icon: { type: "png" } }], scanning: false });
    Object.assign(client, { media: new Proxy({}, { get: (_t, name) => (name === "installedGameIcon" ? (id: string) => `https://recorder.test/icons/${id}.png` : () => null) }) });
    await mount("#/inbox", { client, cloud: account({ type: "waitingForGame" }) });
    await flush();
    const rows = [...document.querySelectorAll(".side-games button")].filter((b) => b.textContent !== "Desktop");
    expect(rows.map((r) => r.textContent)).toEqual(["CCounter-Strike 2", "MMystery Game", "Oodd-one", "My Own Game"]);
    expect(rows[3]!.querySelector("img")?.getAttribute("src")).toBe("https://recorder.test/icons/mine.png");
  });
});

describe("the remote devices' signed-out callback", () => {
  it("is called once each time the account goes from signed in to signed out, also through a cloud error between, and not for a start signed out", async () => {
    const signedOut = vi.fn();
    const cloud = account(buffering(null, 10)).on("signOut", undefined);
    const { store } = await mount("#/inbox", { cloud, host: browser, client: driven(buffering(null, 10)), remote: remoteOf({ signedOut }) });
    expect(store.getState().cloud.type).toBe("signedIn");
    expect(signedOut).not.toHaveBeenCalled();
    await act(async () => store.cloud.signOut());
    await flush();
    expect(store.getState().cloud.type).toBe("signedOut");
    expect(signedOut).toHaveBeenCalledTimes(1);
    // Finding it signed out again calls nothing more.
    cloud.on("account", null);
    await act(async () => store.cloud.refreshCloud());
    expect(store.getState().cloud.type).toBe("signedOut");
    expect(signedOut).toHaveBeenCalledTimes(1);

    // Signed in again, then the cloud unreachable, then signed out: called once more.
    cloud.on("account", ACCOUNT);
    await act(async () => store.cloud.refreshCloud());
    cloud.on("account", new Error("Halvane Cloud is unreachable"));
    await act(async () => store.cloud.refreshCloud());
    expect(store.getState().cloud.type).toBe("error");
    cloud.on("account", null);
    await act(async () => store.cloud.refreshCloud());
    expect(signedOut).toHaveBeenCalledTimes(2);

    const neverIn = vi.fn();
    await mount("#/inbox", { cloud: new FakeCloud().on("account", null), host: browser, client: driven(buffering(null, 10)), remote: remoteOf({ signedOut: neverIn }) });
    expect(neverIn).not.toHaveBeenCalled();
  });
});
