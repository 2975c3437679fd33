// The chat's turns: a message sent, a reply asked again, an opening line and a picture, each
// awaited with the typing state until the last one answers.

import { get } from 'svelte/store';

import type { SettingsAutosave } from '../autosave';
import { errorText, rejectionText } from '../bridge';
import { describeFailure, describeFixedFailure } from '../chat/failure';
import * as commands from '../commands';
import { newId, nowIso } from '../ids';
import { chat } from '../stores/chat';
import { companion } from '../stores/companion';
import { settings } from '../stores/settings';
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

export class Turns {
  // Turns (replies, opening lines, pictures) still awaited: the typing state lasts until the last.
  pending = $state.raw(0);

  constructor(private readonly parts: TurnParts) {}

  private begin(): void {
    ++this.pending;
    chat.setTyping(true);
  }

  private end(): void {
    this.pending = Math.max(0, this.pending - 1);
    chat.setTyping(this.pending > 0);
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
    const asked = commands.sendMessage(conversation.id, text, settings.current().thinkingLevel, attachmentIds);
    chat.pushMessage({
      id: newId(),
      conversationId: conversation.id,
      role: 'user',
      content: text,
      createdAt: nowIso(),
      attachments,
    });
    this.begin();
    connection.show('connecting');
    void this.parts.showNewest();
    try {
      const reply = await asked;
      // The back end made the row of a first message's conversation.
      conversations.markHeld(conversation.id);
      conversations.firstExchangeTitle(conversation.id);
      this.afterReply(reply.message);
    } catch (e) {
      this.failed(e);
    } finally {
      this.end();
      await this.parts.showNewest();
    }
  }

  async regenerate(assistantId: string): Promise<void> {
    chat.removeMessage(assistantId);
    this.begin();
    this.parts.connection.show('connecting');
    void this.parts.showNewest();
    const c = chat.current();
    try {
      const reply = await commands.regenerateResponse(
        activeChatId(c.activeConversationId, c.conversations),
        assistantId,
        settings.current().thinkingLevel,
      );
      this.afterReply(reply.message);
    } catch (e) {
      this.failed(e);
    } finally {
      this.end();
      await this.parts.showNewest();
    }
  }

  // The composer was cleared at send; what the user typed or staged since is theirs.
  private afterReply(message: ChatMessage): void {
    chat.pushMessage(message);
    this.parts.connection.show('ready');
    if (message.content.trim()) {
      commands.direct.notifyReply(get(companion).name, message.content).catch(() => {});
    }
    void this.parts.speech.speak(message);
  }

  private failed(e: unknown): void {
    const text = rejectionText(e, 'Could not reach the provider.');
    this.parts.connection.show('error', text);
    const shown = describeFailure(text);
    this.parts.notices.showToast('error', shown.lead, shown.details);
  }

  async openingLine(conversationId: string): Promise<void> {
    if (chat.current().messages.some((m) => m.conversationId === conversationId)) return;
    this.begin();
    try {
      const text = await commands.direct.generateConversationOpening(conversationId);
      const trimmed = (text ?? '').trim();
      const duplicate = chat
        .current()
        .messages.some((m) => m.conversationId === conversationId && m.role === 'assistant' && m.content.trim() === trimmed);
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
      this.end();
    }
  }

  // The picture is awaited as a reply is: typing state and a busy status until it comes.
  async generateImage(prompt: string): Promise<boolean> {
    const { connection, conversations } = this.parts;
    let busy = false;
    try {
      let conversation = conversations.active();
      if (!conversation) {
        conversation = conversations.hold(await commands.createConversation('New conversation'));
        chat.addConversation(conversation);
      }
      await this.saveBeforeTurn();
      if (!(await conversations.open(conversation.id))) return false;
      busy = true;
      this.begin();
      if (connection.status === 'ready') connection.status = 'connecting';
      void this.parts.showNewest();
      const reply = await commands.generateChatImage(conversation.id, prompt);
      chat.pushMessage(reply.message);
      await this.parts.showNewest();
      return true;
    } catch (e) {
      const fixed = 'Could not generate image.';
      const shown = e instanceof Error ? { lead: errorText(e, fixed), details: '' } : describeFixedFailure(fixed, rejectionText(e, ''));
      this.parts.notices.showToast('error', shown.lead, shown.details);
      return false;
    } finally {
      if (busy) {
        this.end();
        connection.upkeep();
      }
    }
  }
}
