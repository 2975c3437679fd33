// The root page's behaviour: start-up, the settings autosave, the connection state and the
// handlers for what the chat page asks. The Svelte page only renders this state.

import { get, writable, type Readable } from 'svelte/store';

import { SettingsAutosave } from './autosave';
import { errorText, rejectionText } from './bridge';
import * as commands from './commands';
import { modalLayerOpen } from './components/modal_focus';
import { subscribe, type Unsubscribe } from './events';
import { newId, nowIso } from './ids';
import { canSend as readinessRule } from './providers';
import { llmEntryFor, seedDefaultSpeechChains } from './settings/chains';
import { readKey, removeKey, storageKeys, writeKey } from './storage';
import { chat } from './stores/chat';
import { companion } from './stores/companion';
import { platformStore } from './stores/platform';
import { settings } from './stores/settings';
import { startUpdateChecker } from './updater';
import { repliesMuted } from './chat/session_card';
import type { ChatPageEvents, ConnectionStatus } from './chat/chat_page';
import { describeFailure, describeFixedFailure } from './chat/failure';
import { storedTitle, titleLimit } from './chat/sidebar';
import type { ChatMessage, ConversationSummary, MessageAttachment, PlatformSession } from './types';

export { autosaveDelayMs } from './autosave';
export type { ChatPageEvents, ConnectionStatus } from './chat/chat_page';
export const toastMs = 3200;
export const snackbarMs = 2000;
export const autoPlayMs = 600;
export const qaMessage = 'hello from smoke qa';
export const browserTtsMarker = '__browser_tts__';

// The account service's answers at start: no session when none was asked or none came.
interface AccountAnswer {
  configured: boolean;
  session?: PlatformSession | null;
}

export interface RootState {
  settingsOpen: boolean;
  loaded: boolean;
  // The history step succeeded; the setup wizard shows only over settings that were read.
  loadedOk: boolean;
  ready: boolean;
  accountRequired: boolean;
  chatGptConnected: boolean;
  // `details`: the raw text of a failure, shown under its plain sentence.
  toast: { kind: 'error' | 'success'; text: string; details?: string } | null;
  snackbar: string;
  canSend: boolean;
  connectionStatus: ConnectionStatus;
  lastError: string;
  autoPlayMessageId: string;
  // Conversations the back end does not hold yet (the local placeholder): nothing to rename.
  localOnlyIds: ReadonlySet<string>;
  // Conversations with stored messages before the ones the store holds.
  olderIds: ReadonlySet<string>;
  // The stored token estimates of the conversations read from the back end, as read.
  storedTokens: ReadonlyMap<string, number>;
  qa: boolean;
}

export interface RootHooks {
  tick: () => Promise<void>;
  scrollToEnd: () => void;
  focusComposer: () => void;
  navigate: (path: string) => void;
}

const noHooks: RootHooks = {
  tick: () => Promise.resolve(),
  scrollToEnd: () => {},
  focusComposer: () => {},
  navigate: () => {},
};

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

export class RootController {
  readonly state;
  private hooks: RootHooks;
  private autosave = new SettingsAutosave((e) => this.showToast('error', errorText(e, 'Could not save settings.')));
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private snackbarTimer: ReturnType<typeof setTimeout> | undefined;
  private spoken = new Set<string>();
  private audioUrls = new Map<string, string>();
  private cleanups: (() => void)[] = [];
  private unsubscribeRenamed: Unsubscribe | undefined;
  private unmounted = false;
  private held = new Set<string>();
  // Conversations whose stored messages are all in the chat store, and those being read.
  private opened = new Set<string>();
  private opening = new Map<string, Promise<boolean>>();
  // Read failures of conversations shown without being chosen; choosing one reads it again.
  private unreadable = new Set<string>();
  private selection = 0;
  // Turns (replies, opening lines, pictures) still awaited: the typing state lasts until the last.
  private pendingTurns = 0;
  // One read of older messages at a time per conversation, so pages arrive in order.
  private readingOlder = new Map<string, Promise<number>>();

