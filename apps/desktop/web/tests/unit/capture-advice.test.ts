import { describe, expect, it } from "vitest";
import type { PcSettings, RecorderStatus } from "@halvane/protocol";
import { captureCause } from "@halvane/app/lib/capture-advice";
import { diagnosticChecks } from "@halvane/app/lib/checks";
import { saveAction } from "@halvane/app/lib/recorder";
import { PC_SETTINGS, STATUS } from "../support/scripted-client";

const ALLOW = "Allow screen sharing for Halvane when your desktop asks, then record again";
const INSTALL = "Install xdg-desktop-portal and your desktop's portal to record the screen";
const RESTART_PORTAL = "Record again; if it fails again, restart your desktop's screen sharing (xdg-desktop-portal) or log in again";
const RESTART_STREAM = "Record again; if it stops again, restart PipeWire and your desktop's screen sharing, or log in again";
const SOURCE = "/GstPipeline:ovist-capture/GstPipeWireSrc:pipewiresrc0";

describe("captureCause", () => {
  it.each([
    // The user's own choice in the portal's dialog or chooser.
    ["capture failed to start: building the capture pipeline: the screen cast portal refused Start: cancelled by the user", "Screen sharing wasn't allowed", ALLOW],
    ["building the capture pipeline: the screen cast portal refused SelectSources: cancelled by the user", "Screen sharing wasn't allowed", ALLOW],
    ["building the capture pipeline: the screen cast portal did not answer Start within 60s", "Screen sharing wasn't answered within 60s", ALLOW],
    ["building the capture pipeline: the screen cast portal did not answer SelectSources within 60s", "Screen sharing wasn't answered within 60s", ALLOW],
    [`${SOURCE}: the screen cast ended: the desktop stopped sharing the screen`, "The desktop stopped sharing the screen", ALLOW],
    // The desktop's side failing: no allowing helps.
    ["capture failed to start: building the capture pipeline: the screen cast portal refused Start", "The desktop's screen sharing failed", RESTART_PORTAL],
    ["building the capture pipeline: the screen cast portal refused CreateSession", "The desktop's screen sharing failed", RESTART_PORTAL],
    ["building the capture pipeline: the screen cast portal did not answer CreateSession within 10s", "The desktop's screen sharing failed", RESTART_PORTAL],
    ["building the capture pipeline: the screen cast portal shared no stream", "The desktop's screen sharing failed", RESTART_PORTAL],
    [`${SOURCE}: the screen cast stopped: no picture came from the desktop for 4s`, "The screen cast stopped: no picture came for 4s", RESTART_STREAM],
    [`${SOURCE}: the screen cast failed: stream error: connection lost`, "The screen cast failed: stream error: connection lost", RESTART_STREAM],
    ["building the capture pipeline: no screen cast portal on the session bus: The name is not activatable", "No screen cast portal answers on this desktop", INSTALL],
    ["building the capture pipeline: the screen cast portal did not start within 10s", "No screen cast portal answers on this desktop", INSTALL],
    // Nothing to act on: the text as it is, without the pipeline's element names.
    ["monitor primary is not connected", "monitor primary is not connected", null],
    ["/GstPipeline:ovist-capture/GstXImageSrc:ximagesrc0: Could not open display", "Could not open display", null],
  ])("%s", (detail, cause, advice) => {
    expect(captureCause(detail)).toEqual({ cause, advice });
  });

  it("is what the bar and the Fix screen say, the recorder's own words kept under it", () => {
    const detail = `${SOURCE}: the screen cast ended: the desktop stopped sharing the screen`;
    const status = { ...STATUS, state: { type: "blocked", problem: { type: "captureLost", detail } } } as RecorderStatus;
    expect(saveAction(status, PC_SETTINGS as unknown as PcSettings, 30)).toMatchObject({ type: "problem", hint: ALLOW, settings: "diagnostics" });
    const capture = diagnosticChecks({ status, tracks: [], games: [], devices: null, volumes: [] })[1];
    expect(capture).toEqual({
      label: "Screen and window capture",
      detail: `The desktop stopped sharing the screen · ${ALLOW}`,
      more: detail,
      state: "problem",
    });
    // A failure with nothing to do: the bar names the cause without the pipeline's elements.
    const plain = { ...status, state: { type: "blocked", problem: { type: "captureLost", detail: `${SOURCE}: Internal data stream error.` } } } as RecorderStatus;
    expect(saveAction(plain, PC_SETTINGS as unknown as PcSettings, 30)).toMatchObject({ type: "problem", hint: "Internal data stream error." });
  });
});
