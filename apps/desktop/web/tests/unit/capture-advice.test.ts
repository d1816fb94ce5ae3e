import { describe, expect, it } from "vitest";
import type { PcSettings, RecorderStatus } from "@halvane/protocol";
import { captureAdvice } from "@halvane/app/lib/capture-advice";
import { diagnosticChecks } from "@halvane/app/lib/checks";
import { saveAction } from "@halvane/app/lib/recorder";
import { PC_SETTINGS, STATUS } from "../support/scripted-client";

const ALLOW = "Allow screen sharing for Halvane when your desktop asks, then record again";
const INSTALL = "Install xdg-desktop-portal and your desktop's portal to record the screen";

describe("captureAdvice", () => {
  it.each([
    ["capture start failed: building the capture pipeline: the screen cast portal refused Start: cancelled by the user", ALLOW],
    ["building the capture pipeline: the screen cast portal refused SelectSources", ALLOW],
    ["building the capture pipeline: the screen cast portal did not answer Start within 60s", ALLOW],
    ["/GstPipeline:ovist-capture/GstPipeWireSrc:pipewiresrc0: the screen cast ended: the desktop stopped sharing the screen", ALLOW],
    ["building the capture pipeline: no screen cast portal on the session bus: The name is not activatable", INSTALL],
    ["building the capture pipeline: the screen cast portal did not start within 10s", INSTALL],
    ["monitor primary is not connected", null],
    ["window 12 no longer exists", null],
  ])("%s", (detail, advice) => {
    expect(captureAdvice(detail)).toBe(advice);
  });

  it("is what the bar and the Fix screen say of a refused screen cast", () => {
    const detail = "capture start failed: building the capture pipeline: the screen cast portal refused Start: cancelled by the user";
    const status = { ...STATUS, state: { type: "blocked", problem: { type: "captureLost", detail } } } as RecorderStatus;
    expect(saveAction(status, PC_SETTINGS as unknown as PcSettings, 30)).toMatchObject({ type: "problem", hint: ALLOW, settings: "diagnostics" });
    const capture = diagnosticChecks({ status, tracks: [], games: [], devices: null, volumes: [] })[1];
    expect(capture).toEqual({ label: "Screen and window capture", detail: `${detail} · ${ALLOW}`, state: "problem" });
  });
});
