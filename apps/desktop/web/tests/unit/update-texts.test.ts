import { describe, expect, it } from "vitest";
import type { RecorderStatus } from "@halvane/protocol";
import { captureBusy, updateDetail } from "@halvane/app/lib/updates";

describe("update texts and the busy rule", () => {
  it.each([
    [null, false],
    [{ state: { type: "idle" } }, false],
    [{ state: { type: "buffering", game: null } }, false],
    [{ state: { type: "buffering", game: "Deadlock" } }, true],
    [{ state: { type: "recording", game: null } }, true],
  ])("captureBusy(%j) is %s", (status, busy) => {
    expect(captureBusy(status as RecorderStatus | null)).toBe(busy);
  });

  it.each([
    [{ type: "idle" }, "Not checked yet"],
    [{ type: "unavailable", reason: "This copy of Halvane can't update itself: it isn't in an install folder" }, "This copy of Halvane can't update itself: it isn't in an install folder"],
    [{ type: "downloading", version: "0.2.0" }, "Downloading Halvane 0.2.0…"],
    [{ type: "ready", version: "0.2.0" }, "Halvane 0.2.0 installs when you restart or quit"],
  ] as const)("updateDetail(%j)", (state, text) => {
    expect(updateDetail(state)).toBe(text);
  });
});
