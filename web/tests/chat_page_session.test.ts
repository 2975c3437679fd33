// @vitest-environment jsdom
// What the chat page shows of the session's state: each conversation's draft, a failed send with
// its Retry, and the conversations that wait for a reply.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import ChatPage from '../src/lib/chat/ChatPage.svelte';
import { Drafts } from '../src/lib/chat/drafts';
import type { ChatMessage, ConversationSummary } from '../src/lib/types';
import { reactiveProps } from './chat_page_props.svelte';

const conversation = (id: string): ConversationSummary => ({
  id,
  title: 'Talk ' + id,
  preview: 'Hello',
  updatedAt: '2026-01-01T10:00:00Z',
  messageCount: 1,
  compactionCount: 0,
  providerThreadId: null,
  providerThreadProvider: null,
  mode: 'chat',
});
const question: ChatMessage = { id: 'm1', conversationId: 'a', role: 'user', content: 'Hello?', createdAt: '2026-01-01T10:00:00Z' };

function page(extra: Record<string, unknown> = {}) {
  const noop = () => {};
  const props = reactiveProps({
    conversations: [conversation('a'), conversation('b')],
    activeConversationId: 'a',
    messages: [question],
    isTyping: false,
    onsend: noop,
    onregenerate: noop,
    onretry: vi.fn(),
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
    ...extra,
  });
  const shown = mount(ChatPage, { target: document.body, props });
  flushSync();
  return { props, shown };
}

const area = () => document.querySelector<HTMLTextAreaElement>('.composer textarea')!;

function type(text: string) {
  area().value = text;
  area().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function rendered() {
  flushSync();
  await Promise.resolve();
  flushSync();
}

describe('the chat page over the session', () => {
  afterEach(() => document.body.replaceChildren());

  it("keeps each conversation's draft across a switch and across leaving the page", async () => {
    const drafts = new Drafts();
    const first = page({ drafts });
    type('half a thought');
    first.props.activeConversationId = 'b';
    await rendered();
    expect(area().value).toBe('');
    type('for b');
    first.props.activeConversationId = 'a';
    await rendered();
    expect(area().value).toBe('half a thought');
    unmount(first.shown);
    document.body.replaceChildren();
    const again = page({ drafts, activeConversationId: 'b' });
    await rendered();
    expect(area().value).toBe('for b');
    unmount(again.shown);
  });

  it('shows the failed send beside the question with a Retry that asks again', () => {
    const failure = { lead: 'The server had a problem.', details: 'HTTP 500 Internal Server Error' };
    const { props, shown } = page({ failure });
    const note = document.querySelector('[data-role=user] [data-testid=send-failed]');
    expect(note?.textContent).toContain('The server had a problem.');
    note!.querySelector<HTMLButtonElement>('button.retry')!.click();
    expect(props.onretry).toHaveBeenCalledWith({ conversationId: 'a' });
    // No Retry while its turn is asked again.
    props.isTyping = true;
    flushSync();
    expect(document.querySelector('[data-testid=send-failed]')).toBeNull();
    unmount(shown);
  });

  it('offers a skip link to the message box before the list and its buttons', () => {
    const { shown } = page();
    const link = document.querySelector<HTMLAnchorElement>('.chat-page a.skip-link')!;
    expect(document.querySelector('.chat-page')!.firstElementChild).toBe(link);
    link.click();
    expect(document.activeElement).toBe(area());
    unmount(shown);
  });

  it('hands the focus to the message list when the message box cannot take it', () => {
    const { shown } = page({ canSend: false });
    (shown as unknown as { focusComposer: () => void }).focusComposer();
    expect(document.activeElement).toBe(document.querySelector('.message-list'));
    unmount(shown);
  });

  it('marks in the list the conversations that wait for a reply', () => {
    const { shown } = page({ waitingIds: new Set(['a']) });
    const waiting = [...document.querySelectorAll('.sidebar .item')].filter((i) => i.querySelector('[data-testid=waiting]'));
    expect(waiting.map((i) => i.getAttribute('data-conversation-id'))).toEqual(['a']);
    expect(waiting[0].textContent).toContain('Waiting for a reply');
    unmount(shown);
  });
});
