import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { START_MS, STOP_MS } from "./waits";

const here = new URL(".", import.meta.url).pathname;

/** The recorder this run tests: OVIST_RECORDER_BIN, else the one scripts/test has just built. */
export function recorderBinary(): string {
  const named = process.env.OVIST_RECORDER_BIN;
  if (named) return named;
  const built = resolve(here, "../../../../../../build-test/bin/ovist-recorder");
  if (existsSync(built)) return built;
  throw new Error(`no recorder: set OVIST_RECORDER_BIN or build ${built}`);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const withDesktop = resolve(here, "../../../../../../scripts/with-desktop");

/** A tone into the private desktop's null sink while the recorder runs there. */
const TONE = "gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=440 volume=0.4 ! audioconvert ! pulsesink >/dev/null 2>&1 &";

/**
 * A real `ovist-recorder run --simulated` on 127.0.0.1 with temporary data and library folders;
 * with `capture`, a real capture on a private desktop (scripts/with-desktop) with the CPU encoder;
 * with `keys`, a simulated one on a private desktop that listens for its global hotkeys there,
 * which `press` reaches as a keyboard would (xdotool through XTest).
 */
export class Recorder {
  readonly root = mkdtempSync(join(tmpdir(), "halvane-web-"));
  readonly dataDir = join(this.root, "data");
  readonly libraryDir = join(this.root, "library");
  private child: ChildProcess | null = null;
  port = 0;
  token = "";
  log = "";

  /** `extra`: more arguments of a simulated run, such as a game to pretend is running. */
  /** `env`: variables of the recorder's environment over this process's own, such as its HOME. */
  constructor(
    private readonly mode: "simulated" | "capture" | "keys" = "simulated",
    private readonly extra: readonly string[] = [],
    private readonly env: Readonly<Record<string, string>> = {},
  ) {}

  async start(port = 0): Promise<void> {
    rmSync(join(this.dataDir, "daemon.json"), { force: true });
    const folders = ["--supervised", "--data-dir", this.dataDir, "--library-dir", this.libraryDir, "--port", String(port)];
    const common = [...folders.slice(0, 1), "--no-hotkeys", ...folders.slice(1)];
    const env = { ...process.env, ...this.env, OVIST_LOG: "warn" };
    const child =
      this.mode === "simulated"
        ? spawn(recorderBinary(), ["run", "--simulated", "--sim-speed", "10", ...this.extra, ...common], { stdio: ["pipe", "pipe", "pipe"], env })
        : this.mode === "keys"
          ? // The private desktop's display is noted for `press`.
            spawn(withDesktop, ["bash", "-c", `printf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" >"${this.desktopFile}"; exec "$@"`, "recorder", recorderBinary(), "run", "--simulated", "--sim-speed", "10", ...this.extra, ...folders], {
              stdio: ["pipe", "pipe", "pipe"],
              env,
              detached: true,
            })
          : spawn(withDesktop, ["bash", "-c", `${TONE} exec "$@"`, "recorder", recorderBinary(), "run", "--no-hardware-encoders", ...common], {
              stdio: ["pipe", "pipe", "pipe"],
              env,
              detached: true,
            });
    this.child = child;
    child.stdout.on("data", (d: Buffer) => (this.log += d.toString()));
    child.stderr.on("data", (d: Buffer) => (this.log += d.toString()));
    // As long as the desktop application gives the recorder, and more: a capture recorder first
    // starts a private desktop, which on a loaded machine (a build running beside) takes a while.
    const deadline = Date.now() + START_MS;
    const file = join(this.dataDir, "daemon.json");
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`recorder exited with ${child.exitCode}: ${this.log}`);
      if (existsSync(file)) {
        try {
          this.port = (JSON.parse(readFileSync(file, "utf8")) as { port: number }).port; // cast: daemon.json, of which the web's contract holds no record; one still being written throws and is read again
          this.token = readFileSync(join(this.dataDir, "token"), "utf8").trim();
          if (this.port && this.token) return;
        } catch {
          // Still being written.
        }
      }
      await sleep(50);
    }
    throw new Error(`recorder did not start within 60 s: ${this.log}`);
  }

  get url(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  private get desktopFile(): string {
    return join(this.root, "desktop");
  }

  /** Presses keys on the recorder's private desktop (`keys` mode), such as "alt+F10". */
  press(keys: string): void {
    const [display, xauthority] = readFileSync(this.desktopFile, "utf8").split("\n");
    const pressed = spawnSync("xdotool", ["key", keys], { env: { ...process.env, DISPLAY: display, XAUTHORITY: xauthority }, timeout: STOP_MS, encoding: "utf8" });
    if (pressed.status !== 0) throw new Error(`xdotool key ${keys} failed: ${pressed.stderr || pressed.error?.message}`);
  }

  /**
   * Stops the recorder with SIGSTOP and waits until every one of its threads has stopped. The
   * kernel stops a process's threads one by one as each is next scheduled, so on a loaded machine
   * a thread can still answer a request for some milliseconds after the signal was sent.
   */
  async freeze(): Promise<void> {
    const child = this.child;
    if (!child?.pid) throw new Error("no recorder to freeze");
    child.kill("SIGSTOP");
    const tasks = `/proc/${child.pid}/task`;
    const stopped = () =>
      readdirSync(tasks).every((tid) => {
        try {
          // The state follows the command name's closing parenthesis.
          const stat = readFileSync(join(tasks, tid, "stat"), "utf8");
          return stat.slice(stat.lastIndexOf(")") + 2).startsWith("T");
        } catch {
          return true; // the thread has ended
        }
      });
    const deadline = Date.now() + STOP_MS;
    while (!stopped()) {
      if (Date.now() > deadline) throw new Error(`the recorder's threads did not all stop within ${STOP_MS / 1000} s`);
      await sleep(5);
    }
  }

  /** The recorder, or the private desktop's whole process group around it. */
  private send(child: ChildProcess, signal: NodeJS.Signals): void {
    if (this.mode !== "simulated" && child.pid) process.kill(-child.pid, signal);
    else child.kill(signal);
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    this.send(child, "SIGCONT");
    this.send(child, "SIGTERM");
    const timer = setTimeout(() => this.send(child, "SIGKILL"), STOP_MS);
    await exited;
    clearTimeout(timer);
    this.child = null;
  }

  async kill(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    this.send(child, "SIGKILL");
    await exited;
    this.child = null;
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}
