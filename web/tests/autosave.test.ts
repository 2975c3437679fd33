import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, SettingsAutosave } from '../src/lib/autosave';
import { settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, settle, type FakeBridge } from './fake_bridge';

let fake: FakeBridge;
let errors: unknown[];
let autosave: SettingsAutosave;
let unwatch: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  fake = installFakeBridge({ save_settings: (a) => a.payload });
  errors = [];
  autosave = new SettingsAutosave((e) => errors.push(e));
  unwatch = autosave.watch();
});

afterEach(() => {
  unwatch();
  autosave.cancel();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function change(name: string) {
  settings.updateField('companionName', name);
  await vi.advanceTimersByTimeAsync(autosaveDelayMs);
  await settle();
}

describe('settings autosave of a page', () => {
  it.each([
    ['an unarmed page never writes', false, []],
    ['an armed page writes the last change once', true, ['Bea']],
  ])('%s', async (_what, loadedOk, saved) => {
    autosave.arm(loadedOk);
    settings.updateField('companionName', 'Ada');
    await change('Bea');
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { companionName: string }).companionName)).toEqual(saved);
  });

  it('disarming drops a pending write and every later one', async () => {
    autosave.arm(true);
    settings.updateField('companionName', 'Ada');
    autosave.disarm();
    await change('Bea');
    autosave.flush();
    await autosave.saveNow();
    expect(fake.callsOf('save_settings')).toEqual([]);
    expect(autosave.pending).toBe(false);
  });

  it('flush writes a pending change at once and nothing when none is pending', async () => {
    autosave.arm(true);
    autosave.flush();
    settings.updateField('companionName', 'Ada');
    autosave.flush();
    await settle();
    expect(fake.callsOf('save_settings')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
  });
});
