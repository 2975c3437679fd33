// @vitest-environment jsdom
// The app's own confirmation: the question in the page's modal layer, Escape and Cancel say no,
// the destructive button is named for what it does, and the action waits for the answer.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import ConfirmDialog from '../src/lib/components/ConfirmDialog.svelte';
import { askConfirm } from '../src/lib/components/confirm.svelte';
import { deleteConversation } from '../src/lib/chat/sidebar';

const dialog = () => document.querySelector<HTMLElement>('[role=alertdialog]');
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name)!;

async function drawn() {
  flushSync();
  // The layer takes the focus once it is drawn.
  await Promise.resolve();
  flushSync();
}

describe('the confirmation dialog', () => {
  afterEach(() => document.body.replaceChildren());

  it.each([
    ['the destructive button', () => button('Delete conversation').click(), true],
    ['Cancel', () => button('Cancel').click(), false],
    ['Escape', () => dialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), false],
  ])('%s answers it, and it closes', async (_, press, expected) => {
    const outside = document.body.appendChild(document.createElement('button'));
    outside.focus();
    const shown = mount(ConfirmDialog, { target: document.body });
    const answer = askConfirm('Delete this conversation?', 'Delete conversation');
    await drawn();
    expect(dialog()?.textContent).toContain('Delete this conversation?');
    expect(document.activeElement).toBe(button('Cancel'));
    // The page behind takes no input while it asks.
    expect(outside.closest('[inert]')).not.toBeNull();
    press();
    expect(await answer).toBe(expected);
    flushSync();
    expect([dialog(), outside.closest('[inert]'), document.activeElement]).toEqual([null, null, outside]);
    unmount(shown);
  });

  it('deletes only after the yes, and nothing after a no', async () => {
    const shown = mount(ConfirmDialog, { target: document.body });
    for (const yes of [false, true]) {
      const remove = vi.fn(async () => {});
      const deleting = deleteConversation('c1', {
        remove,
        confirm: (q) => askConfirm(q, 'Delete conversation'),
        alert: () => {},
        deleted: () => {},
      });
      await drawn();
      expect(remove).not.toHaveBeenCalled();
      button(yes ? 'Delete conversation' : 'Cancel').click();
      await deleting;
      expect(remove).toHaveBeenCalledTimes(yes ? 1 : 0);
    }
    unmount(shown);
  });
});
