import { describe, expect, it } from 'vitest';

import {
  insertAtCaret,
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
