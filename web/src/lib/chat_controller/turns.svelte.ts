// The chat's turns: a message sent, a reply asked again, an opening line and a picture, each
// awaited with the typing state of its own conversation until the last one there answers. They
// belong to the app's session, not to a page: a reply or a failure that comes while the user is
// elsewhere is in its conversation when they come back.

import type { SettingsAutosave } from '../autosave';
import { errorText, rejectionText } from '../bridge';
import type { FailedTurn } from '../chat/chat_page';
import { describeFailure, describeFixedFailure } from '../chat/failure';
import * as commands from '../commands';
import { newId, nowIso } from '../ids';
import { chat } from '../stores/chat.svelte';
import { companion } from '../stores/companion.svelte';
import { settings } from '../stores/settings.svelte';
import type { ChatMessage, MessageAttachment } from '../types';
import type { Connection } from './connection.svelte';
import { activeChatId, type Conversations } from './conversations.svelte';
import type { Notices } from './notices.svelte';
import type { ReplySpeech } from './speech.svelte';

export interface TurnParts {
  autosave: SettingsAutosave;
  notices: Notices;
  connection: Connection;
  conversations: Conversations;
  speech: ReplySpeech;
  // Scrolls once what just changed has been drawn.
  showNewest: () => Promise<void>;
}

export type { FailedTurn } from '../chat/chat_page';

function without<K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

export class Turns {
  // Turns (replies, opening lines, pictures) still awaited, per conversation: its typing state
  // lasts until the last of its own.
  pending = $state.raw<ReadonlyMap<string, number>>(new Map());
  failures = $state.raw<ReadonlyMap<string, FailedTurn>>(new Map());
  // Replies being asked again: they stay shown until their successor comes.
  replacing = $state.raw<ReadonlySet<string>>(new Set());

  constructor(private readonly parts: TurnParts) {}

  pendingIn(conversationId: string): number {
    return this.pending.get(conversationId) ?? 0;
  }

  // The conversations waiting for a reply (or an opening line, or a picture).
  get waitingIds(): ReadonlySet<string> {
    return new Set(this.pending.keys());
  }

  // Turns that asked the provider for a reply or a picture: the status shows them as busy.
  #asking = 0;

  get asking(): boolean {
    return this.#asking > 0;
  }

  private begin(conversationId: string, asking = true): void {
    if (asking) ++this.#asking;
    const next = new Map(this.pending);
    next.set(conversationId, this.pendingIn(conversationId) + 1);
    this.pending = next;
    this.syncTyping();
  }

  private end(conversationId: string, asking = true): void {
    if (asking) this.#asking = Math.max(0, this.#asking - 1);
    const left = this.pendingIn(conversationId) - 1;
    const next = new Map(this.pending);
    if (left > 0) next.set(conversationId, left);
    else next.delete(conversationId);
    this.pending = next;
    this.syncTyping();
  }

  // The chat store's typing flag is the shown conversation's.
  syncTyping(): void {
    const c = chat.current;
    const typing = this.pendingIn(activeChatId(c.activeConversationId, c.conversations)) > 0;
    if (c.isTyping !== typing) chat.setTyping(typing);
  }

  // The turn reads the stored settings: a change still pending is saved first; skipped while no
  // load has succeeded.
  private async saveBeforeTurn(): Promise<void> {
    await this.parts.autosave.savePending();
  }

  async send(text: string, attachmentIds: string[], attachments: MessageAttachment[]): Promise<void> {
    const { autosave, notices, connection, conversations } = this.parts;
    // Every await lets the page lay out and draw first; the usual turn has nothing to wait for,
    // so its message goes out while the keypress is still being handled.
    if (!autosave.nothingToSave) {
      try {
        await this.saveBeforeTurn();
      } catch (e) {
        notices.showToast('error', errorText(e, 'Could not save settings.'));
        return;
      }
    }
    let conversation = conversations.active();
    if (!conversation) {
      try {
        conversation = conversations.hold(await commands.createConversation());
        chat.addConversation(conversation);
      } catch (e) {
        notices.showToast('error', errorText(e, 'Could not start a conversation.'));
        return;
      }
    }
    // The stored messages come before the new one (the read shows its own failure).
    if (!conversations.isOpen(conversation.id) && !(await conversations.open(conversation.id))) return;
    // Asked before the page shows the message, so drawing it overlaps the turn.
    const asked = commands.sendMessage(conversation.id, text, settings.current.thinkingLevel, attachmentIds);
    chat.pushMessage({
      id: newId(),
      conversationId: conversation.id,
      role: 'user',
      content: text,
      createdAt: nowIso(),
      attachments,
    });
    this.failures = without(this.failures, conversation.id);
    this.begin(conversation.id);
    connection.show('connecting');
    void this.parts.showNewest();
    try {
      const reply = await asked;
      // The back end made the row of a first message's conversation.
      conversations.markHeld(conversation.id);
      conversations.firstExchangeTitle(conversation.id);
      this.afterReply(reply.message);
    } catch (e) {
      this.failed(e, conversation.id);
    } finally {
      this.end(conversation.id);
      await this.parts.showNewest();
    }
  }

