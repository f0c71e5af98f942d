import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { BUILD_TARGET, CSS_FOR_CHROMIUM_102 } from './config/chromium102.ts';
import { PAGES } from './config/pages.ts';

const webDir = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: webDir,
  // Pages are served from the app:// scheme, so every asset path stays relative.
  base: './',
  plugins: [react(), tailwindcss()],
  css: CSS_FOR_CHROMIUM_102,
  // The compose workers' pixel module comes inlined (`?inline`): the pages' schemes refuse fetch().
  assetsInclude: ['**/*.wasm'],
  build: {
    target: BUILD_TARGET,
    cssMinify: 'lightningcss',
    outDir: resolve(webDir, 'dist'),
    emptyOutDir: true,
    rollupOptions: {
      // The exporter is an entry of its own under a fixed name, exports kept, so that the
      // running app can import it (the editor's tests, and the export benchmark).
      preserveEntrySignatures: 'exports-only',
      input: {
        ...Object.fromEntries(Object.keys(PAGES).map((file) => [file, resolve(webDir, `${file}.html`)])),
        exporter: resolve(webDir, 'src/export/export_video.ts'),
      },
      output: {
        entryFileNames: (chunk) => (chunk.name === 'exporter' ? 'assets/exporter.js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  // The exporter's workers are module files of their own (the pages' policy refuses blob: workers).
  worker: { format: 'es' },
  test: {
    include: ['tests/**/*.test.ts'],
    // The browser tests start Chromium; each file gets its own.
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
