import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { RootController } from '../chat_controller';
import { chat, placeholderConversation } from '../stores/chat.svelte';
import { platformStore } from '../stores/platform.svelte';
import { defaultSettings, settings } from '../stores/settings.svelte';
import { stopUpdateChecker } from '../updater.svelte';
import { installFakeBridge, Rejection, settle, startHistory, type FakeBridge, type Handler } from '../../../tests/fake_bridge';
import * as fx from '../../../tests/root_fixture';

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
      expect(chat.current.activeConversationId).toBe(c.active);
      expect(localStorage.getItem('velmora.activeConversationId')).toBe(c.active);
    });
  }
});

describe('messages of a conversation', () => {
  const message = (id: string, conversationId: string) => ({ id, conversationId, role: 'user', content: id, createdAt: '2026-01-01T00:00:00Z' });
  const rows = [message('m1', 'newest'), message('m2', 'kept'), message('m3', 'kept'), message('m4', 'handoff')];
  const byConversation: Handler = (a) => ({ messages: rows.filter((m) => m.conversationId === a.conversationId), olderMessages: false });
  const ids = () => chat.current.messages.map((m) => m.id);

  it('the start reads the active conversation alone; another is read once, when first opened', async () => {
    await arrive('', { get_start_history: startHistory(stored, history, rows), get_conversation_messages: byConversation });
    expect(fake.callsOf('get_start_history')).toEqual([{ wantedIds: ['kept'] }]);
    expect(ids()).toEqual(['m2', 'm3']);
    await root.conversations.select('newest');
    expect(chat.current.activeConversationId).toBe('newest');
    expect(ids()).toEqual(['m2', 'm3', 'm1']);
    await root.conversations.select('kept');
    await root.conversations.select('newest');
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
    await root.conversations.select('handoff');
    expect(chat.current.activeConversationId).toBe('kept');
    expect(root.current.toast).toEqual({ kind: 'error', text: 'Could not load the conversation.' });
    fail = false;
    await root.conversations.select('handoff');
    expect(chat.current.activeConversationId).toBe('handoff');
    expect(ids()).toEqual(['m2', 'm3', 'm4']);
  });

  it('a read conversation is what is stored, whatever the store held for it before', () => {
    chat.hydrate({ conversations: history, messages: [message('m1', 'newest'), message('local', 'kept')], activeConversationId: 'kept' });
    chat.loadMessages('kept', [message('m2', 'kept'), message('m3', 'kept')]);
    expect(ids()).toEqual(['m1', 'm2', 'm3']);
  });

  it('a conversation begun on this page is never read back, so its messages show once', async () => {
    // What the back end stores for the first send: the user's line under its own id, and the reply.
    const storedRows: ReturnType<typeof message>[] = [];
    chat.hydrate({ conversations: [placeholderConversation()], messages: [] });
    await arrive('', {
      get_start_history: startHistory(stored, [], []),
      get_conversation_messages: (a) => ({ messages: storedRows.filter((m) => m.conversationId === a.conversationId), olderMessages: false }),
      send_message: (a) => {
        const id = (a.request as { conversationId: string }).conversationId;
        storedRows.push(message('stored-user', id));
        const reply = { ...message('r1', id), role: 'assistant', content: 'Hi!' };
        storedRows.push(reply);
        return { message: reply };
      },
      create_conversation: () => summary('second', '2026-04-01T00:00:00Z'),
      generate_conversation_opening: () => '',
    });
    const first = chat.current.activeConversationId;
    await root.turns.send('hello', [], []);
    expect(chat.current.messages.filter((m) => m.conversationId === first)).toHaveLength(2);
    await root.conversations.create();
    expect(chat.current.activeConversationId).toBe('second');
    await root.conversations.select(first);
    expect(chat.current.activeConversationId).toBe(first);
    expect(fake.callsOf('get_conversation_messages')).toEqual([]);
    expect(chat.current.messages.filter((m) => m.conversationId === first).map((m) => m.content)).toEqual(['hello', 'Hi!']);
  });

  it('only the latest choice shows when an earlier read answers after it', async () => {
    const answers = new Map<string, (rows: unknown) => void>();
    await arrive('', {
      get_start_history: startHistory(stored, history, rows),
      get_conversation_messages: (a) => new Promise((r) => answers.set(a.conversationId as string, r)),
    });
    const slow = root.conversations.select('handoff');
    const quick = root.conversations.select('newest');
    answers.get('newest')?.(byConversation({ conversationId: 'newest' }));
    await quick;
    expect(chat.current.activeConversationId).toBe('newest');
    answers.get('handoff')?.(byConversation({ conversationId: 'handoff' }));
    await slow;
    expect(chat.current.activeConversationId).toBe('newest');
    // The late read still counts: choosing it again reads nothing more.
    await root.conversations.select('handoff');
    expect(fake.callsOf('get_conversation_messages')).toHaveLength(2);
    expect(ids()).toEqual(['m2', 'm3', 'm1', 'm4']);
  });

  it('two choices of one conversation during its read read it once and add its messages once', async () => {
    let answer: (rows: unknown) => void = () => {};
    await arrive('', {
      get_start_history: startHistory(stored, history, rows),
      get_conversation_messages: () => new Promise((r) => (answer = r)),
    });
    const one = root.conversations.select('newest');
    const two = root.conversations.select('newest');
    answer(byConversation({ conversationId: 'newest' }));
    await Promise.all([one, two]);
    expect(fake.callsOf('get_conversation_messages')).toEqual([{ conversationId: 'newest' }]);
    expect(ids()).toEqual(['m2', 'm3', 'm1']);
  });

  it('a conversation shown without being chosen is read where it stands', async () => {
    // The newest conversation is a game's: the start reads that one, the chat shows another.
    const games = [{ ...summary('game', '2026-05-01T00:00:00Z'), mode: 'games' }, ...history];
    await arrive('', {
      get_start_history: () => ({ settings: stored, conversations: games, activeConversationId: 'game', messages: [message('g1', 'game')] }),
      get_conversation_messages: byConversation,
    });
    expect(chat.current.activeConversationId).toBe('game');
    expect(fake.callsOf('get_conversation_messages')).toEqual([{ conversationId: 'newest' }]);
    expect(ids()).toEqual(['g1', 'm1']);
    // Deleting the shown one shows the next, read before it shows.
    await root.conversations.forget('newest');
    await settle();
    expect(fake.callsOf('get_conversation_messages')).toEqual([{ conversationId: 'newest' }, { conversationId: 'kept' }]);
    expect(ids()).toEqual(['g1', 'm2', 'm3']);
  });

  it('a send to a conversation not yet read waits for its stored messages first', async () => {
    let answer: (rows: unknown) => void = () => {};
    const order: string[] = [];
    await arrive('', {
      get_start_history: startHistory(stored, history, rows),
      get_conversation_messages: () => new Promise((r) => (answer = r)),
      send_message: () => {
        order.push('send_message');
        return { message: { ...message('r9', 'newest'), role: 'assistant', content: 'ok' } };
      },
    });
    // The store itself points at a conversation the page has not read (another page chose it).
    chat.selectConversation('newest');
    await settle();
    const sending = root.turns.send('more', [], []);
    await settle();
    expect(order).toEqual([]);
    answer(byConversation({ conversationId: 'newest' }));
    await sending;
    expect(chat.current.messages.filter((m) => m.conversationId === 'newest').map((m) => m.content)).toEqual(['m1', 'more', 'ok']);
  });
});

