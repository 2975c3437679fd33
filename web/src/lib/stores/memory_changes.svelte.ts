// Told when this page changes the stored memories (a delete, a clear), so what shows their
// counts reads them again.
class MemoryChanges {
  count = $state(0);
}

export const memoryChanges = new MemoryChanges();

export function memoryChanged(): void {
  memoryChanges.count += 1;
}
