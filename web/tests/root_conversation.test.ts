import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { RootController } from '../src/lib/root';
import { chat } from '../src/lib/stores/chat';
import { platformStore } from '../src/lib/stores/platform';
import { defaultSettings, settings } from '../src/lib/stores/settings';
import { stopUpdateChecker } from '../src/lib/updater';
import { installFakeBridge, Rejection, settle, startHistory, type FakeBridge, type Handler } from './fake_bridge';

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
let fake: FakeBridge;

async function arrive(search: string, overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    get_start_history: startHistory(stored, history, []),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => false,
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
    ...overrides,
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

describe('messages of a conversation', () => {
  const message = (id: string, conversationId: string) => ({ id, conversationId, role: 'user', content: id, createdAt: '2026-01-01T00:00:00Z' });
  const rows = [message('m1', 'newest'), message('m2', 'kept'), message('m3', 'kept'), message('m4', 'handoff')];
  const byConversation: Handler = (a) => rows.filter((m) => m.conversationId === a.conversationId);
  const ids = () => chat.current().messages.map((m) => m.id);

  it('the start reads the active conversation alone; another is read once, when first opened', async () => {
    await arrive('', { get_start_history: startHistory(stored, history, rows), get_conversation_messages: byConversation });
    expect(fake.callsOf('get_start_history')).toEqual([{ wantedIds: ['kept'] }]);
    expect(ids()).toEqual(['m2', 'm3']);
    await root.selectConversation('newest');
    expect(chat.current().activeConversationId).toBe('newest');
    expect(ids()).toEqual(['m2', 'm3', 'm1']);
    await root.selectConversation('kept');
    await root.selectConversation('newest');
    expect(fake.callsOf('get_conversation_messages')).toEqual([{ conversationId: 'newest' }]);
    expect(ids()).toEqual(['m2', 'm3', 'm1']);
  });

  it('an address hand-off asks for that conversation first', async () => {
    await arrive('?conversation=handoff', { get_start_history: startHistory(stored, history, rows) });
    expect(fake.callsOf('get_start_history')).toEqual([{ wantedIds: ['handoff', 'kept'] }]);
    expect(ids()).toEqual(['m4']);
  });

  it('a conversation that cannot be read stays closed and is asked for again next time', async () => {
    let fail = true;
    await arrive('', {
      get_start_history: startHistory(stored, history, rows),
      get_conversation_messages: (a) => (fail ? new Rejection('database is locked') : byConversation(a)),
    });
    await root.selectConversation('handoff');
    expect(chat.current().activeConversationId).toBe('kept');
    expect(root.current.toast).toEqual({ kind: 'error', text: 'Could not load the conversation.' });
    fail = false;
    await root.selectConversation('handoff');
    expect(chat.current().activeConversationId).toBe('handoff');
    expect(ids()).toEqual(['m2', 'm3', 'm4']);
  });

  it('a message added while the conversation is read stays after the stored ones', () => {
    chat.hydrate({ conversations: history, messages: [message('m1', 'newest'), message('late', 'newest')], activeConversationId: 'kept' });
    chat.loadMessages('newest', [message('m0', 'newest'), message('m1', 'newest')]);
    expect(ids()).toEqual(['m0', 'm1', 'late']);
  });
});
