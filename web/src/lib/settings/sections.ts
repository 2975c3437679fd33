// What the chain sections share: primary marking and moving.

export function isPrimaryAt<E extends { enabled: boolean }>(chain: E[], i: number): boolean {
  if (i === 0) return true;
  return chain[i].enabled === true && !chain.slice(0, i).some((e) => e.enabled === true);
}

export function movedIds<E extends { id: string }>(chain: E[], id: string, step: -1 | 1): string[] | null {
  const i = chain.findIndex((e) => e.id === id);
  const j = i + step;
  if (i < 0 || j < 0 || j >= chain.length) return null;
  const ids = chain.map((e) => e.id);
  [ids[i], ids[j]] = [ids[j], ids[i]];
  return ids;
}

export function primaryOf<E extends { enabled: boolean }>(chain: E[]): E | undefined {
  return chain.find((e) => e.enabled === true);
}
