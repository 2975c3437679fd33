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

// The popover loads the picker once, then reads the recent list, and only then shows.
export class EmojiPopover {
  recent: string[] = [];
  pickerReady = false;
  ready = false;

  constructor(private readonly storage: EmojiStorage) {}

  // A picker that does not load leaves the recent strip alone.
  async prepare(loadPicker: () => Promise<unknown>): Promise<void> {
    this.pickerReady = await loadPicker().then(
      () => true,
      () => false,
    );
    this.recent = readRecentEmojis(this.storage);
    this.ready = true;
  }

  choose(
    emoji: string,
    text: string,
    selectionStart: number | null,
    selectionEnd: number | null,
  ): { text: string; caret: number } {
    this.recent = rememberEmoji(this.storage, emoji);
    return insertAtCaret(text, emoji, selectionStart, selectionEnd);
  }
}

// One load for the page's life, whichever popover asks first.
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => (pending ??= load());
}
