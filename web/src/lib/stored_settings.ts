// Reading the stored settings into the store for a page that needs nothing else.

import * as commands from './commands';
import { settings } from './stores/settings.svelte';

// True when the read succeeded and the page is still there. A page left before the answer
// changes nothing: the store belongs to the page shown by then.
export async function readSavedSettings(live: () => boolean = () => true): Promise<boolean> {
  const saved = await commands.getSavedSettings();
  if (!live()) return false;
  if (saved) settings.setAll(saved);
  return true;
}
