import { afterEach, describe, expect, it } from 'vitest';

import { installAutomationSeed, noteDraws, resetDraws, type AutomationWindow } from './automation';
import { gameRandom, resetRandomSource, seededRandom } from './random';

describe('automation seed', () => {
  afterEach(resetRandomSource);

  it.each<[string, AutomationWindow]>([
    ['no navigator', {}],
    ['a person at the window', { navigator: { webdriver: false } }],
    ['an unset flag', { navigator: {} }],
  ])('offers no hook with %s', (_name, win) => {
    installAutomationSeed(win);
    expect(win.velmoraGamesSeed).toBeUndefined();
    expect(win.velmoraGamesDraws).toBeUndefined();
  });

  it('seeds the shared source when the window runs for automation, until removed', () => {
    const win: AutomationWindow = { navigator: { webdriver: true } };
    const remove = installAutomationSeed(win);
    expect(win.velmoraGamesSeed?.(1.5)).toBe(false);
    expect(win.velmoraGamesSeed?.(42)).toBe(true);
    const expected = seededRandom(42);
    expect([gameRandom(), gameRandom()]).toEqual([expected(), expected()]);
    remove();
    expect(win.velmoraGamesSeed).toBeUndefined();
  });

  it('reports the latest draw of each game as plain data, until removed', () => {
    resetDraws();
    const win: AutomationWindow = { navigator: { webdriver: true } };
    const remove = installAutomationSeed(win);
    expect(win.velmoraGamesDraws?.()).toEqual({});
    noteDraws({ word: 'crane' });
    noteDraws({ deal: [{ text: 'Paris', matchKey: 'pair-0' }] });
    noteDraws({ word: 'pilot' });
    const seen = win.velmoraGamesDraws?.();
    expect(seen).toEqual({ word: 'pilot', deal: [{ text: 'Paris', matchKey: 'pair-0' }] });
    noteDraws({ deal: [] });
    expect(seen?.deal).toHaveLength(1);
    remove();
    expect(win.velmoraGamesDraws).toBeUndefined();
  });
});
