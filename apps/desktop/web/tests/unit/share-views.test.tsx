import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PublicSharePage } from "@halvane/app/screens/SharePage";
import { webHost } from "@halvane/app/host/host";
import type { PublicShare } from "@halvane/app/lib/account/adapter";
import { ACCOUNT, FakeCloud } from "../support/fake-cloud";
import { appViews, button, click, desktop, flush, key, text } from "../support/app-views";
import { reactRoot } from "../support/react-root";
import { clip, libraryClient, session, STATUS } from "../support/scripted-client";

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const NOW = new Date(2026, 2, 4, 12, 0).getTime();
const CLOUD = { type: "cloud" };
const HERE = { type: "device", deviceId: "here" };
const URL = "https://share.test/c/s9";
const placed = (location: unknown, state = "present") => ({ location, state, bytes: 1000 });
const atLimit = { ...ACCOUNT, plan: { ...ACCOUNT.plan, usage: { ...ACCOUNT.plan.usage, shareLinks: 20 } } };
const oldest = { id: "s1", clipId: "x", url: "https://share.test/c/s1", title: "Ace on Mirage", views: 1250, createdAt: new Date(2026, 1, 20).getTime(), expiresAt: null };
const menuRow = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((r) => r.dataset.label === label.toLowerCase());

async function clipPage(placements: unknown[], cloud: FakeCloud) {
  const client = libraryClient([session("s1")], [clip("a", { placements, size: 24_000_000 })]).on("copyPlacement", {
    type: "transfer",
    transfer: { id: "t1", clipId: "a", kind: "copy", from: HERE, to: CLOUD, state: { type: "queued" }, createdAt: 1 },
  });
  const copied: string[] = [];
  const host = desktop({ copyText: async (t) => (copied.push(t), true) });
  const mounted = await mount("#/clip/a", { cloud, client, host });
  return { ...mounted, copied };
}

describe("the Share button's link", () => {
  it("a clip in the cloud offers Copy link, and copies it at once", async () => {
    const cloud = new FakeCloud().on("createShare", { ...oldest, id: "s9", clipId: "a", url: URL });
    const { copied } = await clipPage([placed(HERE), placed(CLOUD)], cloud);
    await click("Share");
    expect(menuRow("Copy link")?.textContent).toContain("Anyone with the link can watch");
    await act(async () => menuRow("Copy link")!.click());
    await flush();
    expect(copied).toEqual([URL]);
    expect(text()).toContain("Link copied");
  });

  it("at the limit the first pick turns the row into the notice, and only Replace oldest makes the link", async () => {
    const cloud = new FakeCloud().on("account", atLimit).on("listShares", [oldest]).on("createShare", { ...oldest, id: "s9", clipId: "a", url: URL });
    const { copied } = await clipPage([placed(CLOUD)], cloud);
    await click("Share");
    await act(async () => menuRow("Copy link")!.click());
    await flush();
    const notice = document.querySelector('[role="group"][aria-label="Copy link"]');
    expect(notice?.textContent).toContain("20 of 20");
    expect(notice?.textContent).toContain("Free keeps your newest 20 links working. This one replaces the link to “Ace on Mirage” from Feb 20.");
    expect(cloud.called("createShare")).toEqual([]);
    await act(async () => menuRow("Replace oldest")!.click());
    await flush();
    expect(copied).toEqual([URL]);
  });

  it("Ctrl+Shift+C at the limit shows the notice instead of replacing the oldest link", async () => {
    const cloud = new FakeCloud().on("account", atLimit).on("listShares", [oldest]).on("createShare", { ...oldest, id: "s9", clipId: "a", url: URL });
    await clipPage([placed(CLOUD)], cloud);
    await key(document.body, "C", { ctrlKey: true, shiftKey: true });
    expect(document.querySelector('[role="group"][aria-label="Copy link"]')).not.toBeNull();
    expect(cloud.called("createShare")).toEqual([]);
  });

  it("signed out the link is disabled with its reason, and Ctrl+Shift+C does nothing", async () => {
    const cloud = new FakeCloud().on("account", null);
    await clipPage([placed(CLOUD)], cloud);
    await key(document.body, "C", { ctrlKey: true, shiftKey: true });
    expect(document.querySelector('[role="menu"]')).toBeNull();
    await click("Share");
    const row = menuRow("Copy link")!;
    expect(row.getAttribute("aria-disabled")).toBe("true");
    expect(row.textContent).toContain("Sign in to Halvane Cloud to share links");
  });

  it("Upload and copy link uploads once and shows the upload's progress in place of the button", async () => {
    const { client } = await clipPage([placed(HERE)], new FakeCloud());
    await click("Share");
    expect(menuRow("Upload and copy link")?.textContent).toContain("Uploads 24 MB to Halvane Cloud first");
    await act(async () => menuRow("Upload and copy link")!.click());
    await flush();
    expect(text()).toContain("Getting a link · 0%");
    expect(button("Share")).toBeUndefined();
    await act(async () => client.emit({ type: "transferUpdated", transfer: { id: "t1", clipId: "a", kind: "copy", from: HERE, to: CLOUD, state: { type: "running", progress: 0.4 }, createdAt: 1 } }));
    expect(text()).toContain("Getting a link · 40%");
    expect(client.sent.filter((c) => c.type === "copyPlacement")).toHaveLength(1);
  });
});