  // A failed send asked again, storing no second copy of its message: one the back end stored is
  // answered where it stands; one whose send failed before it was stored is sent again.
  async retry(conversationId: string): Promise<void> {
    if (!this.failures.has(conversationId) || this.pendingIn(conversationId) > 0) return;
    const question = chat.current.messages.filter((m) => m.conversationId === conversationId).at(-1);
    if (question?.role !== 'user') return;
    if (!this.parts.autosave.nothingToSave) {
      try {
        await this.saveBeforeTurn();
      } catch (e) {
        this.parts.notices.showToast('error', errorText(e, 'Could not save settings.'));
        return;
      }
    }
    this.failures = without(this.failures, conversationId);
    const { conversations } = this.parts;
    const thinking = settings.current.thinkingLevel;
    await this.awaitReply(
      conversationId,
      async () => {
        if (await this.isStored(conversationId, question)) return commands.regenerateResponse(conversationId, '', thinking);
        const attachmentIds = (question.attachments ?? []).map((a) => a.id);
        return commands.sendMessage(conversationId, question.content, thinking, attachmentIds);
      },
      () => {
        conversations.markHeld(conversationId);
        conversations.firstExchangeTitle(conversationId);
      },
    );
  }

  // Whether the conversation's newest stored message is this question (stored as sent, or as the
  // back end words a message of pictures alone).
  private async isStored(conversationId: string, question: ChatMessage): Promise<boolean> {
    const last = (await commands.getConversationMessages(conversationId)).messages.at(-1);
    return last?.role === 'user' && (last.content === question.content || !question.content.trim());
  }

  // The reply asked again stays shown until its successor comes; a failure leaves it, with its
  // Try again.
  async regenerate(assistantId: string): Promise<void> {
    const c = chat.current;
    const old = c.messages.find((m) => m.id === assistantId);
    const conversationId = old?.conversationId ?? activeChatId(c.activeConversationId, c.conversations);
    this.replacing = new Set(this.replacing).add(assistantId);
    try {
      await this.awaitReply(
        conversationId,
        () => commands.regenerateResponse(conversationId, assistantId, settings.current.thinkingLevel),
        () => chat.removeMessage(assistantId),
      );
    } finally {
      const next = new Set(this.replacing);
      next.delete(assistantId);
      this.replacing = next;
    }
  }

  // `answered` runs once the reply has come, before it is shown.
  private async awaitReply(
    conversationId: string,
    ask: () => Promise<{ message: ChatMessage }>,
    answered: () => void = () => {},
  ): Promise<void> {
    this.begin(conversationId);
    this.parts.connection.show('connecting');
    void this.parts.showNewest();
    try {
      const reply = await ask();
      answered();
      this.afterReply(reply.message);
    } catch (e) {
      this.failed(e, conversationId);
    } finally {
      this.end(conversationId);
      await this.parts.showNewest();
    }
  }

  // The composer was cleared at send; what the user typed or staged since is theirs.
  private afterReply(message: ChatMessage): void {
    chat.pushMessage(message);
    this.parts.connection.show('ready');
    if (message.content.trim()) {
      commands.direct.notifyReply(companion.current.name, message.content).catch(() => {});
    }
    void this.parts.speech.speak(message);
  }

  private failed(e: unknown, conversationId: string): void {
    const text = rejectionText(e, 'Could not reach the provider.');
    this.parts.connection.show('error', text);
    const shown = describeFailure(text);
    this.parts.notices.showToast('error', shown.lead, shown.details);
    // Only a question left without its reply can be asked again.
    const last = chat.current.messages.filter((m) => m.conversationId === conversationId).at(-1);
    if (last?.role === 'user') this.failures = new Map(this.failures).set(conversationId, shown);
  }

  // The conversation went from the store (deleted): nothing of it is kept.
  forget(conversationId: string): void {
    this.failures = without(this.failures, conversationId);
  }

  async openingLine(conversationId: string): Promise<void> {
    if (chat.current.messages.some((m) => m.conversationId === conversationId)) return;
    this.begin(conversationId, false);
    try {
      const text = await commands.direct.generateConversationOpening(conversationId);
      const trimmed = (text ?? '').trim();
      const duplicate = chat.current.messages.some((m) => m.conversationId === conversationId && m.role === 'assistant' && m.content.trim() === trimmed);
      if (trimmed && !duplicate) {
        const message: ChatMessage = {
          id: `opening-${conversationId}`,
          conversationId,
          role: 'assistant',
          content: text,
          createdAt: nowIso(),
        };
        chat.pushMessage(message);
        void this.parts.showNewest();
        void this.parts.speech.speak(message);
      }
    } catch {
      // An opening line is a courtesy; the chat works without it.
    } finally {
      this.end(conversationId, false);
    }
  }

  // The picture is awaited as a reply is: typing state and a busy status until it comes.
  async generateImage(prompt: string): Promise<boolean> {
    const { connection, conversations } = this.parts;
    let busy = '';
    try {
      let conversation = conversations.active();
      if (!conversation) {
        conversation = conversations.hold(await commands.createConversation('New conversation'));
        chat.addConversation(conversation);
      }
      await this.saveBeforeTurn();
      if (!(await conversations.open(conversation.id))) return false;
      busy = conversation.id;
      this.begin(busy);
      if (connection.status === 'ready') connection.status = 'connecting';
      void this.parts.showNewest();
      const reply = await commands.generateChatImage(conversation.id, prompt);
      chat.pushMessage(reply.message);
      conversations.markHeld(conversation.id);
      conversations.pictureTitle(conversation.id, prompt);
      await this.parts.showNewest();
      return true;
    } catch (e) {
      const fixed = 'Could not generate image.';
      const shown = e instanceof Error ? { lead: errorText(e, fixed), details: '' } : describeFixedFailure(fixed, rejectionText(e, ''));
      this.parts.notices.showToast('error', shown.lead, shown.details);
      return false;
    } finally {
      if (busy) {
        this.end(busy);
        connection.upkeep();
      }
    }
  }
}
