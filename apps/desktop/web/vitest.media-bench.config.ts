import { defineConfig } from "vitest/config";

// The player's media benchmarks in headless Chromium on a real capture; never part of a test run.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/bench/**/*.media.ts"],
    testTimeout: 300_000,
    hookTimeout: 300_000,
    expect: { poll: { timeout: 60_000, interval: 200 } },
  },
});
