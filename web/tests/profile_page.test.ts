import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fallbackGreeting, ProfileController, profileSaveDelayMs, savePill } from '../src/lib/profile/profile.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from './fake_bridge';

const stored = { ...defaultSettings(), companionName: 'Ada', llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
let fake: FakeBridge;
let profile: ProfileController;

function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    get_saved_settings: () => stored,
    save_settings: (a) => a.payload,
    generate_tts: () => [1, 2, 3],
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

describe('profile autosave', () => {
  it('an edit before the load ends is not saved, and the loaded record replaces it', async () => {
    start();
    profile.edit('companionName', 'Early');
    await profile.load();
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs * 2);
    expect(saves()).toEqual([]);
    expect(settings.current.companionName).toBe('Ada');
  });

  it('ten keystrokes 100 ms apart save once, 550 ms after the last', async () => {
    start();
    await profile.load();
    for (let i = 1; i <= 10; i++) {
      profile.edit('profileBio', 'x'.repeat(i));
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs - 101);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(saves()).toHaveLength(1);
    expect(saves()[0].profileBio).toBe('x'.repeat(10));
    expect(savePill(current())).toBe('Saved');
  });

  it('a failed load leaves the autosave off, so nothing overwrites what is stored', async () => {
    start({ get_saved_settings: () => new Rejection('database is locked') });
    await profile.load();
    profile.edit('warmth', 10);
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs);
    expect(saves()).toEqual([]);
    expect(profile.isArmed).toBe(false);
  });

  it('a failed save shows the fixed text, and the next save shows it is saving', async () => {
    start({ save_settings: () => new Rejection('disk full') });
    await profile.load();
    profile.edit('warmth', 70);
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs);
    await settle();
    expect(savePill(current())).toBe('Could not save changes.');
    fake.handlers.set('save_settings', () => new Promise(() => {}));
    profile.edit('warmth', 71);
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs);
    expect(savePill(current())).toBe('Saving…');
  });
});

describe('profile voice preview', () => {
  it.each([
    ['  Hi, friend.  ', 'Hi, friend.'],
    ['   ', fallbackGreeting],
  ])('speaks the greeting %j as %j at the playback speed', async (greeting, spoken) => {
    start();
    settings.setAll({ starterGreeting: greeting, playbackSpeed: 1.25 });
    const played: [number[], number][] = [];
    await profile.previewVoice((bytes, rate, started) => {
      played.push([bytes, rate]);
      started();
    });
    expect(fake.callsOf('generate_tts')).toEqual([{ text: spoken }]);
    expect(played).toEqual([[[1, 2, 3], 1.25]]);
    expect(current().previewing).toBe(false);
  });

  it('a failed request plays nothing and enables the button again', async () => {
    start({ generate_tts: () => new Rejection('__browser_tts__') });
    const play = vi.fn();
    await profile.previewVoice(play);
    expect(play).not.toHaveBeenCalled();
    expect(current().previewing).toBe(false);
  });
});

function current() {
  return profile.current;
}