  constructor(hooks: Partial<RootHooks> = {}) {
    this.hooks = { ...noHooks, ...hooks };
    this.state = writable<RootState>({
      settingsOpen: false,
      loaded: false,
      loadedOk: false,
      ready: false,
      accountRequired: true,
      chatGptConnected: false,
      toast: null,
      snackbar: '',
      canSend: false,
      connectionStatus: 'connecting',
      lastError: '',
      autoPlayMessageId: '',
      localOnlyIds: new Set<string>(),
      olderIds: new Set<string>(),
      storedTokens: new Map<string, number>(),
      qa: false,
    });
  }

  get current(): RootState {
    return get(this.state);
  }

  private patch(changes: Partial<RootState>): void {
    this.state.update((s) => ({ ...s, ...changes }));
  }

  get isArmed(): boolean {
    return this.autosave.isArmed;
  }

  mount(): Promise<void> {
    const onFocus = () => void this.refreshChatGpt();
    const onBeforeUnload = () => this.autosave.flush();
    if (typeof window !== 'undefined') {
      window.addEventListener('focus', onFocus);
      window.addEventListener('beforeunload', onBeforeUnload);
      this.cleanups.push(() => {
        window.removeEventListener('focus', onFocus);
        window.removeEventListener('beforeunload', onBeforeUnload);
      });
    }
    subscribe('conversation-renamed', (e) =>
      chat.updateConversation(e.payload.conversationId, { title: e.payload.title }),
    ).then(
      (un) => {
        if (this.unmounted) void un().catch(() => {});
        else this.unsubscribeRenamed = un;
      },
      () => {},
    );
    this.watchStores();
    return this.startUp();
  }

  unmount(): void {
    this.unmounted = true;
    this.autosave.flush();
    this.autosave.dispose();
    if (this.toastTimer) clearTimeout(this.toastTimer);
    if (this.snackbarTimer) clearTimeout(this.snackbarTimer);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    void this.unsubscribeRenamed?.().catch(() => {});
    for (const url of this.audioUrls.values()) URL.revokeObjectURL(url);
    this.audioUrls.clear();
  }

  private watchStores(): void {
    let first = true;
    this.cleanups.push(
      settings.subscribe((s) => {
        this.patch({ qa: s.model === 'qa-smoke' });
        this.upkeepStatus();
        if (first) first = false;
        else this.autosave.schedule();
      }),
    );
    this.cleanups.push(
      chat.subscribe((c) => {
        this.upkeepLocalOnly(c.conversations);
        if (!this.current.loaded) return;
        this.openShown(c);
        const id = c.activeConversationId.trim();
        if (id) writeKey(storageKeys.activeConversationId, id);
        else removeKey(storageKeys.activeConversationId);
      }),
    );
  }

  private hold(conversation: ConversationSummary): ConversationSummary {
    this.markHeld(conversation.id);
    return conversation;
  }

  // A conversation that began on this page (nothing stored before it) has every message in the
  // store: reading it back would add the stored copies of messages the page already shows.
  private markHeld(id: string): void {
    if (!this.held.has(id)) this.opened.add(id);
    this.held.add(id);
  }

  private upkeepLocalOnly(list: ConversationSummary[]): void {
    const local = new Set(chatConversations(list).filter((c) => !this.held.has(c.id)).map((c) => c.id));
    const before = this.current.localOnlyIds;
    if (local.size === before.size && [...local].every((id) => before.has(id))) return;
    this.patch({ localOnlyIds: local });
  }

  // Readiness and the status the chat page shows.
  private upkeepStatus(): void {
    const s = settings.current();
    const st = this.current;
    const can = readinessRule(s, st.chatGptConnected);
    let status = st.connectionStatus;
    if (!st.loaded) status = 'connecting';
    else if (status !== 'error') status = can ? 'ready' : 'connecting';
    if (can !== st.canSend || status !== st.connectionStatus) this.patch({ canSend: can, connectionStatus: status });
  }

  get autosavePending(): boolean {
    return this.autosave.pending;
  }

  showToast(kind: 'error' | 'success', text: string, details = ''): void {
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.patch({ toast: details ? { kind, text, details } : { kind, text } });
    this.toastTimer = setTimeout(() => this.patch({ toast: null }), toastMs);
  }

  showSnackbar(text: string): void {
    if (this.snackbarTimer) clearTimeout(this.snackbarTimer);
    this.patch({ snackbar: text });
    this.snackbarTimer = setTimeout(() => this.patch({ snackbar: '' }), snackbarMs);
  }

