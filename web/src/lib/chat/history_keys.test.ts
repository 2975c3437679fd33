import { describe, expect, it } from 'vitest';

import { historyPageScroll } from './history_keys';

describe('paging the history from the composer', () => {
  it.each([
    [{ key: 'PageUp' }, -510],
    [{ key: 'PageDown' }, 510],
    [{ key: 'PageUp', shiftKey: true }, 0],
    [{ key: 'PageUp', ctrlKey: true }, 0],
    [{ key: 'PageUp', isComposing: true }, 0],
    [{ key: 'ArrowUp' }, 0],
  ])('%j scrolls by %i in a 600 px view', (event, by) => {
    expect(historyPageScroll(event, 600)).toBe(by);
  });

  it('a tiny view still moves', () => {
    expect(historyPageScroll({ key: 'PageUp' }, 0)).toBe(-40);
  });
});
