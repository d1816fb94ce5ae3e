import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

export const CHROMIUM = process.env.HALVANE_CHROMIUM ?? "/usr/bin/chromium";

/** Headless Chromium; media plays without a gesture. `extra` adds flags, such as Blink features. */
export async function launch(extra: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking", "--disable-gpu", "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required", ...extra],
  });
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
}

/**
 * A page whose shell bridge is a browser twin: the Node side answers each command. Every
 * policy violation and console message is kept for the test to check.
 */
export async function twinPage(browser: Browser, options: TwinOptions) {
  const context: BrowserContext = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    ...(options.reducedMotion ? { reducedMotion: "reduce" as const } : {}),
  });
  const page: Page = await context.newPage();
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
        (window as unknown as { __cspViolation: (t: string) => void }).__cspViolation(`${e.violatedDirective} ${e.blockedURI}`);
      });
      if (preferences) localStorage.setItem("ovist.preferences.v1", JSON.stringify(preferences));
      const call = (window as unknown as { __twinInvoke: (c: string, a: unknown) => Promise<{ ok?: unknown; error?: string }> }).__twinInvoke;
      (window as unknown as { __HALVANE_SHELL__: unknown }).__HALVANE_SHELL__ = {
        label,
        invoke: async (command: string, args?: unknown) => {
          const reply = await call(command, args ?? null);
          if (reply.error !== undefined) throw reply.error;
          return reply.ok;
        },
        listen: async () => () => {},
      };
    },
    { label: options.label ?? "main", preferences: options.preferences ?? null },
  );
  return { page, context, invocations, violations, console };
}

/** The answers of a shell whose recorder is `recorder`, with the usual states of a release build. */
export function shellAnswers(connection: () => { url: string; token: string } | Error): TwinAnswer {
  return (command) => {
    switch (command) {
      case "daemon_connection": {
        const c = connection();
        return c instanceof Error ? c : { ...c, running: true };
      }
      case "window_frame":
        return { type: "native" };
      case "app_instance":
        return { type: "release" };
      case "cloud_session":
        return null;
      case "update_state":
      case "autostart_state":
        return { type: "unavailable", reason: "not in this build" };
      default:
        return null;
    }
  };
}
