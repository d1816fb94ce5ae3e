import { join } from "node:path";
import react from "@vitejs/plugin-react";
import { build } from "vite";

/** Builds a page of parts (an index.html beside its module) into `out`, as the interface is built. */
export async function buildPage(root: string, out: string): Promise<void> {
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    plugins: [react()],
    build: {
      outDir: out,
      emptyOutDir: true,
      chunkSizeWarningLimit: 4096,
      modulePreload: { polyfill: false },
      rollupOptions: { input: { main: join(root, "index.html") }, output: { entryFileNames: "assets/main-[hash].js" } },
    },
  });
}
