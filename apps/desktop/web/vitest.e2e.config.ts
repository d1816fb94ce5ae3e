import { defineConfig } from "vitest/config";

// The client against a real simulated recorder, and the built interface in headless Chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
    // Generous waits: the machine is shared with other builds.
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});
