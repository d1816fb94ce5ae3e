import { defineConfig } from "vitest/config";

// Benchmarks only; never part of the test run.
export default defineConfig({
  test: {
    environment: "node",
    include: [],
    benchmark: { include: ["tests/bench/**/*.bench.ts"] },
    env: { TZ: "Europe/Helsinki" },
  },
});
