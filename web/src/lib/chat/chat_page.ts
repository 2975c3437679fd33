// What the chat page derives from its inputs: the shown messages, the list's layout, the typing
// label, the error banner, each bubble's inputs and the scroll and focus bookkeeping.
import { describeFailure } from './failure';
import type { MessageAttachment } from '../types';
import type { MessageView } from './records';

export type ConnectionStatus = 'connecting' | 'ready' | 'error';

// What the chat page asks of the root page, one callback per event.
export interface ChatPageEvents {
  onsend: (detail: { text: string; attachmentIds: string[]; attachments: MessageAttachment[] }) => void;
  onregenerate: (detail: { assistantId: string; text: string }) => void;
  // Asks again for the reply to a conversation's last message, whose send failed.
  onretry: (detail: { conversationId: string }) => void;
  onnewConversation: () => void;
  onselectConversation: (detail: { id: string }) => void;
  ondeleteConversation: (detail: { id: string }) => void;
  onrenameConversation: (detail: { id: string; title: string }) => void;
  // Resolves to whether the picture came, so the composer keeps the prompt until it does.
  ongenerateImage: (detail: { prompt: string }) => Promise<boolean>;
  ondismissError: () => void;
  onopenProfile: () => void;
  onvoiceInput: () => void;
  onvoiceError: (detail: { message: string }) => void;
  // Reads the stored page before the oldest message shown; resolves to how many were added.
  onloadOlder: (detail: { id: string }) => Promise<number>;
}

export const nearBottomPx = 64;

// The first character upper-cased; what an empty name shows differs by place.
export function nameInitial(name: string, whenEmpty: string): string {
  const [first] = name;
  return first === undefined ? whenEmpty : first.toUpperCase();
}

export function avatarAlt(name: string): string {
  return `${name} avatar`;
}

export function shownMessages<M extends MessageView>(
  messages: readonly M[],
  activeConversationId: string,
): M[] {
  return messages.filter((m) => m.conversationId === activeConversationId);
}

export function canRegenerate(shown: readonly MessageView[], isTyping: boolean): boolean {
  if (isTyping || shown.length < 2) return false;
  return shown[shown.length - 1].role === 'assistant' && shown[shown.length - 2].role === 'user';
}

export interface RegenerateDetail {
  assistantId: string;
  text: string;
}

export function regenerateDetail(
  shown: readonly MessageView[],
  isTyping: boolean,
): RegenerateDetail | null {
  if (!canRegenerate(shown, isTyping)) return null;
  return { assistantId: shown[shown.length - 1].id, text: shown[shown.length - 2].content };
}

// A conversation's last send whose reply failed: its plain sentence and the raw text.
export interface FailedTurn {
  lead: string;
  details: string;
}

// The user's message whose send failed: the conversation's last, while nothing is pending.
export function failedMessageId(shown: readonly MessageView[], failed: boolean, isTyping: boolean): string {
  const last = shown[shown.length - 1];
  return failed && !isTyping && last?.role === 'user' ? last.id : '';
}

export type ListBody =
  | { kind: 'welcome'; badge: string; heading: string; line: string; button: string }
  | { kind: 'hint'; text: string }
  | { kind: 'messages' };

export interface ListLayout {
  typingAbove: boolean;
  body: ListBody;
  typingBelow: boolean;
}

export function messageListLayout(input: {
  companionName: string;
  conversationCount: number;
  setupComplete: boolean;
  shownCount: number;
  isTyping: boolean;
}): ListLayout {
  const name = input.companionName;
  const hasMessages = input.shownCount > 0;
  let body: ListBody;
  if (input.conversationCount === 0 && input.setupComplete) {
    body = {
      kind: 'welcome',
      badge: nameInitial(name, '?'),
      heading: 'Ready when you are',
      line: `${name} is here. Start a new conversation.`,
      button: 'Start chatting',
    };
  } else if (!hasMessages && !input.isTyping) {
    body = { kind: 'hint', text: `Say hello to ${name} to get started.` };
  } else {
    body = { kind: 'messages' };
  }
  return {
    typingAbove: input.isTyping && !hasMessages,
    body,
    typingBelow: input.isTyping && hasMessages,
  };
}

export function typingLabel(companionName: string, thinkingLevel: string | undefined): string {
  const thinking = (thinkingLevel ?? 'off') !== 'off';
  return `${companionName} ${thinking ? 'is thinking...' : 'is typing...'}`;
}

// The banner leads with a plain sentence; the provider's raw words go under it unchanged.
export function errorBanner(connectionStatus: string, lastError: string): { text: string; details: string } | null {
  if (connectionStatus !== 'error' || lastError === '') return null;
  const shown = describeFailure(lastError);
  return { text: `⚠ ${shown.lead}`, details: shown.details };
}

export interface BubbleInputs {
  autoPlayAudio: boolean;
  playbackRate: number;
  showRegenerate: boolean;
}

export function bubbleInputs(
  shown: readonly MessageView[],
  index: number,
  page: {
    isTyping: boolean;
    autoPlayMessageId: string;
    autoPlay: boolean;
    playbackSpeed?: number;
  },
): BubbleInputs {
  const message = shown[index];
  const last = index === shown.length - 1;
  return {
    autoPlayAudio: message.id === page.autoPlayMessageId && page.autoPlay,
    playbackRate: page.playbackSpeed ?? 1,
    showRegenerate: last && message.role === 'assistant' && canRegenerate(shown, page.isTyping),
  };
}

export function isNearBottom(list: {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}): boolean {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= nearBottomPx;
}

// The page's memory of which conversation it last prepared and last focused the composer for.
export class ConversationTracker {
  lastSeen = '';
  lastFocused = '';

  // After each rendering: did the conversation change, and should the composer take the focus?
  update(activeConversationId: string, first = false): { changed: boolean; focus: boolean } {
    const changed = first || activeConversationId !== this.lastSeen;
    this.lastSeen = activeConversationId;
    const focus = activeConversationId !== '' && activeConversationId !== this.lastFocused;
    if (focus) this.lastFocused = activeConversationId;
    return { changed, focus };
  }
}

// A long conversation mounts its newest bubbles first and the older ones a page at a time as the
// list is scrolled up to them, so opening it costs the same whatever its length.
export const renderPageSize = 60;
export const loadOlderPx = 400;

export function firstRendered(shownCount: number, renderedCount: number): number {
  return Math.max(0, shownCount - renderedCount);
}

export function wantsOlder(list: { scrollTop: number }, first: number): boolean {
  return first > 0 && list.scrollTop <= loadOlderPx;
}

// Near the top with every held bubble mounted, a conversation with older stored messages reads
// the next page of them from the back end.
export function wantsStored(list: { scrollTop: number }, first: number, hasOlder: boolean): boolean {
  return hasOlder && first === 0 && list.scrollTop <= loadOlderPx;
}
