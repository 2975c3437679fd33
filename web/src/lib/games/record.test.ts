import { describe, expect, it } from 'vitest';

import {
  GamesRecordStore,
  defaultGamesRecord,
  gamesRecordKey,
  newSessionRecord,
  type RecordStorage,
} from './record';

class MemoryStorage implements RecordStorage {
  readonly items = new Map<string, string>();
  writes = 0;

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.writes++;
    this.items.set(key, value);
  }
}

function storageHolding(text: string): MemoryStorage {
  const storage = new MemoryStorage();
  storage.items.set(gamesRecordKey, text);
  return storage;
}

let sessionCount = 0;
function session(gameId: string) {
  sessionCount++;
  return newSessionRecord(gameId, `summary ${sessionCount}`, `line ${sessionCount}`, {
    newId: () => `id-${sessionCount}`,
    now: () => new Date(Date.UTC(2025, 0, 31, 18, 4, 5, 123)),
  });
}

describe('reading the local games record', () => {
  it.each([
    ['nothing stored', null],
    ['text that does not parse', '{"lastPlayedGame": "word-duel",'],
    ['JSON null', 'null'],
    ['a JSON array', '[1, 2]'],
    ['a JSON string', '"word-duel"'],
  ])('gives the default record for %s', (_name, text) => {
    const storage = text === null ? new MemoryStorage() : storageHolding(text);
    expect(new GamesRecordStore(storage).hydrate()).toEqual(defaultGamesRecord());
  });

  it('gives the default record without local storage and still counts in memory', () => {
    const store = new GamesRecordStore(null);
    expect(store.hydrate()).toEqual(defaultGamesRecord());
    expect(store.markStarted('word-duel').stats['word-duel']).toEqual({ played: 1, completed: 0 });
  });

  it('zeroes all four games by default', () => {
    expect(defaultGamesRecord()).toEqual({
      lastPlayedGame: null,
      recentSessions: [],
      stats: {
        'word-duel': { played: 0, completed: 0 },
        'brain-sprint': { played: 0, completed: 0 },
        'story-forge': { played: 0, completed: 0 },
        'memory-match': { played: 0, completed: 0 },
      },
    });
  });

  it('lays a stored entry over the default whole and keeps the zeroed rest', () => {
    const storage = storageHolding('{"stats":{"word-duel":{"played":3}}}');
    const store = new GamesRecordStore(storage);
    const record = store.hydrate();
    expect(record.lastPlayedGame).toBeNull();
    expect(record.recentSessions).toEqual([]);
    expect(record.stats['word-duel']).toEqual({ played: 3 });
    expect(record.stats['memory-match']).toEqual({ played: 0, completed: 0 });

    store.recordSession(session('word-duel'));
    const stored = JSON.parse(storage.getItem(gamesRecordKey)!);
    expect(stored.stats['word-duel']).toEqual({ played: 3, completed: 1 });
    expect(stored.stats['brain-sprint']).toEqual({ played: 0, completed: 0 });
  });

  it('reads back what it wrote', () => {
    const storage = new MemoryStorage();
    const store = new GamesRecordStore(storage);
    store.hydrate();
    store.markStarted('story-forge');
    store.recordSession(session('story-forge'));
    expect(new GamesRecordStore(storage).hydrate()).toEqual(store.record);
  });
});

describe('changing the local games record', () => {
  it('counts a start and keeps the entry’s other fields', () => {
    const storage = storageHolding('{"stats":{"memory-match":{"completed":2,"note":"x"}}}');
    const store = new GamesRecordStore(storage);
    store.hydrate();
    const record = store.markStarted('memory-match');
    expect(record.lastPlayedGame).toBe('memory-match');
    expect(record.stats['memory-match']).toEqual({ played: 1, completed: 2, note: 'x' });
    expect(JSON.parse(storage.getItem(gamesRecordKey)!)).toEqual(record);
  });

  it('counts one start and three completions for a game replayed in place', () => {
    const store = new GamesRecordStore(new MemoryStorage());
    store.hydrate();
    store.markStarted('word-duel');
    for (let i = 0; i < 3; i++) store.recordSession(session('word-duel'));
    expect(store.record.stats['word-duel']).toEqual({ played: 1, completed: 3 });
  });

  it('keeps the twelve newest sessions, newest first', () => {
    const storage = new MemoryStorage();
    const store = new GamesRecordStore(storage);
    store.hydrate();
    const made = Array.from({ length: 13 }, () => session('brain-sprint'));
    for (const s of made) store.recordSession(s);
    const kept = store.record.recentSessions;
    expect(kept).toHaveLength(12);
    expect(kept[0]).toBe(made[12]);
    expect(kept[11]).toBe(made[1]);
    expect(kept).not.toContain(made[0]);
    expect(store.record.stats['brain-sprint'].completed).toBe(13);
    expect(storage.writes).toBe(13);
  });

  it('builds a session record from the catalogue and the closing line', () => {
    expect(
      newSessionRecord('memory-match', '255 pts in 8 moves', 'Well done', {
        newId: () => 'f81d4fae-7dec-11d0-a765-00a0c91e6bf6',
        now: () => new Date(Date.UTC(2025, 0, 31, 18, 4, 5, 123)),
      }),
    ).toEqual({
      id: 'f81d4fae-7dec-11d0-a765-00a0c91e6bf6',
      gameId: 'memory-match',
      title: 'Memory Match',
      summary: '255 pts in 8 moves',
      opener: 'Well done',
      completedAt: '2025-01-31T18:04:05.123Z',
      memory: { summary: 'Well done' },
    });
  });
});
