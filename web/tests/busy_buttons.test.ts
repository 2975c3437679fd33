// @vitest-environment jsdom
// A button busy with its own work rests (aria-disabled) instead of disabling itself, so the
// keyboard focus stays on it; presses while it rests do nothing.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import ChainEntryCard from '../src/lib/settings/ChainEntryCard.svelte';
import { reactiveProps } from './chat_page_props.svelte';

describe('a busy button', () => {
  afterEach(() => document.body.replaceChildren());

  it("the provider card's Test Connection keeps the focus while it tests", () => {
    const ontest = vi.fn();
    const props = reactiveProps({ id: 'l1', providerName: 'Custom', chainType: 'llm' as const, testing: false, ontest });
    const card = mount(ChainEntryCard, { target: document.body, props });
    flushSync();
    document.querySelector<HTMLElement>('.info')!.click();
    flushSync();
    const button = () => [...document.querySelectorAll('button')].find((b) => /Test Connection|Testing/.test(b.textContent ?? ''));
    expect(button()).toBeDefined();
    button()!.focus();
    button()!.click();
    props.testing = true;
    flushSync();
    expect([button()!.textContent?.trim(), button()!.disabled, button()!.getAttribute('aria-disabled')]).toEqual(['Testing...', false, 'true']);
    expect(document.activeElement).toBe(button());
    button()!.click();
    expect(ontest).toHaveBeenCalledTimes(1);
    unmount(card);
  });
});
