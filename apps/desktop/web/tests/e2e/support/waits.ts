// Every wait of the end-to-end suites, read from here: Playwright's, expect's, the recorder's and
// the stand-in cloud's start and stop, and the polls of the support. The suites share the machine
// with builds and other suites (a load of 59 on 15 cores has been seen), where a page's load takes
// many times what it takes on a quiet one; so each deadline is generous. A deadline that runs out
// says a thing never came, not that it was slow: how fast anything is, the benchmarks measure.
// Plain numbers, so the pages of the kits can take them too.

/** A page's navigation and every other wait of Playwright's: a locator's wait or action. */
export const PAGE_MS = 120_000;
/** A state the interface, the recorder or the stand-in cloud reaches of itself: expect.poll, until. */
export const POLL_MS = 60_000;
/** How often a poll of the page looks again. */
export const POLL_EVERY_MS = 50;
/** How often a poll that asks the recorder or the cloud over a socket asks again. */
export const ASK_EVERY_MS = 250;
/** A command of a second client answered by the recorder. */
export const REQUEST_MS = 60_000;
/** Real work: a capture buffered, clips made ready, a cut, an export, an upload. */
export const WORK_MS = 180_000;
/** The recorder (a capture one starts a private desktop first) or the stand-in cloud up and answering. */
export const START_MS = 120_000;
/** A process asked to end or stop, or a helper program run (xdotool), before it is given up on. */
export const STOP_MS = 30_000;
/** How long a case watches for what must not happen (a frame, a toast, a late write). */
export const QUIET_MS = 1_500;
/** One case, and a suite's set-up or tear-down (a recorder, a browser and clips made for it). */
export const TEST_MS = 300_000;
export const HOOK_MS = 300_000;
/** A case that walks a long story of real work: several clips, an upload through to the cloud. */
export const STORY_MS = 900_000;
