// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';

import ChatPage from '../src/lib/chat/ChatPage.svelte';
import { memoryChanged } from '../src/lib/stores/memory_changes.svelte';
import type { ChatMessage, ConversationSummary } from '../src/lib/types';
import { reactiveProps } from './chat_page_props.svelte';

const conversation: ConversationSummary = {
  id: 'c1', title: 'Talk', preview: 'Hello', updatedAt: '2026-01-01T10:00:00Z', messageCount: 1,
  compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat',
};
const message: ChatMessage = { id: 'm1', conversationId: 'c1', role: 'user', content: 'Hello', createdAt: '2026-01-01T10:00:00Z' };
const stats = { episodeCount: 1, semanticFactCount: 0, preferenceCount: 0, relationshipEventCount: 0 };

// A page bridge that counts the memory card's reads and delivers events to the page's listeners.
function pageBridge() {
  const listeners = new Map<string, Set<(e: unknown) => void>>();
  const seen = { reads: 0 };
  window.__VELMORA__ = {
    invoke: (cmd: string) => {
      if (cmd === 'get_memory_browser') {
        seen.reads += 1;
        return Promise.resolve({ stats, episodes: [], facts: [], preferences: [], relationshipEvents: [] });
      }
      return Promise.reject(`Command ${cmd} not found`);
    },
    listen: (event: string, handler: (e: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(async () => void set.delete(handler));
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
    Channel: class {} as never,
    convertFileSrc: (p: string) => p,
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, id: 0, payload });
  };
  return { seen, emit };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
};

describe('the memory card of the chat page', () => {
  afterEach(() => {
    document.body.replaceChildren();
    delete window.__VELMORA__;
  });

  // The counts are read at the start, after each turn's context figures for the shown
  // conversation (never another's), when a memory task says it has stored its work, and when
  // this page deletes or clears memories.
  it('reads memory at the start, on the shown conversation\'s "context-update", on "memory-updated" and on a change made here', async () => {
    const { seen, emit } = pageBridge();
    const noop = () => {};
    const props = reactiveProps({
      conversations: [conversation], activeConversationId: 'c1', messages: [message], isTyping: false,
      onsend: noop, onregenerate: noop, ongenerateImage: async () => true, onnewConversation: noop,
      onselectConversation: noop, onrenameConversation: noop, ondeleteConversation: noop, onopenProfile: noop,
      ondismissError: noop, onvoiceInput: noop, onvoiceError: noop, onloadOlder: async () => 0, onretry: noop,
    });
    const page = mount(ChatPage, { target: document.body, props });
    await settle();
    expect(seen.reads).toBe(1);
    for (let turn = 1; turn <= 3; turn++) {
      emit('context-update', { conversationId: 'c1', estimatedTokens: 100 * turn, modelContextLimit: 8000, messageCount: 1 + 2 * turn, compactionCount: 0 });
      await settle();
    }
    expect(seen.reads).toBe(4);
    expect(document.querySelector('.session-card .msgs')?.textContent).toBe('7 msgs');
    emit('context-update', { conversationId: 'other', estimatedTokens: 5, modelContextLimit: 8000, messageCount: 1, compactionCount: 0 });
    await settle();
    expect(seen.reads).toBe(4);
    emit('memory-updated', {});
    await settle();
    expect(seen.reads).toBe(5);
    memoryChanged();
    await settle();
    expect(seen.reads).toBe(6);
    unmount(page);
    memoryChanged();
    await settle();
    expect(seen.reads).toBe(6);
  });
});
