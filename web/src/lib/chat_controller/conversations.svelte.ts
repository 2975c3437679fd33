// The chat conversations the page holds: which are stored, which have been read, the older pages
// still to read, and choosing, creating, renaming and deleting them.

import { errorText } from '../bridge';
import { storedTitle, titleLimit } from '../chat/sidebar';
import * as commands from '../commands';
import type { StartHistory } from '../commands';
import { removeKey, storageKeys, writeKey } from '../storage';
import { chat } from '../stores/chat.svelte';
import { settings } from '../stores/settings.svelte';
import type { ConversationSummary } from '../types';

function isChat(c: ConversationSummary): boolean {
  return (c.mode ?? 'chat') === 'chat';
}

// "New conversation" and its fallback spelling, as the back end tests a title.
export function isDefaultTitle(title: string): boolean {
  const t = title.trim().toLowerCase();
  return t === '' || t === 'new conversation';
}

export function chatConversations(list: ConversationSummary[]): ConversationSummary[] {
  return list.filter(isChat);
}

export function activeChatId(activeId: string, list: ConversationSummary[]): string {
  const chats = chatConversations(list);
  if (chats.some((c) => c.id === activeId)) return activeId;
  return chats[0]?.id ?? '';
}

export function requestedConversation(): string | null {
  return typeof location === 'undefined' ? null : new URLSearchParams(location.search).get('conversation');
}

// What the conversations ask of the rest of the page.
export interface ConversationHost {
  showError: (text: string) => void;
  unmounted: () => boolean;
  tick: () => Promise<void>;
  scrollToEnd: () => void;
  focusComposer: () => void;
  // The opening line of a conversation just made, when the greeting mode asks for one.
  greet: (id: string) => Promise<void>;
  // Before a conversation's messages leave the store.
  forgetMessages: (id: string) => void;
  // Conversations with a turn under way: the store holds more of them than a read made before
  // the turn answered.
  busy: () => ReadonlySet<string>;
}

export class Conversations {
  // Conversations the back end does not hold yet (the local placeholder): nothing to rename.
  localOnlyIds = $state.raw<ReadonlySet<string>>(new Set());
  // Conversations with stored messages before the ones the store holds.
  olderIds = $state.raw<ReadonlySet<string>>(new Set());
  // The stored token estimates of the conversations read from the back end, as read.
  storedTokens = $state.raw<ReadonlyMap<string, number>>(new Map());
  // The back end's context limit for each conversation read, as read.
  contextLimits = $state.raw<ReadonlyMap<string, number>>(new Map());

  #held = new Set<string>();
  // Conversations whose stored messages are all in the chat store, and those being read.
  #opened = new Set<string>();
  #opening = new Map<string, Promise<boolean>>();
  // Read failures of conversations shown without being chosen; choosing one reads it again.
  #unreadable = new Set<string>();
  #selection = 0;
  // One read of older messages at a time per conversation, so pages arrive in order.
  #readingOlder = new Map<string, Promise<number>>();

  constructor(private readonly host: ConversationHost) {}

  hold(conversation: ConversationSummary): ConversationSummary {
    this.markHeld(conversation.id);
    return conversation;
  }

