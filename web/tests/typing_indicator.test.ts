// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import ChatPage from '../src/lib/chat/ChatPage.svelte';
import type { ChatMessage, ConversationSummary } from '../src/lib/types';
import { reactiveProps } from './chat_page_props.svelte';

const conversation: ConversationSummary = {
  id: 'c1',
  title: 'Talk',
  preview: 'Hello',
  updatedAt: '2026-01-01T10:00:00Z',
  messageCount: 1,
  compactionCount: 0,
  providerThreadId: null,
  providerThreadProvider: null,
  mode: 'chat',
};
const message: ChatMessage = {
  id: 'm1',
  conversationId: 'c1',
  role: 'user',
  content: 'Hello',
  createdAt: '2026-01-01T10:00:00Z',
};

const indicator = () => document.querySelector('[data-testid="typing-indicator"]');

describe('the typing indicator', () => {
  afterEach(() => {
    document.body.replaceChildren();
    // The page's document has no animations of its own.
    Reflect.deleteProperty(Element.prototype, 'animate');
  });

  // The webview keeps a scripted animation, and the removed element it targets, for the rest of
  // the page's life: one per turn adds up over a long session.
  it('comes and goes with each turn without a scripted animation', () => {
    const animate = vi.fn(() => ({ cancel() {}, finish() {}, onfinish: null, currentTime: 0, playState: 'finished' }));
    Object.defineProperty(Element.prototype, 'animate', { value: animate, configurable: true, writable: true });
    const noop = () => {};
    const props = reactiveProps({
      conversations: [conversation],
      activeConversationId: 'c1',
      messages: [message],
      isTyping: false,
      onsend: noop,
      onregenerate: noop,
      onretry: noop,
      ongenerateImage: async () => true,
      onnewConversation: noop,
      onselectConversation: noop,
      onrenameConversation: noop,
      ondeleteConversation: noop,
      onopenProfile: noop,
      ondismissError: noop,
      onvoiceInput: noop,
      onvoiceError: noop,
      onloadOlder: async () => 0,
    });
    const page = mount(ChatPage, { target: document.body, props });
    for (let turn = 0; turn < 2; turn++) {
      props.isTyping = true;
      flushSync();
      expect(indicator()).not.toBeNull();
      props.isTyping = false;
      flushSync();
      expect(indicator()).toBeNull();
    }
    expect(animate).not.toHaveBeenCalled();
    unmount(page);
  });
});