  async refreshChatGpt(): Promise<boolean> {
    let connected = false;
    try {
      connected = (await commands.getCodexOauthStatus()).connected === true;
    } catch {
      connected = false;
    }
    this.patch({ chatGptConnected: connected });
    this.upkeepStatus();
    return connected;
  }

  private async startUp(): Promise<void> {
    let loadedOk = false;
    // The reads that do not depend on each other go out together: the shell waits for one round
    // trip, not for four in a row.
    const chatGpt = this.refreshChatGpt();
    // A page that opened a conversation for the user (the lesson hand-off) names it in the address.
    // Storage that refuses the read fails the history step, as a refused command does.
    const startHistory = (async () => {
      const wanted = [requestedConversation(), readKey(storageKeys.activeConversationId)].filter(
        (id): id is string => !!id,
      );
      return commands.getStartHistory(wanted);
    })();
    const account = this.readAccount();
    try {
      const history = await startHistory;
      // A page left before the answer leaves the stores to the page now shown.
      if (this.unmounted) return;
      if (history.settings) settings.setAll(history.settings);
      // The history shows first: a set-up step that fails must not hide it.
      if (history.conversations.length > 0 || history.messages.length > 0) {
        const active = history.activeConversationId ?? history.conversations[0]?.id;
        for (const c of history.conversations) this.held.add(c.id);
        if (active) this.opened.add(active);
        if (active && history.activeConversationId === active && history.olderMessages) this.setOlder(active, true);
        if (active && history.activeConversationId === active) this.setStoredTokens(active, history.estimatedTokens);
        chat.hydrate({ conversations: history.conversations, messages: history.messages, activeConversationId: active });
      }
      if (history.settings && !settings.current().setupComplete) {
        try {
          await this.silentSetup(await chatGpt);
        } catch (e) {
          // The history was read: the autosave stays on and writes the completed set-up later.
          this.showToast('error', rejectionText(e, 'Could not save settings.'));
        }
      }
      // The provider's answer can take a network round trip: the status shows it when it comes,
      // and the page does not wait for it.
      if (settings.current().setupComplete) void this.connectionCheck();
      else {
        await chatGpt;
        this.patch({ connectionStatus: readinessRule(settings.current(), this.current.chatGptConnected) ? 'ready' : 'connecting' });
      }
      loadedOk = true;
    } catch (e) {
      this.showToast('error', rejectionText(e, 'Could not load history.'));
    }
    if (this.unmounted) return;
    this.autosave.arm(loadedOk);
    this.patch({ loaded: true, loadedOk });
    this.upkeepStatus();
    // Loading counts as a change: the settings now in the store are saved once.
    this.autosave.schedule();
    this.writeActiveConversation();
    this.openShown(chat.current());

    await this.accountStep(account);
    this.patch({ ready: true });
    startUpdateChecker();
    if (this.unmounted) return;

    // After a failed history step the store does not show what is stored: a first conversation
    // made now could stand beside the user's own.
    if (loadedOk && settings.current().setupComplete && chatConversations(chat.current().conversations).length === 0) {
      try {
        const created = this.hold(await commands.createConversation());
        chat.addConversation(created);
        this.hooks.scrollToEnd();
        if (settings.current().greetingMode !== 'silent') await this.openingLine(created.id);
      } catch (e) {
        this.showToast('error', errorText(e, 'Could not create your first conversation.'));
      }
    }
    if (settings.current().model === 'qa-smoke' && chat.current().messages.length === 0) {
      await this.send(qaMessage, [], []).catch(() => {});
    }
  }

  private writeActiveConversation(): void {
    const id = chat.current().activeConversationId.trim();
    if (id) writeKey(storageKeys.activeConversationId, id);
    else removeKey(storageKeys.activeConversationId);
  }

  // A build without an account service has no sign-in gate; the stored session is asked only of
  // one that has it, and only when the store holds none.
  private async readAccount(): Promise<AccountAnswer> {
    // An unanswered question counts as a service: the gate errs on the side of signing in.
    const configured = await commands.platformIsConfigured().then(
      (answer) => answer !== false,
      () => true,
    );
    if (!configured || platformStore.current().session) return { configured };
    try {
      return { configured, session: await commands.platformGetSession() };
    } catch {
      // Without an answer the sign-in screen shows.
      return { configured };
    }
  }

