// Page Up and Page Down typed in the composer page through the history above it, as they would
// with the history focused; a text of one or two lines has nothing of its own to page through.

export interface PageKey {
  key: string;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
}

// The distance to scroll the history for a key, or 0 when the key is not for it.
export function historyPageScroll(event: PageKey, viewHeight: number): number {
  if (event.isComposing || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return 0;
  const page = Math.max(40, Math.round(viewHeight * 0.85));
  if (event.key === 'PageUp') return -page;
  if (event.key === 'PageDown') return page;
  return 0;
}
