// Told when this page changes the stored memories (a delete, a clear), so what shows their
// counts reads them again.
import { writable } from 'svelte/store';

export const memoryChanges = writable(0);

export function memoryChanged(): void {
  memoryChanges.update((n) => n + 1);
}
