// Page bundle build. Every file lands in /assets/ as {module}-{hash8}.{ext}
// (the names the native asset table serves); the two pages stay at the root.
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { basename, resolve } from 'node:path';

const here = fileURLToPath(new URL('.', import.meta.url));
const src = resolve(here, 'src');
const cairo = resolve(here, 'node_modules/@fontsource-variable/cairo');

// Chunk groups: module name -> the source files it holds.
const chunkOf = (id: string): string | null => {
  const path = id.replaceAll('\\', '/');
  if (/node_modules\/(preact|@preact)\//.test(path)) return 'preact';
  if (path.includes('/src/lib/native/core')) return 'core';
  if (path.includes('/src/lib/native/event')) return 'event';
  if (path.endsWith('/src/lib/types.ts')) return 'types';
  if (path.includes('/src/mock/')) return 'mock';
  if (path.endsWith('/src/sheets/free_now.tsx')) return 'FreeNowDialog';
  if (path.endsWith('/src/sheets/project_sheet.tsx')) return 'ProjectSheet';
  if (path.endsWith('/src/sheets/scan_history.tsx')) return 'ScanHistorySheet';
  if (path.includes('/src/store/')) return 'ghost';
  if (path.includes('/src/lib/') || path.includes('/src/styles/')) return 'app';
  return null;
};

// Font files keep the names of their character ranges.
const fontNames: Record<string, string> = {
  'cairo-latin-wght-normal': 'Cairo-Latin',
  'cairo-latin-ext-wght-normal': 'Cairo-LatinExt',
  'cairo-arabic-wght-normal': 'Cairo-Arabic',
};

// The typeface's licence travels inside the bundle with the fonts.
const fontLicence = (): Plugin => ({
  name: 'kestu-font-licence',
  generateBundle() {
    this.emitFile({ type: 'asset', name: 'Cairo-OFL.txt', source: readFileSync(resolve(cairo, 'LICENSE')) });
  },
});

// A rule marked "@system-twin (media) selector" also applies under that
// media query to that selector: the dark tokens and the reduced-motion tokens
// are written once and serve both the forced setting and the system's wish.
export function systemTwins(css: string): string {
  const marked = /\/\* @system-twin (\([^)]*\)) ([^*]+?) \*\/\s*[^{]+\{([^}]*)\}/g;
  const twins = [...css.matchAll(marked)].map(([, media, selector, body]) => `@media ${media} {\n  ${selector} {${body}}\n}`);
  return twins.length === 0 ? css : `${css}\n${twins.join('\n')}\n`;
}

const themeTwins = (): Plugin => ({
  name: 'kestu-system-twins',
  enforce: 'pre',
  transform(code, id) {
    return id.endsWith('.css') ? { code: systemTwins(code), map: null } : null;
  },
});

// Both pages preload the Latin font file right after their title, so the
// intro's word mark is set in Cairo from its first frame.
const fontPreload = (): Plugin => ({
  name: 'kestu-font-preload',
  transformIndexHtml: {
    order: 'post',
    handler(html, context) {
      const latin = Object.keys(context.bundle ?? {}).find((file) => /^assets\/Cairo-Latin-[0-9a-f]{8}\.woff2$/.test(file));
      if (latin === undefined) return html;
      const link = `<link rel="preload" href="/${latin}" as="font" type="font/woff2" crossorigin />`;
      return html.replace('</title>', `</title>\n    ${link}`);
    },
  },
});

export default defineConfig({
  root: src,
  base: '/',
  publicDir: false,
  resolve: { alias: { '@cairo': resolve(cairo, 'files') } },
  plugins: [themeTwins(), fontLicence(), fontPreload()],
  build: {
    outDir: process.env.KESTU_DIST ?? resolve(here, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    sourcemap: false,
    rolldownOptions: {
      input: { index: resolve(src, 'index.html'), panel: resolve(src, 'panel.html') },
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: (asset) => {
          const name = (asset.names?.[0] ?? asset.name ?? 'asset').replace(/\.[^.]*$/, '');
          const module = fontNames[basename(name)] ?? basename(name);
          return `assets/${module}-[hash:8][extname]`;
        },
        codeSplitting: {
          groups: ['preact', 'app', 'types', 'ghost', 'core', 'event', 'mock', 'FreeNowDialog', 'ProjectSheet', 'ScanHistorySheet'].map((name, index, all) => ({
            name,
            test: (id: string) => chunkOf(id) === name,
            priority: all.length - index,
          })),
        },
      },
    },
  },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: {
    root: here,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'happy-dom',
    env: { TZ: 'UTC' },
    // No verdict depends on the machine's speed. The slowest test takes under
    // half a second alone; `make test` runs this suite beside seven sanitized
    // test programs, with a Vitest worker on every core, which has made a test
    // seventeen times slower than alone (6 s). A test or hook still running
    // after a minute is stuck, not slow. Waits inside tests: src/testing/waits.ts.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
