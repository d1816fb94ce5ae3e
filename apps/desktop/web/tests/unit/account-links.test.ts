import { describe, expect, it } from "vitest";
import { expiresLabel, formatViews, linkLimitNotice, linkLimitReached, sharedAgo, shareAge, withoutScheme } from "@halvane/app/lib/account/links";
import type { AccountPlan } from "@halvane/app/lib/account/plan";
import type { Share } from "@halvane/app/lib/account/records";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
// Wednesday 4 March 2026, 12:00 local time.
const NOW = new Date(2026, 2, 4, 12, 0).getTime();

describe("share link texts", () => {
  it.each([
    ["no expiry", null, "Never"],
    ["passed", NOW - 1, "Expired"],
    ["exactly now", NOW, "Expired"],
    ["90 minutes", NOW + 90 * MIN, "In 2 hours"],
    ["under an hour", NOW + 20 * MIN, "In 1 hour"],
    ["23 h 1 min", NOW + 23 * HOUR + MIN, "In 24 hours"],
    ["24 h 1 min", NOW + DAY + MIN, "In 2 days"],
    ["exactly a day", NOW + DAY, "In 1 day"],
    ["30 days", NOW + 30 * DAY, "In 30 days"],
    ["31 days", NOW + 31 * DAY, "Apr 4"],
  ])("expires: %s reads %s", (_name, at, text) => {
    expect(expiresLabel(at, NOW)).toBe(text);
  });

  it.each([
    [214, "214"],
    [999, "999"],
    [1000, "1k"],
    [1250, "1.3k"],
    [1999, "2k"],
    [12_340, "12.3k"],
  ])("%s views read %s", (views, text) => {
    expect(formatViews(views)).toBe(text);
  });

  it.each([
    [NOW - 20 * 1000, "shared just now"],
    [NOW - 5 * MIN, "shared 5 min ago"],
    [NOW - 3 * HOUR, "shared 3 h ago"],
    [NOW - 30 * HOUR, "shared yesterday"],
    [NOW - 3 * DAY, "shared Mar 1"],
  ])("a link made at %s was %s", (at, text) => {
    expect(sharedAgo(at, NOW)).toBe(text);
  });

  it("the address without its scheme", () => {
    expect(withoutScheme("https://share.halvane.gg/c/abc")).toBe("share.halvane.gg/c/abc");
  });
});

describe("the link limit", () => {
  const plan = (limit: number | null, used: number) =>
    ({ plan: "free", limits: { storage: 1, streamingPcs: 0, shareLinks: limit, sessionRetentionDays: 7 }, usage: { storage: 0, streamingPcs: 0, shareLinks: used }, storageAddOn: 0, granted: null }) as AccountPlan;
  const share = (id: string, createdAt: number, expiresAt: number | null, title: string | null = `Clip ${id}`): Share => ({ id, clipId: id, url: `https://s/c/${id}`, title, views: 0, createdAt, expiresAt });

  it("applies only once usage reaches a limit", () => {
    expect(linkLimitReached(plan(null, 50), [], NOW)).toBeNull();
    expect(linkLimitReached(plan(20, 19), [], NOW)).toBeNull();
    expect(linkLimitReached(plan(20, 20), [], NOW)?.limit).toBe(20);
  });

  it("the oldest live link is the one created first that hasn't expired", () => {
    const shares = [share("new", NOW - DAY, null), share("gone", NOW - 9 * DAY, NOW - 1), share("old", new Date(2026, 1, 20).getTime(), NOW + DAY, "Ace on Mirage")];
    const reached = linkLimitReached(plan(2, 2), shares, NOW)!;
    expect(reached.oldest?.id).toBe("old");
    expect(linkLimitNotice(reached)).toBe("Free keeps your newest 2 links working. This one replaces the link to “Ace on Mirage” from Feb 20.");
    expect(linkLimitNotice({ limit: 2, oldest: null })).toBe("Free keeps your newest 2 links working. This one replaces your oldest link.");
  });
});

describe("a public share's age", () => {
  const EVENING = new Date(2026, 2, 4, 19, 0).getTime();
  it.each([
    ["47 hours ago", NOW - 47 * HOUR, NOW, "yesterday"],
    ["49 hours ago", NOW - 49 * HOUR, NOW, "2 days ago"],
    ["30 seconds ago", NOW - 30 * 1000, NOW, "today"],
    ["30 seconds ago in the evening", EVENING - 30 * 1000, EVENING, "tonight"],
    ["40 minutes ago", NOW - 40 * MIN, NOW, "40 min ago"],
    ["5 hours ago", NOW - 5 * HOUR, NOW, "5 h ago"],
  ])("%s reads %s", (_name, at, now, text) => {
    expect(shareAge(at, now)).toBe(text);
  });
});