  private async accountStep(account: Promise<AccountAnswer>): Promise<void> {
    const { configured, session } = await account;
    this.patch({ accountRequired: configured });
    if (!configured || session === undefined || this.unmounted) return;
    if (!platformStore.current().session) platformStore.setSession(session);
  }

  // A returning user with a ChatGPT sign-in or a reachable provider skips the wizard.
  private async silentSetup(chatGptConnected: boolean): Promise<void> {
    if (chatGptConnected) {
      settings.markSetupComplete();
      await commands.saveSettings(settings.current());
      this.patch({ connectionStatus: 'ready', lastError: '' });
      return;
    }
    if (!(await this.connectionCheck())) {
      this.patch({ connectionStatus: 'connecting', lastError: '' });
      return;
    }
    settings.markSetupComplete();
    await commands.saveSettings(settings.current());
  }

  async connectionCheck(): Promise<boolean> {
    const connected = await this.refreshChatGpt();
    if (!readinessRule(settings.current(), connected)) {
      this.patch({ connectionStatus: 'connecting', lastError: '' });
      return false;
    }
    try {
      const result = await commands.direct.checkConnection();
      if (result.success) {
        this.patch({ connectionStatus: 'ready', lastError: '' });
        return true;
      }
      this.patch({ connectionStatus: 'error', lastError: result.message });
      return false;
    } catch (e) {
      this.patch({ connectionStatus: 'error', lastError: errorText(e, 'Could not verify the provider.') });
      return false;
    }
  }

  // The turn reads the stored settings: a change still pending is saved first; skipped while no
  // load has succeeded.
  private async saveBeforeTurn(): Promise<void> {
    await this.autosave.savePending();
  }

  private activeChat(): ConversationSummary | undefined {
    const c = chat.current();
    return chatConversations(c.conversations).find((x) => x.id === c.activeConversationId);
  }

  async send(text: string, attachmentIds: string[], attachments: MessageAttachment[]): Promise<void> {
    try {
      await this.saveBeforeTurn();
    } catch (e) {
      this.showToast('error', errorText(e, 'Could not save settings.'));
      return;
    }
    let conversation = this.activeChat();
    if (!conversation) {
      try {
        conversation = this.hold(await commands.createConversation());
        chat.addConversation(conversation);
      } catch (e) {
        this.showToast('error', errorText(e, 'Could not start a conversation.'));
        return;
      }
    }
    // The stored messages come before the new one (the read shows its own failure).
    if (!(await this.openConversation(conversation.id))) return;
    chat.pushMessage({
      id: newId(),
      conversationId: conversation.id,
      role: 'user',
      content: text,
      createdAt: nowIso(),
      attachments,
    });
    this.beginTurn();
    this.patch({ connectionStatus: 'connecting', lastError: '' });
    void this.showNewest();
    try {
      const reply = await commands.sendMessage(conversation.id, text, settings.current().thinkingLevel, attachmentIds);
      // The back end made the row of a first message's conversation.
      this.markHeld(conversation.id);
      this.firstExchangeTitle(conversation.id);
      this.afterReply(reply.message);
    } catch (e) {
      this.turnFailed(e);
    } finally {
      this.endTurn();
      await this.showNewest();
    }
  }

  private beginTurn(): void {
    ++this.pendingTurns;
    chat.setTyping(true);
  }

  private endTurn(): void {
    this.pendingTurns = Math.max(0, this.pendingTurns - 1);
    chat.setTyping(this.pendingTurns > 0);
  }

  // After the first exchange the stored title is the first message's, until the title task's
  // "conversation-renamed" replaces it; the list shows it at once, not after a restart.
  private firstExchangeTitle(id: string): void {
    const c = chat.current();
    const summary = c.conversations.find((x) => x.id === id);
    const users = c.messages.filter((m) => m.conversationId === id && m.role === 'user');
    if (!summary || !isDefaultTitle(summary.title) || users.length !== 1) return;
    const title = storedTitle([...users[0].content].slice(0, titleLimit).join(''));
    if (title) chat.updateConversation(id, { title });
  }

  // Scrolls once what just changed has been drawn; a scroll before that measures the old list.
  private async showNewest(): Promise<void> {
    await this.hooks.tick();
    this.hooks.scrollToEnd();
  }

