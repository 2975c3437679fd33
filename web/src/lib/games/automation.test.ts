import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  gamesClock,
  installAutomationSeed,
  noteDraws,
  resetDraws,
  type AutomationWindow,
} from './automation';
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
    expect(win.velmoraGamesHoldCountdown).toBeUndefined();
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

  describe('the held countdown', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('skips repeating ticks while held and runs one-off timers as usual, until removed', () => {
      vi.useFakeTimers();
      const win: AutomationWindow = { navigator: { webdriver: true } };
      const remove = installAutomationSeed(win);
      const ticks: number[] = [];
      let paused = 0;
      const stop = gamesClock.every(1000, () => ticks.push(Date.now()));
      vi.advanceTimersByTime(1000);
      expect(ticks).toHaveLength(1);

      expect(win.velmoraGamesHoldCountdown?.(true)).toBe(true);
      gamesClock.after(1600, () => (paused += 1));
      vi.advanceTimersByTime(3000);
      expect([ticks.length, paused]).toEqual([1, 1]);

      expect(win.velmoraGamesHoldCountdown?.(false)).toBe(true);
      vi.advanceTimersByTime(1000);
      expect(ticks).toHaveLength(2);

      win.velmoraGamesHoldCountdown?.(true);
      remove();
      vi.advanceTimersByTime(1000);
      expect(ticks).toHaveLength(3);
      expect(win.velmoraGamesHoldCountdown).toBeUndefined();
      stop();
    });

    it('takes only a boolean', () => {
      const win: AutomationWindow = { navigator: { webdriver: true } };
      const remove = installAutomationSeed(win);
      const hold = win.velmoraGamesHoldCountdown as unknown as (value: unknown) => boolean;
      expect([hold(1), hold('true'), hold(undefined)]).toEqual([false, false, false]);
      remove();
    });
  });
});
