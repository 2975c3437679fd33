import { afterEach, describe, expect, it, vi } from 'vitest';

import type { DropEvent } from './composer';
import { listenDragDrop } from './drag_drop';

function shell(failOn = '') {
  const handlers = new Map<string, (e: unknown) => void>();
  const ended: string[] = [];
  const listen = vi.fn(async (event: string, handler: (e: unknown) => void) => {
    if (event === failOn) throw `listen ${event} refused`;
    handlers.set(event, handler);
    return async () => void ended.push(event);
  });
  vi.stubGlobal('window', { __VELMORA__: { listen } });
  return { handlers, ended, listen };
}

afterEach(() => vi.unstubAllGlobals());

describe("the window's drag-and-drop events", () => {
  it('reach the composer as enter, over, drop and leave, with the text paths only', async () => {
    const { handlers } = shell();
    const seen: DropEvent[] = [];
    await listenDragDrop((e) => seen.push(e));
    handlers.get('drag-enter')?.({ payload: { paths: ['/a.png', 7], position: { x: 1, y: 2 } } });
    handlers.get('drag-over')?.({ payload: { position: { x: 1, y: 2 } } });
    handlers.get('drag-drop')?.({ payload: { paths: ['/a.png', '/b.jpg'] } });
    handlers.get('drag-leave')?.({ payload: null });
    handlers.get('drag-drop')?.({ payload: { paths: 'not a list' } });
    expect(seen).toEqual([
      { type: 'enter', paths: ['/a.png'] },
      { type: 'over' },
      { type: 'drop', paths: ['/a.png', '/b.jpg'] },
      { type: 'leave' },
      { type: 'drop', paths: [] },
    ]);
  });

  it('ends every listening at the end', async () => {
    const { ended } = shell();
    const end = await listenDragDrop(() => {});
    end();
    await Promise.resolve();
    expect(ended.sort()).toEqual(['drag-drop', 'drag-enter', 'drag-leave', 'drag-over']);
  });

  it('a refused listening rejects and ends those already started', async () => {
    const { ended } = shell('drag-drop');
    await expect(listenDragDrop(() => {})).rejects.toBe('listen drag-drop refused');
    await Promise.resolve();
    expect(ended.sort()).toEqual(['drag-enter', 'drag-over']);
  });

  it('rejects outside the desktop shell', async () => {
    vi.stubGlobal('window', {});
    await expect(listenDragDrop(() => {})).rejects.toThrow('This needs the Velmora desktop app.');
  });
});
