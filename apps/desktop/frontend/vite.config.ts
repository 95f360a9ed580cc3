/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { firstFrameHtml } from './src/router/firstFrameMarkup.ts';

/** Writes the window's first frame (src/router/firstFrameMarkup.ts) before the page's root. */
function firstFrame(): Plugin {
  return {
    name: 'corb-first-frame',
    transformIndexHtml(html) {
      const caption = /<title>([^<]*)<\/title>/.exec(html)?.[1];
      if (!caption) throw new Error('index.html has no title to caption the first frame with');
      return html.replace('<div id="app">', `${firstFrameHtml(caption)}<div id="app">`);
    },
  };
}

// The desktop host serves dist/ from the root of its own scheme, so every asset path is relative.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), firstFrame()],
  // The model registry lives beside the native code (libs/models) and is imported from there.
  server: { fs: { allow: ['.', '../../../libs/models'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 600,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    css: false,
    restoreMocks: true,
    testTimeout: 20_000,
  },
});