describe('older messages of a long conversation', () => {
  const stamp = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString();
  const all = Array.from({ length: 130 }, (_, i) => ({ id: `k${i}`, conversationId: 'kept', role: 'user', content: `k${i}`, createdAt: stamp(i) }));
  const page = 60;
  const newest: Handler = (args) => ({ ...(startHistory(stored, history, all.slice(-page))(args) as object), olderMessages: true });
  const before: Handler = (a) => {
    const end = all.findIndex((m) => m.id === a.beforeMessageId);
    if (end < 0) return new Rejection('the message is not in the conversation');
    const start = Math.max(0, end - page);
    return { messages: all.slice(start, end), olderMessages: start > 0 };
  };
  const kept = () => chat.current.messages.filter((m) => m.conversationId === 'kept').map((m) => m.id);

  it('the start holds the newest page; older pages follow in order, each message once, until none is left', async () => {
    await arrive('', { get_start_history: newest, get_older_messages: before });
    expect(kept()).toEqual(all.slice(-page).map((m) => m.id));
    expect(root.current.olderIds.has('kept')).toBe(true);
    // Two asks during one read read one page.
    const [one, two] = await Promise.all([root.conversations.loadOlder('kept'), root.conversations.loadOlder('kept')]);
    expect([one, two]).toEqual([page, page]);
    expect(await root.conversations.loadOlder('kept')).toBe(10);
    expect(fake.callsOf('get_older_messages')).toEqual([
      { conversationId: 'kept', beforeMessageId: 'k70' },
      { conversationId: 'kept', beforeMessageId: 'k10' },
    ]);
    expect(kept()).toEqual(all.map((m) => m.id));
    expect(root.current.olderIds.has('kept')).toBe(false);
    expect(await root.conversations.loadOlder('kept')).toBe(0);
    expect(fake.callsOf('get_older_messages')).toHaveLength(2);
  });

  it('a long conversation opened from the list shows its newest page; older pages follow', async () => {
    const other = all.map((m) => ({ ...m, conversationId: 'newest' }));
    await arrive('', {
      get_conversation_messages: () => ({ messages: other.slice(-page), olderMessages: true }),
      get_older_messages: (a) => {
        const end = other.findIndex((m) => m.id === a.beforeMessageId);
        const start = Math.max(0, end - page);
        return { messages: other.slice(start, end), olderMessages: start > 0 };
      },
    });
    await root.conversations.select('newest');
    const shown = () => chat.current.messages.filter((m) => m.conversationId === 'newest').map((m) => m.id);
    expect(shown()).toEqual(other.slice(-page).map((m) => m.id));
    expect(root.current.olderIds.has('newest')).toBe(true);
    expect(await root.conversations.loadOlder('newest')).toBe(page);
    expect(await root.conversations.loadOlder('newest')).toBe(10);
    expect(shown()).toEqual(other.map((m) => m.id));
    expect(root.current.olderIds.has('newest')).toBe(false);
  });

  it('a short conversation has nothing older to read', async () => {
    await arrive('', { get_start_history: startHistory(stored, history, all.slice(0, 3)), get_older_messages: before });
    expect(root.current.olderIds.size).toBe(0);
    expect(await root.conversations.loadOlder('kept')).toBe(0);
    expect(fake.callsOf('get_older_messages')).toEqual([]);
  });

  it('a failed read says so and is asked again next time', async () => {
    let fail = true;
    await arrive('', { get_start_history: newest, get_older_messages: (a) => (fail ? new Rejection('database is locked') : before(a)) });
    expect(await root.conversations.loadOlder('kept')).toBe(0);
    expect(root.current.toast).toEqual({ kind: 'error', text: 'Could not load earlier messages.' });
    fail = false;
    expect(await root.conversations.loadOlder('kept')).toBe(page);
    expect(kept()).toEqual(all.slice(10).map((m) => m.id));
  });

  it('a deleted conversation reads nothing more', async () => {
    await arrive('', { get_start_history: newest, get_older_messages: before });
    await root.conversations.forget('kept');
    expect(root.current.olderIds.has('kept')).toBe(false);
    expect(await root.conversations.loadOlder('kept')).toBe(0);
    expect(fake.callsOf('get_older_messages')).toEqual([]);
  });
});

