import { defineConfig } from "vitest/config";
import { HOOK_MS, POLL_EVERY_MS, POLL_MS, TEST_MS } from "./tests/e2e/support/waits";

// The client against a real simulated recorder, and the built interface in headless Chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    // The waits of a shared, busy machine: tests/e2e/support/waits.ts.
    testTimeout: TEST_MS,
    hookTimeout: HOOK_MS,
    // Files run three at a time: each starts its own recorders (port 0, a data folder of its own),
    // stand-ins and private desktops, and mostly waits on them, so one file at a time left most of
    // the machine idle and made this the longest phase of the test run. Cases inside a file still
    // run in order.
    fileParallelism: true,
    maxWorkers: 3,
    expect: { poll: { timeout: POLL_MS, interval: POLL_EVERY_MS } },
  },
});
