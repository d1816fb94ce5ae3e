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
        // eslint-disable-next-line @typescript-eslint/only-throw-error -- the shell refuses with a bare text, which some of the failures are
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

// A development build whose server on 127.0.0.1:5174 isn't this user's loads the built-in copy:
// it says who holds the port, asks nothing of the recorder, and "Try again" asks the shell anew.
describe("the start-up screen of a development build whose server isn't this user's", () => {
  it("says who holds the port and hands out nothing of the recorder's", async () => {
    const held = "127.0.0.1:5174 is held by a program of another user (uid 1001), not by your development server";
    let refused: string | null = held;
    let connections = 0;
    scriptedHost({
      window_frame: () => ({ type: "native" }),
      app_instance: () => ({ type: "dev", cloud: null, devServer: { origin: "http://127.0.0.1:5174", refused } }),
      cloud_session: () => null,
      main_ready: () => null,
      daemon_connection: () => {
        connections += 1;
        return { url: "ws://127.0.0.1:47830", token: "t" };
      },
    });
    const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    await act(async () => dom.root.render(<Startup />));
    await settle();
    const status = () => dom.container.querySelector('[role="status"]');
    expect(status()?.querySelector("h1")?.textContent).toBe("The development page wasn't loaded");
    expect(status()?.querySelector("p")?.textContent).toBe(held);
    expect(connections).toBe(0);
    // Still held: the same words again.
    await act(async () => (status()?.querySelector("button") as HTMLButtonElement).click());
    await settle();
    expect(status()?.querySelector("p")?.textContent).toBe(held);
    expect(connections).toBe(0);
    refused = null;
    const replaced: string[] = [];
    const original = window.location;
    Object.defineProperty(window, "location", { configurable: true, value: { ...original, origin: "halvane-ui://localhost", pathname: "/index.html", search: "", hash: "#/inbox", replace: (to: string) => replaced.push(to) } });
    try {
      await act(async () => (status()?.querySelector("button") as HTMLButtonElement).click());
      await settle();
    } finally {
      Object.defineProperty(window, "location", { configurable: true, value: original });
    }
    expect(replaced).toEqual(["http://127.0.0.1:5174/index.html#/inbox"]);
    expect(connections).toBe(0);
  });
});
