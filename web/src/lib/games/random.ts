// One random source for the four games. The window uses the default pseudo-random source;
// tests pass a seeded one, and an automated run in the real window seeds the shared source.

// A draw in [0, 1), as Math.random gives.
export type RandomSource = () => number;

let shared: RandomSource = Math.random;

// The source the games draw from unless a test passes its own; it follows the current seed.
export const gameRandom: RandomSource = () => shared();

// Mulberry32: small, fast and repeatable, which is all a seeded game needs.
export function seededRandom(seed: number): RandomSource {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Called by the page only when the window runs for automation, so that a driven game is
// repeatable; a seed never comes from local storage.
export function setSeedForAutomation(seed: number): void {
  shared = seededRandom(seed);
}

export function resetRandomSource(): void {
  shared = Math.random;
}

// A whole number in [0, count).
export function randomIndex(count: number, random: RandomSource): number {
  return Math.floor(random() * count);
}

// Fisher–Yates over a copy: each place from the end takes one of the places not yet fixed.
export function shuffled<T>(items: readonly T[], random: RandomSource): T[] {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = randomIndex(i + 1, random);
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}
