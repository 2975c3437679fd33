// The import graph of src/ must follow the page's layers: each module may reach only the modules
// below it, plus the few sideways edges listed here. A folder under lib/ is one module; a file
// directly in lib/ is a module of its own, and lib/chat_controller.ts shares one with lib/chat_controller/.
import { describe, expect, it } from 'vitest';

// Bottom first. Modules on one line are peers: they may not import each other unless the pair is
// listed in `sideways`.
const layers: string[][] = [
  // What the back end generates: its types, settings defaults, provider table, failure texts.
  ['generated'],
  // Records, plain helpers and the bridge to the shell: they import nothing of the page else.
  ['types', 'ids', 'templates', 'providers', 'clock', 'bridge', 'storage', 'router', 'page_switch'],
  ['manual_clock', 'events', 'speech_keys', 'stores'],
  ['commands'],
  ['autosave', 'stored_settings', 'sign_in'],
  ['updater'],
  // Widgets and focus helpers every page uses.
  ['components'],
  ['chat', 'games', 'learn', 'profile', 'settings'],
  // The chat page's controller.
  ['chat_controller'],
  ['routes'],
  ['App'],
  ['main'],
];

const sideways = new Set([
  'settings>chat', // the wizard words a failed check as the chat does
]);

function layerOf(module: string): number {
  return layers.findIndex((line) => line.includes(module));
}

function allowed(from: string, to: string): boolean {
  return from === to || layerOf(to) < layerOf(from) || sideways.has(`${from}>${to}`);
}

// A path under src/, without the leading "src/".
function moduleOf(path: string): string {
  const parts = path.split('/');
  const stem = (name: string) => name.replace(/\.svelte\.ts$|\.ts$|\.svelte$/, '');
  if (parts[0] === 'lib') return parts.length > 2 ? parts[1] : stem(parts[1]);
  return parts.length > 1 ? parts[0] : stem(parts[0]);
}

// Static, type-only, re-exporting, dynamic and side-effect imports of the page's own files.
const importPattern =
  /(?:^|[\s;}])(?:import|export)\s[^'";]*?\sfrom\s*['"](\.[^'"]+)['"]|\bimport\s*\(\s*['"](\.[^'"]+)['"]\s*\)|\bimport\s+['"](\.[^'"]+)['"]/g;

function importsOf(text: string): string[] {
  return [...text.matchAll(importPattern)].map((m) => m[1] ?? m[2] ?? m[3]);
}

function resolve(from: string, target: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const piece of target.split('/')) {
    if (piece === '..') parts.pop();
    else if (piece !== '.') parts.push(piece);
  }
  return parts.join('/');
}

interface Import {
  file: string;
  line: number;
  from: string;
  to: string;
  target: string;
}

const sources = import.meta.glob(['../src/**/*.ts', '../src/**/*.svelte', '!../src/**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

function pageImports(): Import[] {
  const out: Import[] = [];
  for (const [key, text] of Object.entries(sources)) {
    const file = key.replace(/^\.\.\/src\//, '');
    text.split('\n').forEach((line, i) => {
      for (const target of importsOf(line)) {
        if (target.endsWith('.css')) continue;
        out.push({ file, line: i + 1, from: moduleOf(file), to: moduleOf(resolve(file, target)), target });
      }
    });
  }
  return out;
}

describe('the import reader', () => {
  it.each([
    ["import { a, b } from './x';", ['./x']],
    ["import type { A } from '../types';", ['../types']],
    ["  import Chat from '../lib/chat/ChatPage.svelte';", ['../lib/chat/ChatPage.svelte']],
    ["export { autosaveDelayMs } from './autosave';", ['./autosave']],
    ["export * from './parts';", ['./parts']],
    ["const panel = $derived(open ? import('../lib/settings/SettingsPanel.svelte') : null);", ['../lib/settings/SettingsPanel.svelte']],
    ["{#await import('../lib/settings/SetupWizard.svelte') then wizard}", ['../lib/settings/SetupWizard.svelte']],
    ["import './app.css';", ['./app.css']],
    ["import { get } from 'svelte/store';", []],
    ["// the chat imports nothing from './chat_controller'", []],
  ])('reads %s', (line, expected) => {
    expect(importsOf(line)).toEqual(expected);
  });

  it.each([
    ['lib/chat/ChatPage.svelte', 'chat'],
    ['lib/games/word_duel/logic.ts', 'games'],
    ['lib/chat_controller.ts', 'chat_controller'],
    ['lib/chat_controller/turns.svelte.ts', 'chat_controller'],
    ['lib/commands', 'commands'],
    ['lib/clock.ts', 'clock'],
    ['routes/Root.svelte', 'routes'],
    ['generated/command-args', 'generated'],
    ['App.svelte', 'App'],
    ['main.ts', 'main'],
  ])('places %s in %s', (path, module) => {
    expect(moduleOf(path)).toBe(module);
  });
});

describe('the page layers', () => {
  const imports = pageImports();

  it('read the page', () => {
    expect(Object.keys(sources)).toContain('../src/lib/chat_controller.ts');
    expect(imports.some((i) => i.file === 'routes/Root.svelte' && i.to === 'chat_controller')).toBe(true);
  });

  it('place every module of src/', () => {
    const unplaced = new Set(Object.keys(sources).map((key) => moduleOf(key.replace(/^\.\.\/src\//, ''))));
    for (const m of [...unplaced]) if (layerOf(m) >= 0) unplaced.delete(m);
    expect([...unplaced]).toEqual([]);
  });

  // One state model: runes classes, no store beside them for a reader to bridge.
  it('hold their state in runes, not in svelte/store', () => {
    const stores = Object.entries(sources)
      .filter(([, text]) => /from\s*['"]svelte\/store['"]/.test(text))
      .map(([key]) => key.replace(/^\.\.\/src\//, ''));
    expect(stores).toEqual([]);
  });

  it('hold no import that runs up or sideways', () => {
    const wrong = imports
      .filter((i) => layerOf(i.to) < 0 || !allowed(i.from, i.to))
      .map((i) => `${i.file}:${i.line}: ${i.from} may not import '${i.target}' (${i.to})`);
    expect(wrong).toEqual([]);
  });

  it('hold no module cycle', () => {
    const edges = new Map<string, Set<string>>();
    for (const i of imports) {
      if (i.from === i.to) continue;
      if (!edges.has(i.from)) edges.set(i.from, new Set());
      edges.get(i.from)!.add(i.to);
    }
    // Depth-first with colours; a grey module reached again closes a cycle.
    const colour = new Map<string, 'grey' | 'black'>();
    const path: string[] = [];
    let cycle = '';
    const visit = (node: string) => {
      if (cycle) return;
      colour.set(node, 'grey');
      path.push(node);
      for (const next of edges.get(node) ?? []) {
        if (colour.get(next) === 'grey') {
          cycle = [...path.slice(path.indexOf(next)), next].join(' -> ');
          return;
        }
        if (!colour.has(next)) visit(next);
        if (cycle) return;
      }
      path.pop();
      colour.set(node, 'black');
    };
    for (const node of edges.keys()) if (!colour.has(node)) visit(node);
    expect(cycle).toBe('');
  });
});
