// Where the focus goes when a game's view is redrawn under it: a button that took it away is
// gone, and the focus would fall to the page body.

import { tick } from 'svelte';

// After the redraw, the first element matching `selector` takes the focus, unless the player's
// focus still stands somewhere on the page.
export async function focusAfterRedraw(root: () => ParentNode | null | undefined, selector: string): Promise<void> {
  await tick();
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  root()?.querySelector<HTMLElement>(selector)?.focus();
}
