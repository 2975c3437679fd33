import { afterEach, describe, expect, it } from 'vitest';

import {
  gameRandom,
  randomIndex,
  resetRandomSource,
  seededRandom,
  setSeedForAutomation,
  shuffled,
} from './random';

function draws(source: () => number, count: number): number[] {
  return Array.from({ length: count }, () => source());
}

describe('random source', () => {
  afterEach(resetRandomSource);

  it('repeats its draws for one seed and differs for another', () => {
    expect(draws(seededRandom(42), 20)).toEqual(draws(seededRandom(42), 20));
    expect(draws(seededRandom(42), 20)).not.toEqual(draws(seededRandom(43), 20));
  });

  it('draws in [0, 1) and spreads whole numbers over the range', () => {
    const random = seededRandom(7);
    const values = draws(random, 6000);
    expect(Math.min(...values)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...values)).toBeLessThan(1);
    const seen = new Array(6).fill(0);
    for (const value of values) seen[randomIndex(6, () => value)]++;
    for (const n of seen) expect(n).toBeGreaterThan(800);
  });

  it('lets an automated run seed the shared source', () => {
    setSeedForAutomation(99);
    const first = draws(gameRandom, 5);
    setSeedForAutomation(99);
    expect(draws(gameRandom, 5)).toEqual(first);
    expect(first).toEqual(draws(seededRandom(99), 5));
  });

  it('shuffles a copy, keeping every item', () => {
    const items = Object.freeze([1, 2, 3, 4, 5, 6, 7, 8]);
    const result = shuffled(items, seededRandom(1));
    expect([...result].sort()).toEqual([...items]);
    expect(shuffled(items, seededRandom(1))).toEqual(result);
  });

  it('reaches every order of three items equally often', () => {
    const random = seededRandom(3);
    const counts = new Map<string, number>();
    for (let i = 0; i < 6000; i++) {
      const key = shuffled(['a', 'b', 'c'], random).join('');
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    expect(counts.size).toBe(6);
    for (const n of counts.values()) expect(n).toBeGreaterThan(850);
  });
});
