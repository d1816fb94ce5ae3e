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
    fileParallelism: false,
    expect: { poll: { timeout: POLL_MS, interval: POLL_EVERY_MS } },
  },
});
