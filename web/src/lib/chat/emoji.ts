// The composer's recent emoji and the insertion of a chosen emoji at the caret.

export const recentEmojiKey = 'velmora.recentEmojis';
export const recentEmojiLimit = 8;

export interface EmojiStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// A stored list that does not parse, or is no list of texts, reads as empty.
export function parseRecentEmojis(stored: string | null): string[] {
  if (stored === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is string => typeof e === 'string').slice(0, recentEmojiLimit);
}

export function withRecentEmoji(recent: readonly string[], emoji: string): string[] {
  return [emoji, ...recent.filter((e) => e !== emoji)].slice(0, recentEmojiLimit);
}

export function readRecentEmojis(storage: EmojiStorage): string[] {
  return parseRecentEmojis(storage.getItem(recentEmojiKey));
}

export function rememberEmoji(storage: EmojiStorage, emoji: string): string[] {
  const recent = withRecentEmoji(readRecentEmojis(storage), emoji);
  storage.setItem(recentEmojiKey, JSON.stringify(recent));
  return recent;
}

// Replaces the selection, or appends where the text area has no caret; the caret lands after it.
export function insertAtCaret(
  text: string,
  emoji: string,
  selectionStart: number | null,
  selectionEnd: number | null,
): { text: string; caret: number } {
  const start = selectionStart ?? text.length;
  const end = selectionEnd ?? start;
  return { text: text.slice(0, start) + emoji + text.slice(end), caret: start + emoji.length };
}
