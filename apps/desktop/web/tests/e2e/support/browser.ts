import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";
import { ClientMessage, wire, type Command, type CommandType } from "@halvane/protocol";
import { PAGE_MS } from "./waits";

export const CHROMIUM = process.env.HALVANE_CHROMIUM ?? "/usr/bin/chromium";

/** Headless Chromium; media plays without a gesture. `extra` adds flags, such as Blink features. */
export async function launch(extra: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking", "--disable-gpu", "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required", ...extra],
  });
}

/** A page with the suites' waits: its navigation and its locators' waits and actions. */
function withWaits(page: Page): Page {
  page.setDefaultTimeout(PAGE_MS);
  page.setDefaultNavigationTimeout(PAGE_MS);
  return page;
}

/** A page of its own context, with no shell bridge. */
export async function plainPage(browser: Browser): Promise<Page> {
  return withWaits(await browser.newPage());
}

export interface Invocation {
  command: string;
  args: unknown;
}

export type TwinAnswer = (command: string, args: unknown) => unknown;

export interface TwinOptions {
  label?: string;
  answer: TwinAnswer;
  preferences?: Record<string, unknown>;
  reducedMotion?: boolean;
  viewport?: { width: number; height: number };
  /** Browser permissions granted to the page, such as "clipboard-read". */
  permissions?: string[];
  /** Another window of the same install: a page in this context shares its storage. */
  context?: BrowserContext;
}

/**
 * A page whose shell bridge is a browser twin: the Node side answers each command. Every
 * policy violation and console message is kept for the test to check.
 */
export async function twinPage(browser: Browser, options: TwinOptions) {
  const context: BrowserContext =
    options.context ??
    (await browser.newContext({
      viewport: options.viewport ?? { width: 1280, height: 800 },
      ...(options.reducedMotion ? { reducedMotion: "reduce" as const } : {}),
      ...(options.permissions ? { permissions: options.permissions } : {}),
    }));
  const page: Page = withWaits(await context.newPage());
  const invocations: Invocation[] = [];
  const violations: string[] = [];
  const console: string[] = [];
  page.on("console", (m) => console.push(m.text()));
  page.on("pageerror", (e) => console.push(`pageerror: ${e.message}`));
  await page.exposeFunction("__twinInvoke", async (command: string, args: unknown) => {
    invocations.push({ command, args });
    const out = options.answer(command, args);
    if (out instanceof Error) return { error: out.message };
    return { ok: (await out) ?? null };
  });
  await page.exposeFunction("__cspViolation", (text: string) => violations.push(text));
  await page.addInitScript(
    ({ label, preferences }) => {
      document.addEventListener("securitypolicyviolation", (e) => {
        (window as unknown as { __cspViolation: (t: string) => void }).__cspViolation(`${e.violatedDirective} ${e.blockedURI}`); // cast: a global this test or its kit puts on the page
      });
      if (preferences) localStorage.setItem("ovist.preferences.v1", JSON.stringify(preferences));
      const call = (window as unknown as { __twinInvoke: (c: string, a: unknown) => Promise<{ ok?: unknown; error?: string }> }).__twinInvoke; // cast: a global this test or its kit puts on the page
      (window as unknown as { __HALVANE_SHELL__: unknown }).__HALVANE_SHELL__ = { // cast: a global this test or its kit puts on the page
        label,
        invoke: async (command: string, args?: unknown) => {
          const reply = await call(command, args ?? null);
          // eslint-disable-next-line @typescript-eslint/only-throw-error -- the shell rejects with its bare text, which the twin passes on
          if (reply.error !== undefined) throw reply.error;
          return reply.ok;
        },
        listen: async (event: string, handler: (payload: unknown) => void) => {
          const all = ((window as unknown as { __twinListeners?: Record<string, ((p: unknown) => void)[]> }).__twinListeners ??= {}); // cast: a global this test or its kit puts on the page
          (all[event] ??= []).push(handler);
          return () => {
            all[event] = (all[event] ?? []).filter((h) => h !== handler);
          };
        },
      };
    },
    { label: options.label ?? "main", preferences: options.preferences ?? null },
  );
  /** Delivers a shell event to the page's listeners of it. */
  const emit = (event: string, payload: unknown) =>
    page.evaluate(
      ({ event, payload }) => {
        const all = (window as unknown as { __twinListeners?: Record<string, ((p: unknown) => void)[]> }).__twinListeners ?? {}; // cast: a global this test or its kit puts on the page
        for (const h of all[event] ?? []) h(payload);
      },
      { event, payload },
    );
  return { page, context, invocations, violations, console, emit };
}

