/// <reference types="vitest/config" />
import { defineConfig, type HtmlTagDescriptor, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { firstFrameHtml } from './src/router/firstFrameMarkup.ts';

// The page a fresh program opens on (src/router/signInPage.ts loads it lazily).
const SIGN_IN_PAGE = '/src/screens/auth/LoginPage.tsx';

interface BuiltChunk {
  type: 'chunk';
  fileName: string;
  facadeModuleId: string | null;
  isEntry: boolean;
  imports: string[];
  viteMetadata?: { importedCss: Set<string> };
}

/**
 * Names the sign-in page's chunk, its static imports and its style sheets in index.html, so the
 * window fetches them with the entry script rather than one after another once the router runs.
 * The other routes stay lazy: their code is fetched only when they are opened.
 */
function preloadSignInPage(): Plugin {
  return {
    name: 'corb-preload-sign-in-page',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter(
          (o): o is BuiltChunk & typeof o => o.type === 'chunk',
        ) as unknown as BuiltChunk[];
        const byFile = new Map(chunks.map((c) => [c.fileName, c]));
        const page = chunks.find((c) => c.facadeModuleId?.endsWith(SIGN_IN_PAGE));
        if (!page) throw new Error(`no chunk for ${SIGN_IN_PAGE}`);
        // Everything the entry already pulls in statically is preloaded by Vite itself.
        const loaded = new Set<string>();
        const walk = (file: string, into: Set<string>) => {
          if (into.has(file)) return;
          into.add(file);
          for (const f of byFile.get(file)?.imports ?? []) walk(f, into);
        };
        for (const c of chunks) if (c.isEntry) walk(c.fileName, loaded);
        const wanted = new Set<string>();
        walk(page.fileName, wanted);
        const tags: HtmlTagDescriptor[] = [];
        for (const file of wanted) {
          if (loaded.has(file)) continue;
          tags.push({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `./${file}` },
            injectTo: 'head',
          });
          for (const css of byFile.get(file)?.viteMetadata?.importedCss ?? []) {
            tags.push({
              tag: 'link',
              attrs: { rel: 'stylesheet', crossorigin: true, href: `./${css}` },
              injectTo: 'head',
            });
          }
        }
        return tags;
      },
    },
  };
}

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
  plugins: [react(), tailwindcss(), firstFrame(), preloadSignInPage()],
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
