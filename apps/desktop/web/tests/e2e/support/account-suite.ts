import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { Browser } from "playwright-core";
import type { PcSettings } from "@halvane/protocol";
import { expectCleanPage, launch, shellAnswers, twinPage } from "./browser";
import { Peer } from "./peer";
import { Recorder } from "./recorder";
import { serve } from "./server";
import { cloudShellTwin, shellMediaOrigin, StandInCloudProgram } from "./stand-in";

// One signed-in account for a suite: `run --simulated` and the stand-in cloud seeded from the
// web-account fixture, Chromium, the built interface, and main windows whose shell holds a
// session for the stand-in and serves its media on loopback. After each test every page opened
// is clean and logged no token.

export const WEB_ACCOUNT = new URL("../fixtures/web-account.json", import.meta.url).pathname;
export const DEVICE_NAME = "E2E PC";

export interface WindowOptions {
  /** The shell's session token; none: signed out. Default: the fixture's user. */
  token?: string | null;
  preferences?: Record<string, unknown>;
  viewport?: { width: number; height: number };
  permissions?: string[];
  /** Where the shell serves cloud media this run; default the suite's loopback media origin. */
  mediaOrigin?: string | null;
  /** The origin that serves the page; default the built interface. */
  site?: string;
  /** Shell answers of the test's own, asked first; undefined leaves a command to the usual twin. */
  answer?: (command: string, args: unknown) => unknown;
}

/** `extra`: top-level members laid over the fixture at every seeding; `recorder`: another than a plain simulated one. */
export function accountSuite(extra: () => Record<string, unknown> = () => ({}), recorder = new Recorder()) {
  const cloud = new StandInCloudProgram();
  const state = {
    browser: null as Browser | null,
    site: null as Awaited<ReturnType<typeof serve>> | null,
    peer: null as Peer | null,
    media: null as Awaited<ReturnType<typeof shellMediaOrigin>> | null,
    pcSettings: null as PcSettings | null,
    userToken: "",
  };
  const twins: { context: { close: () => Promise<unknown> }; console: string[]; violations: string[]; close: () => void }[] = [];
  let checked = 0;

  /** Seeds the account afresh. */
  const seed = async () => {
    if (!state.pcSettings) throw new Error("the account is seeded before the recorder's settings are read");
    const fixture = await cloud.seed(WEB_ACCOUNT, state.pcSettings, extra());
    state.userToken = fixture.userToken as string; // cast: the fixture the stand-in was seeded with, not the recorder's output
  };

  beforeAll(async () => {
    await Promise.all([recorder.start(), cloud.start()]);
    [state.site, state.browser, state.peer] = await Promise.all([serve(), launch(), Peer.open(recorder.url, recorder.token)]);
    state.pcSettings = (await state.peer.ask({ type: "getPcSettings" })).settings;
    await seed();
    state.media = await shellMediaOrigin(cloud.url, () => state.userToken);
  });
  afterEach(() => {
    const fresh = twins.slice(checked);
    checked = twins.length;
    for (const t of fresh) {
      expectCleanPage(t);
      for (const line of t.console) expect(line).not.toContain(state.userToken);
    }
  });
  afterAll(async () => {
    state.peer?.close();
    for (const t of twins) {
      t.close();
      await t.context.close().catch(() => {});
    }
    await state.browser?.close();
    await state.site?.close();
    await state.media?.close();
    await cloud.close();
    await recorder.dispose();
  });

  /** A main window at a fragment. */
  const open = async (fragment: string, { token = state.userToken, preferences = { firstRunDone: true }, viewport, permissions, mediaOrigin, site, answer }: WindowOptions = {}) => {
    let emit: ((event: string, payload: unknown) => Promise<unknown>) | null = null;
    const shell = cloudShellTwin(cloud, DEVICE_NAME, token, () => emit, mediaOrigin === undefined ? state.media!.origin : mediaOrigin);
    const base = shellAnswers(() => ({ url: recorder.url, token: recorder.token }));
    const twin = await twinPage(state.browser!, {
      answer: (command, args) => answer?.(command, args) ?? shell.answer(command, args) ?? base(command, args),
      preferences,
      ...(viewport ? { viewport } : {}),
      ...(permissions ? { permissions } : {}),
    });
    emit = twin.emit;
    twins.push({ ...twin, close: shell.close });
    await twin.page.goto(`${site ?? state.site!.origin}/${fragment}`);
    return { ...twin, shell };
  };

  return {
    recorder,
    cloud,
    seed,
    open,
    get peer(): Peer {
      return state.peer!;
    },
    /** This recorder's settings as it started. */
    get pcSettings(): PcSettings {
      if (!state.pcSettings) throw new Error("the recorder has not started");
      return state.pcSettings;
    },
    get userToken(): string {
      return state.userToken;
    },
    /** The suite's Chromium, for pages of its own. */
    get browser(): Browser {
      return state.browser!;
    },
    /** The shell's cloud media origin of every window, with the requests it served. */
    get media(): Awaited<ReturnType<typeof shellMediaOrigin>> {
      return state.media!;
    },
  };
}