export type TwinAutostart = { type: "unavailable"; reason: string } | { type: "off" } | { type: "on" };

/** What the twin shell answers beyond the recorder connection; each member optional. */
export interface ShellTwin {
  /** The recorder's log folder the shell reports with the connection. */
  logsDir?: string;
  /** The login entry: its state, and what `set_autostart` answers. */
  autostart?: TwinAutostart;
  update?: { type: string; [key: string]: unknown };
  /** The file dialog's answer (an error: the shell's refusal); by default a fresh temporary folder for a directory pick, else none. */
  pick?: (options: { directory?: boolean; title?: string; filters?: unknown }) => string | null | Error;
  /** Commands the shell refuses, with its failure text; read at each call, so a test can change it. */
  refuse?: Record<string, string>;
}

const UNAVAILABLE = { type: "unavailable" as const, reason: "not in this build" };

/** The answers of a shell whose recorder is `recorder`, with the usual states of a release build. */
export function shellAnswers(connection: () => { url: string; token: string } | Error, shell: ShellTwin = {}): TwinAnswer {
  let autostart: TwinAutostart = shell.autostart ?? UNAVAILABLE;
  return (command, args) => {
    const refusal = shell.refuse?.[command];
    if (refusal !== undefined) return new Error(refusal);
    switch (command) {
      case "daemon_connection": {
        const c = connection();
        return c instanceof Error ? c : { ...c, running: true, ...(shell.logsDir ? { logsDir: shell.logsDir } : {}) };
      }
      case "window_frame":
        return { type: "native" };
      case "app_instance":
        return { type: "release" };
      case "cloud_session":
        return null;
      case "update_state":
        return shell.update ?? UNAVAILABLE;
      case "autostart_state":
        return autostart;
      case "set_autostart":
        if (autostart.type !== "unavailable") autostart = (args as { enabled: boolean }).enabled ? { type: "on" } : { type: "off" }; // cast: what the page asked of the shell's twin, not the recorder's
        return autostart;
      case "plugin:dialog|open": {
        const options = ((args as { options?: Record<string, unknown> } | null)?.options ?? {}) as { directory?: boolean }; // cast: what the page asked of the shell's twin, not the recorder's
        if (shell.pick) return shell.pick(options);
        return options.directory ? mkdtempSync(join(tmpdir(), "halvane-pick-")) : null;
      }
      default:
        return null;
    }
  };
}

/** A text as a regular expression that matches it literally. */
/** A request the page sent its recorder, read as the recorder reads it. */
export type Sent = ClientMessage;

/**
 * Every request the page sends on its WebSockets from now on, read through the protocol's request
 * record, in order. A frame that is no request (not JSON, or of another shape) is passed over: a
 * test that waits for a command the page sent malformed waits in vain and fails.
 */
export function sentMessages(page: Page): Sent[] {
  const sent: Sent[] = [];
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      let frame: unknown;
      try {
        frame = JSON.parse(String(f.payload));
      } catch {
        return;
      }
      const read = wire.decode(ClientMessage, frame);
      if (read.ok) sent.push(read.value);
    }),
  );
  return sent;
}

/** The commands of one type among those the page sent, in order. */
export function sentCommands<C extends CommandType>(sent: readonly Sent[], type: C): wire.Variant<Command, C>[] {
  const ofType = (c: Command): c is wire.Variant<Command, C> => c.type === type;
  return sent.map((m) => m.command).filter(ofType);
}

export const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Picks the option of a `Select` (named `select`) whose label starts with `option`. */
export async function choose(page: Page, select: string, option: string): Promise<void> {
  await page.getByRole("combobox", { name: select, exact: true }).click();
  await page.getByRole("listbox", { name: select }).getByRole("option").filter({ hasText: new RegExp(`^${escapeRegExp(option)}`) }).first().click();
}

/** No page threw or broke the content policy. */
export function expectCleanPage(twin: { console: readonly string[]; violations: readonly string[] }): void {
  expect(twin.console.filter((line) => line.startsWith("pageerror"))).toEqual([]);
  expect(twin.violations).toEqual([]);
}