  async regenerate(assistantId: string): Promise<void> {
    chat.removeMessage(assistantId);
    this.beginTurn();
    this.patch({ connectionStatus: 'connecting', lastError: '' });
    void this.showNewest();
    const c = chat.current();
    try {
      const reply = await commands.regenerateResponse(
        activeChatId(c.activeConversationId, c.conversations),
        assistantId,
        settings.current().thinkingLevel,
      );
      this.afterReply(reply.message);
    } catch (e) {
      this.turnFailed(e);
    } finally {
      this.endTurn();
      await this.showNewest();
    }
  }

  // The composer was cleared at send; what the user typed or staged since is theirs.
  private afterReply(message: ChatMessage): void {
    chat.pushMessage(message);
    this.patch({ connectionStatus: 'ready', lastError: '' });
    if (message.content.trim()) {
      commands.direct.notifyReply(get(companion).name, message.content).catch(() => {});
    }
    void this.speak(message);
  }

  private turnFailed(e: unknown): void {
    const text = rejectionText(e, 'Could not reach the provider.');
    this.patch({ connectionStatus: 'error', lastError: text });
    const shown = describeFailure(text);
    this.showToast('error', shown.lead, shown.details);
  }

  async speak(message: ChatMessage): Promise<void> {
    const s = settings.current();
    if (message.role !== 'assistant' || this.spoken.has(message.id) || !message.content.trim()) return;
    if (s.ttsProvider === 'none') return;
    this.spoken.add(message.id);
    if (s.ttsProvider === 'browser') {
      this.speakWithSystem(message.content, s.playbackSpeed);
      return;
    }
    try {
      const bytes = await commands.generateTts(message.content);
      if (!bytes || bytes.length === 0) return;
      const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' }));
      const earlier = this.audioUrls.get(message.id);
      if (earlier) URL.revokeObjectURL(earlier);
      this.audioUrls.set(message.id, url);
      chat.setMessageAudioUrl(message.id, url);
      this.patch({ autoPlayMessageId: message.id });
      void this.showNewest();
      setTimeout(() => {
        if (this.current.autoPlayMessageId === message.id) this.patch({ autoPlayMessageId: '' });
      }, autoPlayMs);
    } catch (e) {
      if (e === browserTtsMarker) this.speakWithSystem(message.content, s.playbackSpeed);
    }
  }

  private speakWithSystem(text: string, rate: number): void {
    // A voice toggle that reads "Muted" silences the system voice too.
    if (repliesMuted(settings.current())) return;
    if (typeof speechSynthesis === 'undefined' || typeof SpeechSynthesisUtterance === 'undefined') return;
    speechSynthesis.cancel();
    const utterance = new SpeechSynthesisUtterance(text);
    utterance.rate = rate;
    speechSynthesis.speak(utterance);
  }

