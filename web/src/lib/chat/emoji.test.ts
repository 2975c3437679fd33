import { describe, expect, it } from 'vitest';

import {
  EmojiPopover,
  insertAtCaret,
  loadOnce,
  parseRecentEmojis,
  readRecentEmojis,
  recentEmojiKey,
  rememberEmoji,
} from './emoji';

function storage(stored?: string) {
  const items = new Map<string, string>(stored === undefined ? [] : [[recentEmojiKey, stored]]);
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe('the recent emoji', () => {
  it.each([
    ['no entry', null, []],
    ['a list', '["🔥","👋"]', ['🔥', '👋']],
    ['text that does not parse', '[🔥', []],
    ['not a list', '{"a":1}', []],
    ['non-texts are skipped', '["🔥",3,null,"👋"]', ['🔥', '👋']],
  ])('%s', (_name, stored, list) => {
    expect(parseRecentEmojis(stored)).toEqual(list);
  });

  it('choosing the same emoji twice keeps one copy at the front', () => {
    const s = storage('["👋","🔥"]');
    rememberEmoji(s, '🔥');
    rememberEmoji(s, '🔥');
    expect(s.items.get(recentEmojiKey)).toBe('["🔥","👋"]');
  });

  it('a ninth distinct emoji pushes the oldest out', () => {
    const s = storage();
    const chosen = ['1️⃣', '2️⃣', '3️⃣', '4️⃣', '5️⃣', '6️⃣', '7️⃣', '8️⃣', '9️⃣'];
    for (const emoji of chosen) rememberEmoji(s, emoji);
    expect(readRecentEmojis(s)).toEqual([...chosen].reverse().slice(0, 8));
  });

  it('a stored list that does not parse is replaced by the new choice', () => {
    const s = storage('not json');
    expect(rememberEmoji(s, '✨')).toEqual(['✨']);
  });
});

describe('inserting at the caret', () => {
  it.each([
    ['at the caret', 'hello world', 5, 5, { text: 'hello😀 world', caret: 7 }],
    ['replacing the selection', 'hello world', 6, 11, { text: 'hello 😀', caret: 8 }],
    ['no caret appends', 'hi', null, null, { text: 'hi😀', caret: 4 }],
    ['into empty text', '', 0, 0, { text: '😀', caret: 2 }],
  ])('%s', (_name, text, start, end, result) => {
    expect(insertAtCaret(text, '😀', start, end)).toEqual(result);
  });
});

describe('the emoji popover', () => {
  it('reads the recent list only after the picker has loaded', async () => {
    const s = storage('["🔥"]');
    const popover = new EmojiPopover(s);
    let loaded: () => void = () => {};
    const preparing = popover.prepare(() => new Promise<void>((resolve) => (loaded = resolve)));
    s.setItem(recentEmojiKey, '["👋"]');
    expect(popover.ready).toBe(false);
    loaded();
    await preparing;
    expect([popover.ready, popover.pickerReady, popover.recent]).toEqual([true, true, ['👋']]);
  });

  it('a picker that fails to load leaves the recent strip', async () => {
    const popover = new EmojiPopover(storage('["🔥"]'));
    await popover.prepare(() => Promise.reject(new Error('offline')));
    expect([popover.ready, popover.pickerReady, popover.recent]).toEqual([true, false, ['🔥']]);
  });

  it('a choice goes to the front of the strip and into the text at the caret', () => {
    const s = storage('["🔥","👋"]');
    const popover = new EmojiPopover(s);
    expect(popover.choose('👋', 'hi !', 3, 3)).toEqual({ text: 'hi 👋!', caret: 5 });
    expect([popover.recent, s.items.get(recentEmojiKey)]).toEqual([['👋', '🔥'], '["👋","🔥"]']);
  });

  it('the picker is loaded once for every popover', async () => {
    let loads = 0;
    const load = loadOnce(async () => ++loads);
    expect(await Promise.all([load(), load()])).toEqual([1, 1]);
    expect(await load()).toBe(1);
  });
});
