import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { RootController } from '../src/lib/root';
import { chat } from '../src/lib/stores/chat';
import { platformStore } from '../src/lib/stores/platform';
import { defaultSettings, settings } from '../src/lib/stores/settings';
import { stopUpdateChecker } from '../src/lib/updater';
import { installFakeBridge, Rejection, settle } from './fake_bridge';

const stored = { ...defaultSettings(), setupComplete: true, apiKey: 'k', llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = (id: string, updatedAt: string) => ({
  id,
  title: id,
  preview: 'No messages yet',
  updatedAt,
  messageCount: 1,
  compactionCount: 0,
  providerThreadId: null,
  providerThreadProvider: null,
  mode: 'chat',
});
const history = [summary('newest', '2026-03-01T00:00:00Z'), summary('kept', '2026-02-01T00:00:00Z'), summary('handoff', '2026-01-01T00:00:00Z')];

let root: RootController;

async function arrive(search: string) {
  installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    get_history: () => ({ settings: stored, conversations: history, messages: [] }),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => false,
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
  });
  localStorage.setItem('velmora.activeConversationId', 'kept');
  vi.stubGlobal('location', { search, pathname: '/' });
  root = new RootController();
  await root.mount();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  platformStore.reset();
});

afterEach(() => {
  root?.unmount();
  stopUpdateChecker();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the conversation named in the address', () => {
  const cases = [
    { name: 'is selected over the one kept as active', search: '?conversation=handoff', active: 'handoff' },
    { name: 'is ignored when the history does not hold it', search: '?conversation=gone', active: 'kept' },
    { name: 'leaves the kept one when absent', search: '', active: 'kept' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await arrive(c.search);
      expect(chat.current().activeConversationId).toBe(c.active);
      expect(localStorage.getItem('velmora.activeConversationId')).toBe(c.active);
    });
  }
});
