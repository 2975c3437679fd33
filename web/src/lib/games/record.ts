// The local record of games started and finished, kept in the webview's local storage.
import { gameCatalogue } from './content/catalogue';

export const gamesRecordKey = 'velmora.games.state';
export const recentSessionLimit = 12;

// A stored entry replaces the default one whole, so either count may be missing.
export interface GameStats {
  played?: number;
  completed?: number;
  [field: string]: unknown;
}

export interface SessionRecord {
  id: string;
  gameId: string;
  title: string;
  summary: string;
  opener: string;
  completedAt: string;
  memory: { summary: string };
}

export interface GamesRecord {
  lastPlayedGame: string | null;
  recentSessions: SessionRecord[];
  stats: Record<string, GameStats>;
}

// The part of local storage the record needs; null where the webview offers none.
export interface RecordStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function defaultGamesRecord(): GamesRecord {
  const stats: Record<string, GameStats> = {};
  for (const game of gameCatalogue) stats[game.id] = { played: 0, completed: 0 };
  return { lastPlayedGame: null, recentSessions: [], stats };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Anything that is not a stored record, including text that does not parse, reads as the default.
export function parseGamesRecord(text: string | null): GamesRecord {
  const record = defaultGamesRecord();
  if (text === null) return record;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return record;
  }
  if (!isObject(stored)) return record;
  const last = stored.lastPlayedGame;
  if (typeof last === 'string') record.lastPlayedGame = last;
  if (Array.isArray(stored.recentSessions)) {
    record.recentSessions = stored.recentSessions as SessionRecord[];
  }
  if (isObject(stored.stats)) {
    for (const [id, entry] of Object.entries(stored.stats)) {
      if (isObject(entry)) record.stats[id] = entry as GameStats;
    }
  }
  return record;
}

export function markStarted(record: GamesRecord, gameId: string): GamesRecord {
  const entry = record.stats[gameId] ?? {};
  return {
    ...record,
    lastPlayedGame: gameId,
    stats: { ...record.stats, [gameId]: { ...entry, played: count(entry.played) + 1 } },
  };
}

export function recordSession(record: GamesRecord, session: SessionRecord): GamesRecord {
  const entry = record.stats[session.gameId] ?? {};
  return {
    lastPlayedGame: session.gameId,
    recentSessions: [session, ...record.recentSessions].slice(0, recentSessionLimit),
    stats: {
      ...record.stats,
      [session.gameId]: { ...entry, completed: count(entry.completed) + 1 },
    },
  };
}

function count(value: unknown): number {
  return typeof value === 'number' ? value : 0;
}

export interface SessionSource {
  newId: () => string;
  now: () => Date;
}

const browserSessionSource: SessionSource = {
  newId: () => crypto.randomUUID(),
  now: () => new Date(),
};

export function newSessionRecord(
  gameId: string,
  summary: string,
  closingLine: string,
  source: SessionSource = browserSessionSource,
): SessionRecord {
  const title = gameCatalogue.find((game) => game.id === gameId)?.title ?? '';
  return {
    id: source.newId(),
    gameId,
    title,
    summary,
    opener: closingLine,
    completedAt: source.now().toISOString(),
    memory: { summary: closingLine },
  };
}

// Local storage, or null where the webview refuses it (reading the property itself can throw).
export function browserStorage(): RecordStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Holds the record for the page; every change writes the whole record back at once.
export class GamesRecordStore {
  private current: GamesRecord = defaultGamesRecord();
  private readonly storage: RecordStorage | null;

  constructor(storage: RecordStorage | null = browserStorage()) {
    this.storage = storage;
  }

  get record(): GamesRecord {
    return this.current;
  }

  hydrate(): GamesRecord {
    this.current = parseGamesRecord(this.read());
    return this.current;
  }

  markStarted(gameId: string): GamesRecord {
    return this.write(markStarted(this.current, gameId));
  }

  recordSession(session: SessionRecord): GamesRecord {
    return this.write(recordSession(this.current, session));
  }

  private read(): string | null {
    return this.storage ? this.storage.getItem(gamesRecordKey) : null;
  }

  private write(record: GamesRecord): GamesRecord {
    this.current = record;
    this.storage?.setItem(gamesRecordKey, JSON.stringify(record));
    return record;
  }
}
