// The profile page's delayed save against a restart, in a file of its own: saves another test
// left unanswered would hold the restart here.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ProfileController, profileSaveDelayMs } from '../src/lib/profile/profile.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { restartApp } from '../src/lib/updater.svelte';
import { installFakeBridge, settle, type FakeBridge, type Handler } from './fake_bridge';

const stored = { ...defaultSettings(), companionName: 'Ada', llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
let fake: FakeBridge;
let profile: ProfileController;

function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    get_saved_settings: () => stored,
    save_settings: (a) => a.payload,
    ...overrides,
  });
  profile = new ProfileController();
}

const saves = () => fake.callsOf('save_settings').map((c) => c.payload as Record<string, unknown>);

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('profile autosave before a restart', () => {
  it('an edit younger than 550 ms is written, and answered, before the restart is asked for', async () => {
    let answer: (() => void) | undefined;
    start({
      save_settings: (a) => new Promise((resolve) => (answer = () => resolve(a.payload))),
      'plugin:process|restart': () => null,
    });
    await profile.load();
    profile.edit('profileBio', 'Written just before the restart');
    await vi.advanceTimersByTimeAsync(100);
    let restarted = false;
    const restarting = restartApp().then(() => (restarted = true));
    await settle();
    expect(saves().map((s) => s.profileBio)).toEqual(['Written just before the restart']);
    expect(fake.callsOf('plugin:process|restart')).toEqual([]);
    answer!();
    await restarting;
    expect(restarted).toBe(true);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c !== 'get_saved_settings')).toEqual([
      'save_settings',
      'plugin:process|restart',
    ]);
    // The delay running out later sends nothing more.
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs * 2);
    expect(saves()).toHaveLength(1);
    profile.unmount();
  });

  it('with nothing pending the restart goes ahead without a save', async () => {
    start({ 'plugin:process|restart': () => null });
    await profile.load();
    await restartApp();
    expect(saves()).toEqual([]);
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(1);
    profile.unmount();
  });
});
