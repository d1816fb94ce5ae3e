import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The pure rules, the store over a scripted client and the components under happy-dom.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "happy-dom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    env: { TZ: "Europe/Helsinki" },
  },
});
