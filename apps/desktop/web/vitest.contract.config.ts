import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The contract suite: the recorder's wire fixtures (the folder HALVANE_WIRE_FIXTURES names) read
// with the web's declarations, client, store and status texts, and the stand-in cloud's answers
// read through the cloud client. Run apart from the unit suite.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "happy-dom",
    include: ["tests/contract/**/*.test.ts"],
    env: { TZ: "Europe/Helsinki" },
  },
});
