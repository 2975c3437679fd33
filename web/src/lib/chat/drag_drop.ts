// The window's drag-and-drop events from the shell, as the composer reads them.
import { bridge, desktopOnlyMessage } from '../bridge';
import type { DropEvent } from './composer';

const names = { 'drag-enter': 'enter', 'drag-over': 'over', 'drag-drop': 'drop', 'drag-leave': 'leave' } as const;

// Resolves to the end of the listening; rejects where there is no shell.
export async function listenDragDrop(handler: (event: DropEvent) => void): Promise<() => void> {
  const b = bridge();
  if (!b) throw new Error(desktopOnlyMessage);
  const ends: (() => Promise<unknown>)[] = [];
  try {
    for (const [event, type] of Object.entries(names)) {
      ends.push(
        await b.listen(
          event,
          (e) => {
            const paths = (e as { payload?: { paths?: unknown } }).payload?.paths;
            const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
            handler(type === 'enter' || type === 'drop' ? { type, paths: list } : { type });
          },
          { target: { kind: 'Any' } },
        ),
      );
    }
  } catch (failure) {
    for (const end of ends) void end().catch(() => undefined);
    throw failure;
  }
  return () => {
    for (const end of ends) void end().catch(() => undefined);
  };
}
