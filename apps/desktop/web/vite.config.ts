import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));

// One module script, one stylesheet and the font files, named {name}-{hash8}.{ext} under /assets.
export default defineConfig({
  root: here,
  base: "/",
  plugins: [react()],
  server: { host: "127.0.0.1", port: 5174, strictPort: true },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      input: { main: fileURLToPath(new URL("index.html", import.meta.url)) },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          (asset.names[0] ?? "").endsWith(".css") ? "assets/main-[hash][extname]" : "assets/[name]-[hash][extname]",
        inlineDynamicImports: true,
      },
    },
  },
});
