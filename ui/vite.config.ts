import { defineConfig } from "vitest/config";

// The shell embeds exactly three files and the page names the script and the style sheet by
// these paths, so the output names are fixed instead of content-hashed.
export const SCRIPT_FILE = "assets/index-CpqOIFgc.js";
export const STYLE_FILE = "assets/index-6xZsUrW5.css";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT_FILE,
        chunkFileNames: SCRIPT_FILE,
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const names = asset.names ?? [];
          if (names.some((n) => n.endsWith(".css"))) return STYLE_FILE;
          throw new Error(`unexpected asset in the build: ${names.join(", ")}`);
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
