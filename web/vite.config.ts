import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [svelte()],
  base: '/',
  // Tests run the page's runes as the window does, not as server-rendered snapshots.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds every file; keep the table small and the names stable in shape.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    include: ['tests/**/*.test.ts', 'src/**/*.test.ts'],
    environment: 'node',
    // A guard against a hang, not a speed check: the suite shares the machine with the rest of
    // the test command, and a busy machine can take several seconds over a large case.
    testTimeout: 30_000,
  },
});
