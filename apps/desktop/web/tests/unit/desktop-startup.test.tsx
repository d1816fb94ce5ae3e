import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Startup } from "../../src/main/Startup";
import { reactRoot } from "../support/react-root";
import { scriptedHost } from "../support/shell-bridge";

// The desktop start-up screen over a scripted shell whose `daemon_connection` fails with the
// shell's own texts: the screen says why in the recorder's words, and "Reinstall" only where the
// recorder's program is missing.

const dom = reactRoot();
afterEach(() => {
  delete window.__HALVANE_SHELL__;
});

const LOG = "/home/a/.local/share/Halvane/logs/recorder.log";
const stopped = (...tail: string[]) => `the recorder stopped (exit code: 1). End of ${LOG}:\n${tail.join("\n")}`;
const LISTENING = "2025-01-02T10:00:00.000001Z  INFO ovist_recorder::daemon: opening the library";

const REINSTALL = { title: "Halvane's recorder isn't set up yet", detail: "Reinstall Halvane to set it up." };
const couldnt = (detail: string) => ({ title: "Halvane's recorder couldn't start", detail });

describe("the start-up screen when the recorder can't be had", () => {
  it.each([
    ["the port held by another user", stopped(LISTENING, "error: cannot listen on 127.0.0.1:47830: Address already in use (held by a process of uid 1001)"),
      couldnt("cannot listen on 127.0.0.1:47830: Address already in use (held by a process of uid 1001)")],
    ["a data folder it can't make", stopped("error: cannot create data directory /mnt/gone/Halvane: Permission denied (os error 13)"),
      couldnt("cannot create data directory /mnt/gone/Halvane: Permission denied (os error 13)")],
    ["another recorder on the folder", stopped(LISTENING, "error: the data directory /d is in use by another recorder", ""),
      couldnt("the data directory /d is in use by another recorder")],
    ["a crash with nothing said", "the recorder stopped (killed by signal 11 (SIGSEGV)). End of " + LOG + ":\n" + LISTENING,
      couldnt(`the recorder stopped (killed by signal 11 (SIGSEGV)); see ${LOG}`)],
    ["a start that never ends", `the recorder didn't start within 45 s; see ${LOG}`, couldnt(`the recorder didn't start within 45 s; see ${LOG}`)],
    ["another user's listener", "127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder",
      couldnt("127.0.0.1:47820 is held by a program of another user (uid 1001), not by your recorder")],
    ["no data folder", "couldn't find the Halvane data directory", couldnt("couldn't find the Halvane data directory")],
    ["the program not beside the app", "the recorder isn't running and /opt/halvane/ovist-recorder is missing", REINSTALL],
    ["the program named but gone", "couldn't start /opt/halvane/ovist-recorder: No such file or directory", REINSTALL],
    ["the program not runnable", "couldn't start /opt/halvane/ovist-recorder: Permission denied", couldnt("couldn't start /opt/halvane/ovist-recorder: Permission denied")],
  ])("%s", async (_name, failure, screen) => {
    scriptedHost({
      window_frame: () => ({ type: "native" }),
      app_instance: () => ({ type: "release" }),
      cloud_session: () => null,
      main_ready: () => null,
      daemon_connection: () => {
        throw failure;
      },
    });
    await act(async () => dom.root.render(<Startup />));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    const status = dom.container.querySelector('[role="status"]');
    expect(status?.querySelector("h1")?.textContent).toBe(screen.title);
    expect(status?.querySelector("p")?.textContent).toBe(screen.detail);
    expect([...(status?.querySelectorAll("button") ?? [])].map((b) => b.textContent)).toEqual(["Try again"]);
  });
});