  async openingLine(conversationId: string): Promise<void> {
    if (chat.current().messages.some((m) => m.conversationId === conversationId)) return;
    this.beginTurn();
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
        void this.showNewest();
        void this.speak(message);
      }
    } catch {
      // An opening line is a courtesy; the chat works without it.
    } finally {
      this.endTurn();
    }
  }

  async newConversation(): Promise<void> {
    ++this.selection;
    try {
      const created = this.hold(await commands.createConversation());
      chat.addConversation(created);
      this.hooks.scrollToEnd();
      await this.hooks.tick();
      this.hooks.focusComposer();
      if (settings.current().greetingMode !== 'silent') await this.openingLine(created.id);
    } catch (e) {
      this.showToast('error', errorText(e, 'Could not create a new conversation.'));
    }
  }

  // A stored conversation's newest page is read once, the first time it is opened, before
  // anything is added to it; a second ask while the read is under way waits for the same read.
  private openConversation(id: string): Promise<boolean> {
    if (this.opened.has(id) || !this.held.has(id)) return Promise.resolve(true);
    const pending = this.opening.get(id);
    if (pending) return pending;
    const read = commands.getConversationMessages(id).then(
      (page) => {
        this.opening.delete(id);
        if (this.unmounted) return false;
        this.unreadable.delete(id);
        if (!this.opened.has(id)) {
          this.opened.add(id);
          chat.loadMessages(id, page.messages);
          if (page.olderMessages) this.setOlder(id, true);
          this.setStoredTokens(id, page.estimatedTokens);
        }
        return true;
      },
      (e: unknown) => {
        this.opening.delete(id);
        this.unreadable.add(id);
        if (!this.unmounted) this.showToast('error', errorText(e, 'Could not load the conversation.'));
        return false;
      },
    );
    this.opening.set(id, read);
    return read;
  }

  private setStoredTokens(id: string, tokens: number | null): void {
    if (tokens === null) return;
    this.patch({ storedTokens: new Map(this.current.storedTokens).set(id, tokens) });
  }

  private setOlder(id: string, more: boolean): void {
    if (this.current.olderIds.has(id) === more) return;
    const next = new Set(this.current.olderIds);
    if (more) next.add(id);
    else next.delete(id);
    this.patch({ olderIds: next });
  }

  // The stored page before the oldest message the store holds of the conversation; a second ask
  // while one is under way waits for it, so no page is read twice.
  loadOlder(id: string): Promise<number> {
    const pending = this.readingOlder.get(id);
    if (pending) return pending;
    const oldest = chat.current().messages.find((m) => m.conversationId === id);
    if (!this.current.olderIds.has(id) || !oldest) return Promise.resolve(0);
    const read = commands.getOlderMessages(id, oldest.id).then(
      (page) => {
        this.readingOlder.delete(id);
        if (this.unmounted || !chat.current().conversations.some((c) => c.id === id)) return 0;
        const before = chat.current().messages.length;
        chat.prependMessages(id, page.messages);
        if (!page.olderMessages) this.setOlder(id, false);
        return chat.current().messages.length - before;
      },
      (e: unknown) => {
        this.readingOlder.delete(id);
        if (!this.unmounted) this.showToast('error', errorText(e, 'Could not load earlier messages.'));
        return 0;
      },
    );
    this.readingOlder.set(id, read);
    return read;
  }

  // The conversation the chat page shows, when the store came to it without a choice (a
  // deletion, a start whose newest conversation is of another mode), is read where it stands.
  private openShown(c: { activeConversationId: string; conversations: ConversationSummary[] }): void {
    const id = activeChatId(c.activeConversationId, c.conversations);
    if (!id || this.opened.has(id) || this.opening.has(id) || this.unreadable.has(id)) return;
    void this.openConversation(id);
  }

  async selectConversation(id: string): Promise<void> {
    // Only the latest choice is shown: an earlier one whose read answers later stays behind it.
    const choice = ++this.selection;
    this.unreadable.delete(id);
    if (!(await this.openConversation(id))) return;
    if (choice !== this.selection || !chat.current().conversations.some((c) => c.id === id)) return;
    chat.selectConversation(id);
    await this.hooks.tick();
    this.hooks.focusComposer();
    this.hooks.scrollToEnd();
  }

  async forgetConversation(id: string): Promise<void> {
    const wasActive = chat.current().activeConversationId === id;
    for (const m of chat.current().messages) {
      if (m.conversationId !== id) continue;
      const url = this.audioUrls.get(m.id);
      if (url) URL.revokeObjectURL(url);
      this.audioUrls.delete(m.id);
    }
    chat.deleteConversation(id);
    this.opened.delete(id);
    this.setOlder(id, false);
    const remaining = chatConversations(chat.current().conversations);
    if (remaining.length === 0) await this.newConversation();
    else if (wasActive) {
      const next = remaining[0].id;
      const choice = ++this.selection;
      if (!(await this.openConversation(next)) || choice !== this.selection) return;
      if (!chat.current().conversations.some((c) => c.id === next)) return;
      chat.selectConversation(next);
      this.hooks.scrollToEnd();
    }
  }

  async renameConversation(id: string, title: string): Promise<void> {
    const trimmed = title.trim();
    if (!trimmed) return;
    try {
      await commands.renameConversation(id, trimmed);
      chat.updateConversation(id, { title: storedTitle(trimmed) });
    } catch (e) {
      this.showToast('error', errorText(e, 'Could not rename conversation.'));
    }
  }

  // The picture is awaited as a reply is: typing state and a busy status until it comes.
  async generateImage(prompt: string): Promise<boolean> {
    let busy = false;
    try {
      let conversation = this.activeChat();
      if (!conversation) {
        conversation = this.hold(await commands.createConversation('New conversation'));
        chat.addConversation(conversation);
      }
      await this.saveBeforeTurn();
      if (!(await this.openConversation(conversation.id))) return false;
      busy = true;
      this.beginTurn();
      if (this.current.connectionStatus === 'ready') this.patch({ connectionStatus: 'connecting' });
      void this.showNewest();
      const reply = await commands.generateChatImage(conversation.id, prompt);
      chat.pushMessage(reply.message);
      await this.showNewest();
      return true;
    } catch (e) {
      const fixed = 'Could not generate image.';
      const shown = e instanceof Error ? { lead: errorText(e, fixed), details: '' } : describeFixedFailure(fixed, rejectionText(e, ''));
      this.showToast('error', shown.lead, shown.details);
      return false;
    } finally {
      if (busy) {
        this.endTurn();
        this.upkeepStatus();
      }
    }
  }

  dismissError(): void {
    const can = readinessRule(settings.current(), this.current.chatGptConnected);
    this.patch({ connectionStatus: can ? 'ready' : 'connecting', lastError: '' });
  }

  openProfile(): void {
    this.hooks.navigate('/agent-profile');
  }

  voiceInput(): void {
    this.showSnackbar(
      'Add your OpenAI API key in Settings -> AI Provider, or an optional Whisper key in Settings -> Voice, to enable voice input.',
    );
  }

  voiceError(message: string): void {
    this.showSnackbar('Voice error: ' + message);
  }

  // The setup wizard shows over settings that were read, until setup is complete.
  get wizardShows(): boolean {
    return this.current.loadedOk && !settings.current().setupComplete;
  }

  openSettings(): void {
    // Under the wizard, a lightbox or a dialog the panel would take the keyboard from it.
    if (this.wizardShows || modalLayerOpen()) return;
    this.patch({ settingsOpen: true });
  }

  async closeSettings(): Promise<void> {
    this.patch({ settingsOpen: false });
    if (this.autosave.isArmed) {
      try {
        await this.autosave.saveNow();
      } catch (e) {
        this.showToast('error', errorText(e, 'Could not save settings.'));
      }
    }
    await this.connectionCheck();
  }

  async completeSetup(): Promise<void> {
    try {
      const connected = await this.refreshChatGpt();
      const s = settings.current();
      const entry = llmEntryFor(s, connected);
      if (s.llmChain.length === 0 && entry) settings.addLlmChainEntry(entry);
      // Spoken replies then work the same before and after a restart.
      seedDefaultSpeechChains();
      const created = this.hold(await commands.createConversation());
      chat.hydrate({ conversations: [created], messages: [], activeConversationId: created.id });
      await commands.saveSettings(settings.current());
      await this.hooks.tick();
      this.hooks.focusComposer();
      void this.connectionCheck();
      if (settings.current().greetingMode !== 'silent') void this.openingLine(created.id);
      // A companion that cannot send yet is not called ready; the wizard's last step said so.
      if (readinessRule(settings.current(), connected)) this.showToast('success', 'Setup saved. Your companion is ready.');
    } catch (e) {
      this.showToast('error', errorText(e, 'Could not finish setup.'));
    }
  }

  chatPageEvents(): ChatPageEvents {
    return {
      onsend: (d) => void this.send(d.text, d.attachmentIds, d.attachments),
      onregenerate: (d) => void this.regenerate(d.assistantId),
      onnewConversation: () => void this.newConversation(),
      onselectConversation: (d) => void this.selectConversation(d.id),
      ondeleteConversation: (d) => void this.forgetConversation(d.id),
      onrenameConversation: (d) => void this.renameConversation(d.id, d.title),
      ongenerateImage: (d) => this.generateImage(d.prompt),
      ondismissError: () => this.dismissError(),
      onopenProfile: () => this.openProfile(),
      onvoiceInput: () => this.voiceInput(),
      onvoiceError: (d) => this.voiceError(d.message),
      onloadOlder: (d) => this.loadOlder(d.id),
    };
  }

  handleKey(e: KeyboardEvent): void {
    const mod = e.ctrlKey || e.metaKey;
    const st = this.current;
    if (st.qa && e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'y') {
      e.preventDefault();
      void this.send(qaMessage, [], []);
    } else if (mod && e.key === 'n' && !st.settingsOpen) {
      e.preventDefault();
      void this.newConversation();
    } else if (mod && e.key === ',') {
      e.preventDefault();
      this.openSettings();
    } else if (e.key === 'Escape' && st.settingsOpen) {
      void this.closeSettings();
    }
  }
}

export type RootStateStore = Readable<RootState>;
