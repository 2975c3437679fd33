import { describe, expect, it, vi } from 'vitest';

import { settings } from '../stores/settings.svelte';
import { settle } from '../../../tests/fake_bridge';
import { fake, root, rootFixture, start } from '../../../tests/root_fixture';

rootFixture();

describe('the shortcuts', () => {
  it('Ctrl+N with the settings panel open does nothing; Escape with it closed does nothing', async () => {
    await start();
    fake.calls.length = 0;
    const key = (init: Partial<KeyboardEvent>) => ({ ctrlKey: false, metaKey: false, shiftKey: false, preventDefault: vi.fn(), ...init }) as unknown as KeyboardEvent;
    root.shortcuts.handleKey(key({ key: 'Escape' }));
    root.settingsLayer.show();
    root.shortcuts.handleKey(key({ key: 'n', ctrlKey: true }));
    await settle();
    expect(fake.callsOf('create_conversation')).toEqual([]);
    root.shortcuts.handleKey(key({ key: 'Escape' }));
    await settle();
    expect(root.current.settingsOpen).toBe(false);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
  });
});