  // A conversation that began on this page (nothing stored before it) has every message in the
  // store: reading it back would add the stored copies of messages the page already shows.
  markHeld(id: string): void {
    if (!this.#held.has(id)) this.#opened.add(id);
    this.#held.add(id);
  }

  // The user's choices so far (a conversation chosen, made or deleted): an answer asked for
  // before one of them is older than what it chose.
  get choices(): number {
    return this.#selection;
  }

  // The start's answer: its conversations are stored, and the active one's newest page is read.
  // On a return to the page, a conversation whose turn was under way while the answer was read
  // keeps what the store holds of it (the turn's answer may be newer than the read), and one the
  // user chose while the answer was on its way (`chosen`) stays shown as the store holds it.
  showStart(history: StartHistory, kept: ReadonlySet<string> = new Set(), chosen = ''): void {
    if (history.conversations.length === 0 && history.messages.length === 0) return;
    const c = chat.current;
    // The conversation whose newest page the answer carries.
    const paged = history.activeConversationId ?? history.conversations[0]?.id ?? '';
    const stays = chosen && chatConversations(c.conversations).some((x) => x.id === chosen) ? chosen : '';
    const active = stays || paged;
    const keep = new Set([...kept, stays].filter((id) => id && (this.#opened.has(id) || !this.#held.has(id))));
    for (const x of history.conversations) this.#held.add(x.id);
    this.#opened = new Set([...this.#opened].filter((id) => keep.has(id)));
    this.olderIds = new Set([...this.olderIds].filter((id) => keep.has(id)));
    const keptMessages = c.messages.filter((m) => keep.has(m.conversationId));
    const fresh = paged && !keep.has(paged);
    if (fresh) {
      this.#opened.add(paged);
      if (history.activeConversationId === paged && history.olderMessages) this.setOlder(paged, true);
      if (history.activeConversationId === paged) {
        this.setStoredTokens(paged, history.estimatedTokens, history.modelContextLimit);
      }
    }
    const listed = new Set(history.conversations.map((x) => x.id));
    const conversations = [...history.conversations, ...c.conversations.filter((x) => keep.has(x.id) && !listed.has(x.id))];
    chat.hydrate({ conversations, messages: [...keptMessages, ...(fresh ? history.messages : [])], activeConversationId: active });
  }

  // Every change of the chat store; `loaded`: the start's history step has run.
  upkeep(c: { activeConversationId: string; conversations: ConversationSummary[] }, loaded: boolean): void {
    this.upkeepLocalOnly(c.conversations);
    if (!loaded) return;
    this.openShown(c);
    this.writeActive(c.activeConversationId);
  }

  writeActive(activeId = chat.current.activeConversationId): void {
    const id = activeId.trim();
    if (id) writeKey(storageKeys.activeConversationId, id);
    else removeKey(storageKeys.activeConversationId);
  }

  private upkeepLocalOnly(list: ConversationSummary[]): void {
    const local = new Set(chatConversations(list).filter((c) => !this.#held.has(c.id)).map((c) => c.id));
    const before = this.localOnlyIds;
    if (local.size === before.size && [...local].every((id) => before.has(id))) return;
    this.localOnlyIds = local;
  }

  active(): ConversationSummary | undefined {
    const c = chat.current;
    return chatConversations(c.conversations).find((x) => x.id === c.activeConversationId);
  }

  // Its stored page is in the store already, or it has none.
  isOpen(id: string): boolean {
    return this.#opened.has(id) || !this.#held.has(id);
  }

  // A stored conversation's newest page is read once, the first time it is opened, before
  // anything is added to it; a second ask while the read is under way waits for the same read.
  open(id: string): Promise<boolean> {
    if (this.isOpen(id)) return Promise.resolve(true);
    const pending = this.#opening.get(id);
    if (pending) return pending;
    const read = commands.getConversationMessages(id).then(
      (page) => {
        this.#opening.delete(id);
        if (this.host.unmounted()) return false;
        this.#unreadable.delete(id);
        if (!this.#opened.has(id)) {
          this.#opened.add(id);
          chat.loadMessages(id, page.messages);
          if (page.olderMessages) this.setOlder(id, true);
          this.setStoredTokens(id, page.estimatedTokens, page.modelContextLimit);
        }
        return true;
      },
      (e: unknown) => {
        this.#opening.delete(id);
        this.#unreadable.add(id);
        if (!this.host.unmounted()) this.host.showError(errorText(e, 'Could not load the conversation.'));
        return false;
      },
    );
    this.#opening.set(id, read);
    return read;
  }

  private setStoredTokens(id: string, tokens: number | null, limit: number | null): void {
    if (limit !== null) this.contextLimits = new Map(this.contextLimits).set(id, limit);
    if (tokens === null) return;
    this.storedTokens = new Map(this.storedTokens).set(id, tokens);
  }

  private setOlder(id: string, more: boolean): void {
    if (this.olderIds.has(id) === more) return;
    const next = new Set(this.olderIds);
    if (more) next.add(id);
    else next.delete(id);
    this.olderIds = next;
  }

  // The stored page before the oldest message the store holds of the conversation; a second ask
  // while one is under way waits for it, so no page is read twice.
  loadOlder(id: string): Promise<number> {
    const pending = this.#readingOlder.get(id);
    if (pending) return pending;
    const oldest = chat.current.messages.find((m) => m.conversationId === id);
    if (!this.olderIds.has(id) || !oldest) return Promise.resolve(0);
    const read = commands.getOlderMessages(id, oldest.id).then(
      (page) => {
        this.#readingOlder.delete(id);
        if (this.host.unmounted() || !chat.current.conversations.some((c) => c.id === id)) return 0;
        const before = chat.current.messages.length;
        chat.prependMessages(id, page.messages);
        if (!page.olderMessages) this.setOlder(id, false);
        return chat.current.messages.length - before;
      },
      (e: unknown) => {
        this.#readingOlder.delete(id);
        if (!this.host.unmounted()) this.host.showError(errorText(e, 'Could not load earlier messages.'));
        return 0;
      },
    );
    this.#readingOlder.set(id, read);
    return read;
  }

  // The conversation the chat page shows, when the store came to it without a choice (a
  // deletion, a start whose newest conversation is of another mode), is read where it stands.
  openShown(c: { activeConversationId: string; conversations: ConversationSummary[] }): void {
    const id = activeChatId(c.activeConversationId, c.conversations);
    if (!id || this.#opened.has(id) || this.#opening.has(id) || this.#unreadable.has(id)) return;
    void this.open(id);
  }

  async select(id: string): Promise<void> {
    // Only the latest choice is shown: an earlier one whose read answers later stays behind it.
    const choice = ++this.#selection;
    this.#unreadable.delete(id);
    if (!(await this.open(id))) return;
    if (choice !== this.#selection || !chat.current.conversations.some((c) => c.id === id)) return;
    chat.selectConversation(id);
    await this.host.tick();
    this.host.focusComposer();
    this.host.scrollToEnd();
  }

  async create(): Promise<void> {
    ++this.#selection;
    try {
      const created = this.hold(await commands.createConversation());
      chat.addConversation(created);
      this.host.scrollToEnd();
      await this.host.tick();
      this.host.focusComposer();
      if (settings.current.greetingMode !== 'silent') await this.host.greet(created.id);
    } catch (e) {
      this.host.showError(errorText(e, 'Could not create a new conversation.'));
    }
  }

  async forget(id: string): Promise<void> {
    const wasActive = chat.current.activeConversationId === id;
    this.host.forgetMessages(id);
    chat.deleteConversation(id);
    this.#opened.delete(id);
    this.setOlder(id, false);
    const remaining = chatConversations(chat.current.conversations);
    if (remaining.length === 0) await this.create();
    else if (wasActive) {
      const next = remaining[0].id;
      const choice = ++this.#selection;
      if (!(await this.open(next)) || choice !== this.#selection) return;
      if (!chat.current.conversations.some((c) => c.id === next)) return;
      chat.selectConversation(next);
      this.host.scrollToEnd();
    }
  }

  async rename(id: string, title: string): Promise<void> {
    const trimmed = title.trim();
    if (!trimmed) return;
    try {
      await commands.renameConversation(id, trimmed);
      chat.updateConversation(id, { title: storedTitle(trimmed) });
    } catch (e) {
      this.host.showError(errorText(e, 'Could not rename conversation.'));
    }
  }

  // A conversation whose first act is a picture is named for its prompt, as the back end names it.
  pictureTitle(id: string, prompt: string): void {
    const summary = chat.current.conversations.find((x) => x.id === id);
    if (!summary || !isDefaultTitle(summary.title)) return;
    const title = storedTitle(prompt.trim());
    if (title) chat.updateConversation(id, { title });
  }

  // After the first exchange the stored title is the first message's, until the title task's
  // "conversation-renamed" replaces it; the list shows it at once, not after a restart.
  firstExchangeTitle(id: string): void {
    const c = chat.current;
    const summary = c.conversations.find((x) => x.id === id);
    const users = c.messages.filter((m) => m.conversationId === id && m.role === 'user');
    if (!summary || !isDefaultTitle(summary.title) || users.length !== 1) return;
    const title = storedTitle([...users[0].content].slice(0, titleLimit).join(''));
    if (title) chat.updateConversation(id, { title });
  }
}
