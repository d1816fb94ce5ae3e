import { describe, expect, it } from "vitest";
import type { RecorderStatus } from "@halvane/protocol";
import { liveConnection, liveConnectionText, shareLinkOut } from "@halvane/app/page/live";
import { STATUS } from "../support/scripted-client";

const now = 10 * 86_400_000;

describe("the live header's connection line", () => {
  it.each([
    [{ type: "offline", reason: "x" }, { name: "Desk", lastSeen: now - 5 * 60_000 }, "Desk is offline | Last seen 5 min ago · cloud clips still play"],
    [{ type: "offline", reason: "x" }, { name: "Desk", lastSeen: now - 5_039 * 60_000 }, "Desk is offline | Last seen 4 days ago · cloud clips still play"],
    [{ type: "offline", reason: "x" }, { name: "Desk", lastSeen: null }, "Desk is offline | cloud clips still play"],
    [{ type: "reconnecting", attempt: 1, retryInMs: 500, reason: "x" }, { name: "Desk", lastSeen: null }, "Reconnecting to Desk… | Recording continues on the PC"],
    [{ type: "open" }, null, null],
  ] as const)("%j through %j", (connection, remote, text) => {
    const line = liveConnectionText(liveConnection(STATUS, connection, remote), now);
    expect(line && `${line.title} | ${line.detail}`).toBe(text);
  });
  it("reads an upload backlog on the PC itself", () => {
    const status = { ...STATUS, problems: [{ type: "uploadBacklog", pending: 9_440_000 }] } as unknown as RecorderStatus;
    expect(liveConnectionText(liveConnection(status, { type: "open" }), now)?.title).toBe("Cloud upload 9.4 MB behind");
  });
});

describe("shareLinkOut", () => {
  it.each([
    [{ pathname: "/c/ab_1-Z/", hash: "" }, "https://share.example/c/ab_1-Z"],
    [{ pathname: "/", hash: "#/c/xyz?t=1" }, "https://share.example/c/xyz"],
    [{ pathname: "/clips", hash: "#/inbox" }, null],
    [{ pathname: "/c/bad id", hash: "" }, null],
  ])("%j gives %j", (location, link) => expect(shareLinkOut(location, "https://share.example//")).toBe(link));
});
