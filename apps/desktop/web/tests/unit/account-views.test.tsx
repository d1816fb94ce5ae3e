import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SpeedTestResult } from "@halvane/protocol";
import { webHost } from "@halvane/app/host/host";
import { ACCOUNT, FakeCloud } from "../support/fake-cloud";
import { appViews, button, click, desktop, flush, key, SETTINGS, text, type } from "../support/app-views";
import { clip, libraryClient, session } from "../support/scripted-client";

const { dom, mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

describe("the sign-in prompt", () => {
  it("while the account loads both providers are disabled", async () => {
    await mount("#/inbox?settings=pcs", { cloud: new FakeCloud().on("account", () => new Promise(() => {})) });
    expect(button("Continue with Discord")?.disabled).toBe(true);
    expect(button("Continue with Steam")?.disabled).toBe(true);
  });

  it("an unreachable cloud offers Try again, which loads the account again", async () => {
    const cloud = new FakeCloud().on("account", new Error("connection refused"));
    await mount("#/inbox?settings=pcs", { cloud });
    expect(text()).toContain("Halvane Cloud is unreachable: connection refused");
    cloud.on("account", null);
    await click("Try again");
    expect(cloud.called("account")).toHaveLength(2);
    expect(button("Continue with Discord")?.disabled).toBe(false);
  });

  it("a desktop sign-in waiting for the browser replaces the card; in a browser tab it does not", async () => {
    const { store } = await mount("#/inbox?settings=pcs", { cloud: new FakeCloud().on("account", null) });
    await click("Continue with Discord");
    expect(store.getState().signingIn).toBe("discord");
    expect(text()).toContain("Continue in your browser");
    expect(button("Open again")).toBeDefined();
    await click("Cancel");
    expect(text()).not.toContain("Continue in your browser");
    expect(store.getState().toasts).toEqual([]);

    await act(async () => dom.root.render(<></>));
    const web = await mount("#/inbox?settings=pcs", { cloud: new FakeCloud().on("account", null), host: { ...webHost, openSignIn: () => new Promise(() => {}) } });
    await click("Continue with Steam");
    expect(web.store.getState().signingIn).toBe("steam");
    expect(button("Continue with Steam")).toBeDefined();
  });

  it("a build without a cloud says so, with no buttons", async () => {
    await mount("#/inbox?settings=account", { cloud: null });
    expect(text()).toContain("Halvane Cloud isn't available in this version.");
    expect(button("Continue with Discord")).toBeUndefined();
  });
});

describe("the Account page", () => {
  it("shows the signed-in notice after a sign-in started here, not when it opens signed in", async () => {
    let finish: (v: "signedIn") => void = () => {};
    const cloud = new FakeCloud().on("account", null);
    await mount("#/inbox?settings=account", { cloud, host: desktop({ openSignIn: () => new Promise((r) => (finish = r)) }) });
    await click("Continue with Discord");
    cloud.on("account", ACCOUNT);
    await act(async () => {
      finish("signedIn");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(text()).toContain("You're signed in as Player One");
    expect(text()).toContain("pc is now linked to your account.");

    await act(async () => dom.root.render(<></>));
    await mount("#/inbox?settings=account");
    expect(text()).toContain("Player One");
    expect(text()).not.toContain("You're signed in as");
  });

  it("the typed Corvane ID: cleared and left removes it, unchanged sends nothing, Escape drops the edit", async () => {
    const client = libraryClient().on("getAccountSettings", { type: "accountSettings", settings: { games: [], corvaneId: "old#0001" } });
    await mount("#/inbox?settings=account", { client });
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Corvane ID"]')!;
    await act(async () => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(client.sentTypes()).not.toContain("updateAccountSettings");
    await type(field, "edited#0002");
    await key(field, "Escape");
    expect(field.value).toBe("old#0001");
    await type(field, "");
    await act(async () => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    const sent = client.sent.filter((c) => c.type === "updateAccountSettings");
    expect(sent).toHaveLength(1);
    expect("corvaneId" in (sent[0]!.settings as object)).toBe(false);
  });

  it("deleting the account: the confirm waits for the word, the option rewords it, and it signs out", async () => {
    const cloud = new FakeCloud().on("deleteCloudData", { clips: 0, sessions: 0 }).on("signOut", undefined);
    const { store } = await mount("#/inbox?settings=account", { cloud });
    await click("Delete…");
    expect(button("Delete cloud data")?.disabled).toBe(true);
    await act(async () => (document.querySelector('[role="checkbox"][aria-label="Also delete my Halvane account"]') as HTMLElement).click());
    expect(text()).toContain("Delete your account?");
    await type(document.querySelector<HTMLInputElement>(".confirm-field input")!, "delete");
    await click("Delete account");
    expect(cloud.called("deleteCloudData")).toEqual([["account"]]);
    expect(store.getState().cloud.type).toBe("signedOut");
    expect(text()).toContain("Account deleted");
  });
});

describe("the PCs page", () => {
  it("signed out shows this PC and the prompt only", async () => {
    await mount("#/inbox?settings=pcs", { cloud: new FakeCloud().on("account", null) });
    expect(text()).toContain("This PC");
    expect(text()).toContain("Sign in to pair PCs");
    expect(text()).not.toContain("Pair a device");
  });

  it("renaming to the same name or to blanks sends nothing; another name renames through the cloud", async () => {
    const cloud = new FakeCloud().on("listDevices", [{ id: "here", name: "Gaming PC", role: "recorder", online: true }]).on("renameDevice", { id: "here", name: "Main rig" });
    await mount("#/inbox?settings=pcs", { cloud });
    for (const name of ["Gaming PC", "   ", "Main rig"]) {
      await click("Rename");
      const field = document.querySelector<HTMLInputElement>('input[aria-label="PC name"]')!;
      await type(field, name);
      await act(async () => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    }
    expect(cloud.called("renameDevice")).toEqual([["here", "Main rig"]]);
  });

  it.each([
    ["the id it reports", { deviceId: "rig" }, [session("s1", { deviceId: "lap", startedAt: 1 })]],
    ["its newest session's PC when it reports none (an older recorder)", {}, [session("s1", { deviceId: "lap", startedAt: 1 }), session("s2", { deviceId: "rig", startedAt: 5 }), session("s3", { deviceId: "lap", startedAt: 5 })]],
  ])("the connected recorder is this PC by %s, not another PC of the account", async (_name, report, sessions) => {
    const client = libraryClient(sessions).on("getDiagnostics", { type: "diagnostics", report });
    const cloud = new FakeCloud()
      .on("listDevices", [
        { id: "rig", name: "Gaming rig", role: "recorder", online: true },
        { id: "lap", name: "Laptop", role: "recorder", online: false, lastSeen: 1 },
      ])
      .on("getDeviceDiagnostics", () => ({ status: null }));
    await mount("#/inbox?settings=pcs", { client, cloud });
    await flush();
    const group = (name: string) => document.querySelector(`[role="group"][aria-label="${name}"]`)?.textContent ?? "";
    expect(group("This PC")).toContain("Gaming rig");
    expect(group("Signed in elsewhere")).toContain("Laptop");
    expect(group("Signed in elsewhere")).not.toContain("Gaming rig");
  });

  it("copying hotkeys offers other recorders only, not the target or a storage box", async () => {
    const cloud = new FakeCloud()
      .on("listDevices", [
        { id: "here", name: "Gaming PC", role: "recorder", online: true },
        { id: "lap", name: "Laptop", role: "recorder", online: false },
        { id: "box", name: "Box", role: "storageBox", online: true },
      ])
      .on("getDeviceDiagnostics", () => ({ status: null }))
      .on("getDeviceSettings", (id: unknown) => ({ deviceId: id, settings: { ...SETTINGS, hotkeys: { ...SETTINGS.hotkeys, saveReplay: `F${String(id).length}` } }, pending: null, reportedAt: 1 }));
    await mount("#/inbox?settings=hotkeys&pc=lap", { cloud });
    await flush();
    await click("Copy hotkeys from another PC");
    const options = [...document.querySelectorAll('[role="listbox"] [role="option"]')].map((o) => o.textContent);
    expect(options).toEqual(["Gaming PC"]);
  });
});

describe("the sidebar", () => {
  it("signed in: the account button and its menu; an offline PC of the account can be renamed and removed", async () => {
    const cloud = new FakeCloud()
      .on("listDevices", [{ id: "lap", name: "Laptop", role: "recorder", online: false, lastSeen: 1 }])
      .on("getDeviceDiagnostics", { status: null })
      .on("revokeDevice", undefined);
    await mount("#/inbox", { cloud });
    await click("Account: Player One");
    const items = () => [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent);
    expect(items()).toEqual(["Account", "Cloud & planFree", "Manage PCs", "Sign out"]);
    await key(document.querySelector('[role="menu"]')!, "Escape");
    const row = [...document.querySelectorAll(".side-pcs button")].find((b) => b.textContent?.startsWith("Laptop"))!;
    await act(async () => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    expect(items()).toEqual(["Settings", "Clips recorded here", "Rename", "Remove"]);
    await act(async () => ([...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent === "Remove") as HTMLElement).click());
    await flush();
    expect(cloud.called("revokeDevice")).toEqual([["lap"]]);
  });

  it.each([
    [6, ["pc", "PC 1", "PC 2", "PC 3"], "3 more"],
    [4, ["pc", "PC 1", "PC 2", "PC 3", "PC 4"], null],
  ])("this PC and %i more of the account: the rows %j, then %j, which opens Manage PCs", async (others, rows, more) => {
    const devices = [
      ...Array.from({ length: others }, (_, i) => ({ id: `d${i + 1}`, name: `PC ${i + 1}`, role: "recorder", online: true, lastSeen: 1 })),
      { id: "here", name: "pc", role: "recorder", online: true, lastSeen: 1 },
    ];
    await mount("#/inbox", { cloud: new FakeCloud().on("listDevices", devices).on("getDeviceDiagnostics", { status: null }) });
    await flush();
    const pcs = [...document.querySelectorAll(".side-pcs .side-row")];
    expect(pcs.filter((b) => b.hasAttribute("data-pc")).map((b) => b.querySelector(".side-label")?.firstChild?.textContent)).toEqual(rows);
    const last = pcs.at(-1)!;
    expect(last.hasAttribute("data-pc") ? null : last.textContent).toBe(more);
    if (more) {
      await click(more);
      expect(window.location.hash).toContain("settings=pcs");
    }
  });

  it("signed out on the desktop: Sign in, Halvane Cloud, which opens the cloud settings", async () => {
    await mount("#/inbox", { cloud: new FakeCloud().on("account", null) });
    await click("Sign inHalvane Cloud");
    expect(window.location.hash).toContain("settings=cloud");
  });
});

describe("the Storage page", () => {
  const both = clip("c1", { recordedOn: "here", size: 2_000_000_000, placements: [{ location: { type: "device", deviceId: "here" }, state: "present" }, { location: { type: "cloud" }, state: "present" }] });

  it.each([
    ["signed in", new FakeCloud(), false],
    ["signed out", new FakeCloud().on("account", null), true],
  ])("Free up, %s", async (_name, cloud, disabled) => {
    const client = libraryClient([], [both]).on("removePlacement", { type: "clip", clip: { ...both, placements: [both.placements[1]] } });
    await mount("#/inbox?settings=storage", { cloud, client });
    expect(text()).toContain("Free up 2 GB on this PC");
    expect(button("Free up")?.disabled).toBe(disabled);
    if (disabled) return;
    await click("Free up");
    expect(client.sent.filter((c) => c.type === "removePlacement")).toEqual([{ type: "removePlacement", clipId: "c1", location: { type: "device", deviceId: "here" } }]);
    expect(text()).toContain("Freeing up 2 GB on this PC");
  });
});

describe("the speed test dialog", () => {
  const result: SpeedTestResult = { uploadKbps: 40_000, downloadKbps: 200_000, latencyMs: 12, jitterMs: 1, testedAt: 1 };

  it("opens on the saved result and runs nothing until Run again; Use … limit stores the cap", async () => {
    const run = vi.fn(() => new Promise<SpeedTestResult>(() => {}));
    const { client } = await mount("#/inbox?settings=cloud", { speedTest: { target: "cloud.test", run }, prefs: { cloud: { processExportsOn: "fastest", findHighlights: true, lastSpeedTest: result } } });
    await click("Run speed test");
    expect(text()).toContain("to Halvane Cloud · cloud.test");
    expect(text()).toContain("Enough to stream sessions while this PC keeps a copy.");
    expect(run).not.toHaveBeenCalled();
    await click("Use 10.0 Mbps limit");
    const sent = client.sent.filter((c) => c.type === "updatePcSettings").at(-1) as unknown as { settings: { cloud: { uploadCapKbps: number } } };
    expect(sent.settings.cloud.uploadCapKbps).toBe(10_000);
  });

  it("closing it during a run aborts the run and shows no failure", async () => {
    let signal: AbortSignal | undefined;
    const run = vi.fn((_p: unknown, s?: AbortSignal) => {
      signal = s;
      return new Promise<SpeedTestResult>((_, reject) => s?.addEventListener("abort", () => reject(new DOMException("speed test aborted", "AbortError"))));
    });
    const { store } = await mount("#/inbox?settings=cloud", { speedTest: { target: "cloud.test", run } });
    await click("Run speed test");
    expect(run).toHaveBeenCalledTimes(1);
    expect(text()).toContain("Testing your connection to Halvane Cloud · about 10 s");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await flush();
    expect(signal?.aborted).toBe(true);
    expect(store.getState().toasts).toEqual([]);
  });
});

describe("session cloud copies", () => {
  const now = Date.now();
  const streamed = session("s1", { deviceId: "lap", placements: [{ location: { type: "cloud" }, state: "present", bytes: 5 }] });
  const expiry = (over: Record<string, unknown> = {}) => ({ sessionId: "s1", expiresAt: now + 2 * 86_400_000, noticeFrom: now - 1000, onlyInCloud: true, kept: false, bytes: 5_000_000, ...over });
  const cloudWith = (usage: number, over: Record<string, unknown> = {}) =>
    new FakeCloud()
      .on("account", { ...ACCOUNT, plan: { ...ACCOUNT.plan, usage: { ...ACCOUNT.plan.usage, storage: usage } } })
      .on("listSessions", { sessions: [streamed], nextCursor: null })
      .on("getSessionExpiries", [expiry(over)])
      .on("keepSession", expiry({ kept: true }))
      .on("getPlan", ACCOUNT.plan);

  it("K on a card keeps its cloud copy; K on a session without one passes the key on", async () => {
    const client = libraryClient([session("local")]);
    const cloud = cloudWith(1);
    await mount("#/sessions", { cloud, client });
    const card = (id: string) => document.querySelector(`[data-select-id="${id}"]`)!;
    expect(card("s1").closest(".session-card")!.textContent).toContain("expires in 2 days");
    await key(card("local"), "k");
    expect(cloud.called("keepSession")).toEqual([]);
    await key(card("s1"), "k");
    expect(cloud.called("keepSession")).toEqual([["s1"]]);
  });

  it("the Recap's header keeps it at exactly the limit, and over the limit asks first", async () => {
    const atLimit = cloudWith(ACCOUNT.plan.limits.storage);
    await mount("#/session/s1", { cloud: atLimit });
    expect(text()).toContain("This session is only in the cloud and goes");
    expect(text()).toContain("Expires in 2 days");
    await click("Keep", document.querySelector(".session-head")!);
    expect(atLimit.called("keepSession")).toEqual([["s1"]]);

    await act(async () => dom.root.render(<></>));
    const over = cloudWith(ACCOUNT.plan.limits.storage + 1);
    await mount("#/session/s1", { cloud: over });
    await click("Keep", document.querySelector(".session-head")!);
    expect(over.called("keepSession")).toEqual([]);
    expect(text()).toContain("You're over your storage");
    expect(text()).toContain("It's 5 MB, and kept sessions count toward your storage. New uploads wait until there's room.");
    await click("Keep anyway");
    expect(over.called("keepSession")).toEqual([["s1"]]);
  });

  it("deleting everywhere confirms, then deletes every copy through the cloud", async () => {
    const cloud = cloudWith(1).on("deleteSession", undefined).on("listClips", { clips: [clip("c1", { sessionId: "s1", recordedOn: "lap" })], nextCursor: null });
    const { store } = await mount("#/sessions", { cloud });
    const card = document.querySelector('[data-select-id="s1"]')!;
    await act(async () => card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
    await act(async () => ([...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent?.includes("Delete everywhere…")) as HTMLElement).click());
    expect(text()).toContain("Delete this recording everywhere?");
    expect(text()).toContain("Its clip stays in your library. The copies in Halvane Cloud and on your PCs go too. This can't be undone.");
    await click("Delete everywhere");
    expect(cloud.called("deleteSession")).toEqual([["s1", "all"]]);
    expect(store.getState().account?.sessions).toEqual([]);
    expect(store.getState().toasts.map((t) => [t.title, t.detail])).toEqual([["Recording deleted everywhere", "Its clip stays"]]);
  });
});
