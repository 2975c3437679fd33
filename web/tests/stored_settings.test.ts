import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { GamesPageController } from '../src/lib/games/page.svelte';
import { LearnController } from '../src/lib/learn/learn_page';
import { ProfileController, profileSaveDelayMs } from '../src/lib/profile/profile.svelte';
import { RootController } from '../src/lib/chat_controller';
import { chat } from '../src/lib/stores/chat.svelte';
import { platformStore } from '../src/lib/stores/platform.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { stopUpdateChecker } from '../src/lib/updater.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge } from './fake_bridge';

// What the database held when the read was asked; the user then changed it on the next page.
const stored = { ...defaultSettings(), companionName: 'Old', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = (id: string) => ({ id, title: id, preview: '', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' });

let fake: FakeBridge;
let answer: (value: unknown) => void;

function backEnd() {
  fake = installFakeBridge({
    get_saved_settings: () => new Promise((r) => (answer = r)),
    get_start_history: () => new Promise((r) => (answer = r)),
    get_codex_oauth_status: () => ({ connected: false }),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => false,
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    get_games_dashboard: () => ({ modeStatus: 'live' }),
    get_learning_dashboard: () => new Rejection('not needed'),
    save_settings: (a) => a.payload,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  platformStore.reset();
  chat.hydrate({ conversations: [summary('shown')], messages: [] });
});

afterEach(() => {
  stopUpdateChecker();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a settings read that answers after its page was left', () => {
  const pages: { name: string; open: () => { started: Promise<unknown>; leave: () => void }; answer: unknown }[] = [
    {
      name: 'the root page',
      open: () => {
        const root = new RootController();
        return { started: root.mount(), leave: () => root.unmount() };
      },
      answer: { settings: stored, conversations: [summary('old')], activeConversationId: 'old', messages: [] },
    },
    {
      name: 'the games page',
      open: () => {
        const games = new GamesPageController();
        return { started: games.mount(), leave: () => games.unmount() };
      },
      answer: stored,
    },
    {
      name: 'the learn page',
      open: () => {
        const learn = new LearnController({ navigate: () => {} });
        return { started: learn.start(), leave: () => learn.unmount() };
      },
      answer: stored,
    },
    {
      name: 'the profile page',
      open: () => {
        const profile = new ProfileController();
        return { started: profile.load(), leave: () => profile.unmount() };
      },
      answer: stored,
    },
  ];
  for (const page of pages) {
    it(`${page.name}: leaves the next page's settings and chat as they are and saves nothing`, async () => {
      backEnd();
      const { started, leave } = page.open();
      await settle();
      leave();
      // The page now shown has its own settings and the user has edited them.
      settings.setAll({ ...defaultSettings(), companionName: 'New', setupComplete: true });
      fake.calls.length = 0;
      answer(page.answer);
      await started;
      await vi.advanceTimersByTimeAsync(5000);
      expect(settings.current.companionName).toBe('New');
      expect(chat.current.conversations.map((c) => c.id)).toEqual(['shown']);
      expect(fake.callsOf('save_settings')).toEqual([]);
    });
  }
});

describe('leaving the profile page with an edit waiting to be saved', () => {
  it('saves it at once, so the next page reads it and nothing older is saved after', async () => {
    fake = installFakeBridge({ get_saved_settings: () => stored, save_settings: (a) => a.payload });
    const profile = new ProfileController();
    await profile.load();
    profile.edit('profileBio', 'Runs at dawn');
    profile.unmount();
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { profileBio: string }).profileBio)).toEqual(['Runs at dawn']);
    // The next page's read brings the record back; the profile's timer must not save over it.
    settings.setAll({ ...defaultSettings(), companionName: 'Old' });
    await vi.advanceTimersByTimeAsync(profileSaveDelayMs * 2);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
  });
});
