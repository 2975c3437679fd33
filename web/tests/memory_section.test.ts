import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  clearAll,
  deleteItem,
  loadMemory,
  memoryState,
  percent,
  relativeTime,
  resetMemoryState,
  retentionLabel,
  search,
  shortText,
} from '../src/lib/settings/memory.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge } from './fake_bridge';

describe('memory figures and texts', () => {
  it.each([
    [0.876, 88],
    [1.3, 100],
    [-0.2, 0],
    [0.5, 50],
  ])('percent of %d is %d', (x, expected) => expect(percent(x)).toBe(expected));

  const now = Date.parse('2026-03-02T12:00:00Z');
  const ago = (minutes: number) => new Date(now - minutes * 60000).toISOString();
  it.each([
    [null, 'Never'],
    [ago(0.5), 'Just now'],
    [ago(-5), 'Just now'],
    [ago(59), '59 min ago'],
    [ago(60), '1 hr ago'],
    [ago(90), '1 hr ago'],
    [ago(150), '2 hrs ago'],
    [ago(25 * 60), '1 day ago'],
    [ago(48 * 60), '2 days ago'],
  ])('last updated %s reads %s', (iso, expected) => expect(relativeTime(iso, now)).toBe(expected));

  it.each([
    ['a'.repeat(61), 'a'.repeat(60) + '...'],
    ['b'.repeat(60), 'b'.repeat(60)],
    ['  city:\n\n Lisbon  ', 'city: Lisbon'],
  ])('short text of %j', (text, expected) => expect(shortText(text)).toBe(expected));

  it.each([
    [30, '30 days'],
    [45, '90 days'],
    [365, '1 year'],
    [400, 'Forever'],
    [3650, 'Forever'],
  ])('a retention of %d days shows %s', (days, label) => expect(retentionLabel(days)).toBe(label));
});

const browser = (episodes: string[]) => ({
  episodes: episodes.map((id) => ({ id, content: `episode ${id}`, createdAt: '2026-01-01T00:00:00Z' })),
  semanticFacts: [],
  preferences: [],
  relationshipEvents: [],
  relationshipState: { trustLevel: 0.5, warmthLevel: 0.5, attachmentLevel: 0.5, totalConversations: 1 },
  stats: { episodeCount: episodes.length, semanticFactCount: 0, preferenceCount: 0, relationshipEventCount: 0, lastUpdated: null },
});

describe('memory actions', () => {
  let fake: FakeBridge;
  let stored: string[];

  beforeEach(() => {
    resetMemoryState();
    stored = ['e1', 'e2'];
    fake = installFakeBridge({
      get_memory_browser: () => browser(stored),
      search_memories: (a) => stored.filter((id) => `episode ${id}`.includes(String(a.query))).map((id) => ({ id, content: `episode ${id}`, createdAt: '' })),
      delete_memory: (a) => void (stored = stored.filter((id) => id !== a.id)),
      clear_memories: () => void (stored = []),
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('a blank search shows the tabs and calls nothing', async () => {
    await search('   ');
    expect(fake.callsOf('search_memories')).toEqual([]);
    const { results } = memoryState.current;
    expect(results).toEqual([]);
  });

  it('deleting while a search shows refreshes both the browser and the results', async () => {
    await loadMemory();
    await search(' e2 ');
    expect(fake.callsOf('search_memories')).toEqual([{ query: 'e2' }]);
    await deleteItem('episode', 'e2');
    expect(fake.callsOf('delete_memory')).toEqual([{ table: 'episode', id: 'e2' }]);
    const state = memoryState.current;
    const data: unknown = state.data;
    expect((data as ReturnType<typeof browser>).episodes.map((e) => e.id)).toEqual(['e1']);
    expect(state.results).toEqual([]);
    expect(state.deletingId).toBe('');
  });

  it('only the latest search text shows its results, whatever order the answers come in', async () => {
    const answers: ((rows: unknown) => void)[] = [];
    fake.handlers.set('search_memories', () => new Promise((resolve) => answers.push(resolve)));
    const first = search('ep');
    const second = search('episode e1');
    answers[1]([{ id: 'e1', content: 'episode e1', createdAt: '' }]);
    answers[0]([{ id: 'old', content: 'stale', createdAt: '' }]);
    await Promise.all([first, second]);
    await settle();
    const { results } = memoryState.current;
    expect(results).toEqual([{ id: 'e1', content: 'episode e1', createdAt: '' }]);
  });

  it.each([
    ['cancelled', false, [], ['e1', 'e2']],
    ['confirmed', true, [{}], []],
  ])('clearing all memories %s', async (_what, answer, calls, left) => {
    await clearAll(() => answer);
    expect(fake.callsOf('clear_memories')).toEqual(calls);
    expect(stored).toEqual(left);
  });

  it('a failed load keeps the data shown before', async () => {
    await loadMemory();
    fake.handlers.set('get_memory_browser', () => new Rejection('locked'));
    await loadMemory();
    const data: unknown = memoryState.current.data;
    expect((data as ReturnType<typeof browser>).stats.episodeCount).toBe(2);
  });
});