describe('choosing, making and renaming conversations', () => {
  fx.rootFixture();

  it('a rename to a blank title calls nothing', async () => {
    await fx.start();
    fx.fake.calls.length = 0;
    await fx.root.conversations.rename('c1', '   ');
    expect(fx.fake.calls).toEqual([]);
  });

  it('deleting the last chat conversation creates a new one at once', async () => {
    await fx.start();
    fx.root.chatPageEvents().ondeleteConversation({ id: 'c1' });
    await settle();
    expect(chat.current.conversations.map((c) => c.id)).toEqual(['new']);
    expect(chat.current.activeConversationId).toBe('new');
  });

  it('only the local placeholder is offered as not held by the back end, until its first reply', async () => {
    await fx.start({
      get_start_history: startHistory(fx.stored, [], []),
      send_message: () => ({ message: { id: 'r1', conversationId: 'placeholder', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }),
    });
    expect([...fx.root.current.localOnlyIds]).toEqual(['placeholder']);
    await fx.root.turns.send('hi', [], []);
    expect([...fx.root.current.localOnlyIds]).toEqual([]);
    await fx.root.conversations.create();
    expect([...fx.root.current.localOnlyIds]).toEqual([]);
  });

  it('conversations of the history are held by the back end', async () => {
    await fx.start();
    expect([...fx.root.current.localOnlyIds]).toEqual([]);
  });
});
