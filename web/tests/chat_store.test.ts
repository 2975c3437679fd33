import { beforeEach, describe, expect, it, vi } from 'vitest';

import { chat } from '../src/lib/stores/chat.svelte';
import type { ConversationSummary } from '../src/lib/types';

const conv = (id: string, updatedAt: string, mode = 'chat'): ConversationSummary => ({
  id, title: id, preview: 'No messages yet', updatedAt, messageCount: 0, compactionCount: 0,
  providerThreadId: null, providerThreadProvider: null, mode,
});

describe('chat store', () => {
  beforeEach(() => chat.hydrate({ conversations: [conv('a', '2026-01-01T00:00:00Z'), conv('b', '2026-02-01T00:00:00Z')], messages: [] }));

  it('starts with one local placeholder conversation, active', async () => {
    vi.resetModules();
    const fresh = await import('../src/lib/stores/chat.svelte');
    const s = fresh.chat.current;
    expect(s.conversations).toHaveLength(1);
    expect(s.activeConversationId).toBe(s.conversations[0].id);
    expect(s.conversations[0]).toMatchObject({ title: 'New conversation', preview: 'No messages yet', messageCount: 0, mode: 'chat', providerThreadId: null });
    expect([s.messages, s.isTyping]).toEqual([[], false]);
  });

  it('hydrate sorts newest first and activates the first', () => {
    const s = chat.current;
    expect(s.conversations.map((c) => c.id)).toEqual(['b', 'a']);
    expect(s.activeConversationId).toBe('b');
  });

  it('pushMessage gives a one-line preview of 90 characters and counts the messages', () => {
    const long = ('word\n\t ' + 'x'.repeat(20) + '   ').repeat(8);
    chat.pushMessage({ id: '', conversationId: 'a', role: 'user', content: long, createdAt: '' });
    const a = chat.current.conversations.find((c) => c.id === 'a')!;
    expect(a.preview).toHaveLength(90);
    expect(a.preview).not.toMatch(/\s{2}|\n/);
    expect(a.messageCount).toBe(1);
    expect(chat.current.conversations[0].id).toBe('a');
    expect(chat.current.messages[0].id).not.toBe('');
  });

  it('removeMessage of the only message keeps updatedAt and shows no messages', () => {
    chat.pushMessage({ id: 'm1', conversationId: 'a', role: 'user', content: 'hi', createdAt: '2026-03-01T00:00:00Z' });
    const updatedAt = chat.current.conversations.find((c) => c.id === 'a')!.updatedAt;
    chat.removeMessage('m1');
    const a = chat.current.conversations.find((c) => c.id === 'a')!;
    expect([a.preview, a.messageCount, a.updatedAt]).toEqual(['No messages yet', 0, updatedAt]);
  });

  it('removeMessage follows the message now last', () => {
    chat.pushMessage({ id: 'm1', conversationId: 'a', role: 'user', content: 'first', createdAt: '2026-03-01T00:00:00Z' });
    chat.pushMessage({ id: 'm2', conversationId: 'a', role: 'assistant', content: 'second', createdAt: '2026-03-02T00:00:00Z' });
    chat.removeMessage('m2');
    const a = chat.current.conversations.find((c) => c.id === 'a')!;
    expect([a.preview, a.messageCount, a.updatedAt]).toEqual(['first', 1, '2026-03-01T00:00:00Z']);
    chat.removeMessage('nope');
    expect(chat.current.messages).toHaveLength(1);
  });

  it('older messages go before the held ones of their conversation, each once', () => {
    const m = (id: string, conversationId = 'a') => ({ id, conversationId, role: 'user', content: id, createdAt: '2026-03-01T00:00:00Z' });
    chat.hydrate({ messages: [m('b1', 'b'), m('a3'), m('a4')] });
    chat.prependMessages('a', [m('a1'), m('a2'), m('a3'), m('b0', 'b')]);
    expect(chat.current.messages.map((x) => x.id)).toEqual(['a1', 'a2', 'b1', 'a3', 'a4']);
    const before = chat.current;
    chat.prependMessages('a', [m('a1')]);
    expect(chat.current).toBe(before);
  });

  it('with only the newest part of a conversation held, its count stays the stored total', () => {
    chat.hydrate({ conversations: [{ ...conv('a', '2026-01-01T00:00:00Z'), messageCount: 500 }], messages: [] });
    chat.pushMessage({ id: 'm1', conversationId: 'a', role: 'user', content: 'hi', createdAt: '2026-03-01T00:00:00Z' });
    expect(chat.current.conversations[0].messageCount).toBe(501);
    chat.removeMessage('m1');
    expect(chat.current.conversations[0].messageCount).toBe(500);
  });

  it('deleting the active conversation activates the first remaining, or none', () => {
    chat.deleteConversation('b');
    expect(chat.current.activeConversationId).toBe('a');
    chat.deleteConversation('a');
    expect(chat.current.activeConversationId).toBe('');
  });

  it('addConversation replaces an earlier entry with the same id and activates it', () => {
    chat.addConversation({ ...conv('a', '2026-05-01T00:00:00Z'), title: 'renamed' });
    const s = chat.current;
    expect(s.conversations.map((c) => [c.id, c.title])).toEqual([['a', 'renamed'], ['b', 'b']]);
    expect(s.activeConversationId).toBe('a');
  });
});