describe("exports in the cloud", () => {
  it("the export dialog runs in the cloud once changed to it; the job is tracked and listed under Exports", async () => {
    const job = { id: "j1", spec: { type: "export", clipId: "a", preset: { type: "discord", maxMegabytes: 10 }, ranges: [] }, state: { type: "queued" }, createdAt: 5 };
    const cloud = new FakeCloud().on("createJob", job).on("cancelJob", { ...job, state: { type: "cancelled" } });
    const { store, client } = await clipPage([placed(HERE)], cloud);
    await key(document.body, "x");
    expect(text()).toContain("Exports on this PC");
    await click("Change");
    expect(text()).toContain("Exports in Halvane Cloud · shows up under Exports");
    await click("Copy to clipboard");
    expect(cloud.called("createJob")).toEqual([[{ type: "export", clipId: "a", preset: { type: "discord", maxMegabytes: 10 }, ranges: [] }]]);
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([]);
    expect(text()).toContain("Exporting for Discord in the cloud");
    expect(store.getState().cloudJobs.j1).toBeDefined();

    cloud.on("listJobs", [job]);
    await act(async () => {
      window.location.hash = "#/exports";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    await flush();
    const row = document.querySelector('section[aria-label="In progress"] tr[aria-label]')!;
    expect(row.textContent).toContain("Discord · H.264 · Cloud");
    await click("Cancel", row);
    expect(cloud.called("cancelJob")).toEqual([["j1"]]);
  });
});

describe("a clip of this recorder held only in the cloud", () => {
  const exportButtons = () =>
    [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')]
      .filter((b) => /^(Save file…|Copy to clipboard)/.test(b.textContent ?? ""))
      .map((b) => [b.textContent, b.disabled ? b.title : null]);
  const away = "Download it to this PC first";

  it.each([
    ["the clip view's Share", "#/clip/a"],
    ["the Inbox's Share", "#/inbox/a"],
    ["the route's export layer", "#/clips?share=a"],
  ])("%s offers no export on this PC in Export options, and the cloud's", async (_name, fragment) => {
    const job = { id: "j1", spec: { type: "export", clipId: "a", preset: { type: "discord", maxMegabytes: 10 }, ranges: [] }, state: { type: "queued" }, createdAt: 5 };
    const client = libraryClient([session("s1")], [clip("a", { placements: [placed(CLOUD)], size: 24_000_000 })]).on("listMuteRanges", { type: "muteRanges", ranges: [] });
    const cloud = new FakeCloud().on("createJob", job);
    await mount(fragment, { client, cloud, host: desktop() });
    if (!fragment.includes("share=")) {
      // The Share button's own Ctrl+C copies for Discord on this PC: not this clip.
      await key(document.body, "c", { ctrlKey: true });
      await flush();
      await key(document.body, "x");
    }
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain("Export options");
    expect(exportButtons()).toEqual([["Save file…", away], ["Copy to clipboardCtrl C", away]]);
    await key(document.body, "c", { ctrlKey: true });
    await flush();
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([]);
    await click("Change");
    expect(exportButtons()).toEqual([["Save file…", null], ["Copy to clipboardCtrl C", null]]);
    await click("Copy to clipboard");
    expect(cloud.called("createJob")).toHaveLength(1);
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([]);
  });
});

describe("where an export runs", () => {
  it.each([
    ["the desktop app, on its own PC", desktop(), "Exports on this PC · about 3 s"],
    ["a browser, on the recorder it drives", { ...webHost }, "Exports on Gaming rig · about 3 s"],
  ])("the Export options note names the PC in %s", async (_name, host, note) => {
    const client = libraryClient([session("s1")], [clip("a", { size: 24_000_000 })]).on("getStatus", { type: "status", status: { ...STATUS, computerName: "Gaming rig" } });
    await mount("#/clip/a", { client, host, cloud: new FakeCloud().on("account", null) });
    await key(document.body, "x");
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain(note);
  });

  it("a storage box's job on the Exports page is named by its box", async () => {
    const job = { id: "j1", spec: { type: "export", clipId: "a", preset: { type: "gif", fps: 15, width: 720 }, ranges: [] }, placement: { type: "storageBox", deviceId: "b1" }, state: { type: "queued" }, createdAt: 5 };
    const client = libraryClient([session("s1")], [clip("a")]).on("listJobs", { type: "jobs", jobs: [job] });
    const cloud = new FakeCloud().on("listDevices", [{ id: "b1", name: "Basement", role: "storageBox", online: true }]).on("getDeviceDiagnostics", { status: null });
    await mount("#/exports", { client, cloud });
    await flush();
    expect(document.querySelector('tr[aria-label="Clip a"]')?.textContent).toContain("GIF · Basement");
  });
});

describe("the Share links page", () => {
  it("lists each link with its views and expiry, revokes one, and sets when new links expire", async () => {
    vi.setSystemTime(NOW);
    const shares = [{ ...oldest, createdAt: NOW - 3 * 3_600_000, expiresAt: NOW + 90 * 60_000 }];
    const cloud = new FakeCloud().on("listShares", shares).on("revokeShare", undefined);
    const { client } = await mount("#/inbox?settings=shareLinks", { cloud });
    const row = document.querySelector('tr[aria-label="Ace on Mirage"]')!;
    expect(row.textContent).toContain("share.test/c/s1 · shared 3 h ago");
    expect(row.textContent).toContain("1.3k");
    expect(button("Ace on Mirage link expires")?.textContent).toContain("In 2 hours");
    expect(text()).toContain("1 link · 20 share links on Free: a new one expires the oldest");
    await click("New links expire");
    await act(async () => [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent === "30 days")!.click());
    await flush();
    const put = client.sent.find((c) => c.type === "updateAccountSettings") as { settings: { sharing: { linkExpiryDays: number } } } | undefined;
    expect(put?.settings.sharing.linkExpiryDays).toBe(30);
    await click("Revoke", row);
    expect(cloud.called("revokeShare")).toEqual([["s1"]]);
    expect(text()).toContain("Link revoked");
    expect(text()).toContain("No share links yet");
  });

  it("signed out it shows the sign-in card", async () => {
    await mount("#/inbox?settings=shareLinks", { cloud: new FakeCloud().on("account", null) });
    expect(text()).toContain("Sign in to use share links");
  });
});

describe("the public share page", () => {
  const dom = reactRoot();
  const share: PublicShare = { id: "s1", url: "https://share.test/c/s1", title: "Ace on Mirage", author: "player one", game: null, map: null, createdAt: NOW - 30_000, views: 1234, resolution: "1080p", duration: 30_000_000, videoUrl: null };
  const render = async (lookup: (id: string) => Promise<PublicShare | null>) => {
    await act(async () => dom.root.render(<PublicSharePage shareId="s1" lookup={lookup} host={webHost} onSignIn={() => {}} getHalvane={null} />));
    await flush();
  };

  it("a link the lookup doesn't know shows the missing texts only", async () => {
    await render(async () => null);
    expect(dom.container.textContent).toContain("This link doesn't work anymore");
    expect(dom.container.textContent).toContain("The owner revoked it or it expired.");
    expect(button("Copy link", dom.container)).toBeUndefined();
  });

  it("a share without a video shows the placeholder with its resolution and length, and Download is disabled", async () => {
    vi.setSystemTime(NOW);
    await render(async () => share);
    const page = dom.container.textContent ?? "";
    expect(page).toContain("1080p");
    expect(page).toContain("0:30");
    // Without game and map only the age and views follow the author.
    expect(page).toContain("player one · today · 1,234 views");
    expect(button("Download", dom.container)?.disabled).toBe(true);
  });

  it("a failed lookup is the missing state too", async () => {
    await render(async () => {
      throw new Error("offline");
    });
    expect(dom.container.textContent).toContain("This link doesn't work anymore");
  });
});

describe("the share route", () => {
  it("is never sent to the first run, also on a PC that hasn't finished it", async () => {
    await mount("#/c/abc", { prefs: { firstRunDone: false } });
    expect(window.location.hash).toBe("#/c/abc");
    expect(text()).toContain("This link doesn't work anymore");
  });
});
