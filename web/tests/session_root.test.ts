// @vitest-environment jsdom
// The session's root state is made by the first page that shows it and outlives that page: the
// page shown next still sees every change.
import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it } from 'vitest';

import { sessionRoot } from '../src/lib/chat_controller';
import SessionPage from './session_page.svelte';

describe('the session root', () => {
  it('keeps reporting its state to the pages shown after the first is gone', () => {
    const first = mount(SessionPage, { target: document.body });
    flushSync();
    unmount(first);
    const root = sessionRoot({});
    const second = mount(SessionPage, { target: document.body });
    flushSync();
    root.notices.showSnackbar('after the first page');
    flushSync();
    expect(root.notices.snackbar).toBe('after the first page');
    expect(document.body.textContent).toContain('after the first page');
    unmount(second);
  });
});
