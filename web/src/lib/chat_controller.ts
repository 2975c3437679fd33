// The chat page's wiring (the route "/"): the parts of its behaviour (start-up, the connection
// state, the conversations, the turns, spoken replies, notices, the settings layer and the
// shortcuts), the stores they watch and one summary of their state. The page reads and calls
// the parts.

import { SettingsAutosave } from './autosave';
import { errorText } from './bridge';
import type { ChatPageEvents, ConnectionStatus } from './chat/chat_page';
import { subscribe, type Unsubscribe } from './events';
import { chat, type ChatState } from './stores/chat.svelte';
import { settings, type Settings } from './stores/settings.svelte';
import { Connection } from './chat_controller/connection.svelte';
import { Conversations } from './chat_controller/conversations.svelte';
import { SettingsLayer } from './chat_controller/layers.svelte';
import { Notices, type Toast } from './chat_controller/notices.svelte';
import { outlivingPage } from './chat_controller/outliving.svelte';
import { Shortcuts } from './chat_controller/shortcuts.svelte';
import { ReplySpeech } from './chat_controller/speech.svelte';
import { qaMessage, StartUp } from './chat_controller/start_up.svelte';
import { Turns, type FailedTurn } from './chat_controller/turns.svelte';
import { Drafts } from './chat/drafts';

export { autosaveDelayMs } from './autosave';
export type { ChatPageEvents, ConnectionStatus } from './chat/chat_page';
export { toastMs, snackbarMs } from './chat_controller/notices.svelte';
export { autoPlayMs, browserTtsMarker } from './chat_controller/speech.svelte';
export { qaMessage } from './chat_controller/start_up.svelte';
export { activeChatId, chatConversations, isDefaultTitle, requestedConversation } from './chat_controller/conversations.svelte';

export interface RootState {
  settingsOpen: boolean;
  loaded: boolean;
  // The history step succeeded; the setup wizard shows only over settings that were read.
  loadedOk: boolean;
  ready: boolean;
  accountRequired: boolean;
  chatGptConnected: boolean;
  toast: Toast | null;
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
  // The back end's context limits of the conversations read, as read.
  contextLimits: ReadonlyMap<string, number>;
  // Conversations waiting for a reply, and those whose last send failed.
  waitingIds: ReadonlySet<string>;
  failures: ReadonlyMap<string, FailedTurn>;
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

export class RootController {
  readonly notices = new Notices();
  readonly drafts = new Drafts();
  readonly connection: Connection;
  readonly conversations: Conversations;
  readonly speech: ReplySpeech;
  readonly turns: Turns;
  readonly startUp: StartUp;
  readonly settingsLayer: SettingsLayer;
  readonly shortcuts: Shortcuts;
  private hooks: RootHooks;
  private autosave = new SettingsAutosave((e) => this.notices.showToast('error', errorText(e, 'Could not save settings.')));
  private cleanups: (() => void)[] = [];
  private unsubscribeRenamed: Unsubscribe | undefined;
  private unmounted = false;

  constructor(hooks: Partial<RootHooks> = {}) {
    this.hooks = { ...noHooks, ...hooks };
    const { autosave, notices } = this;
    const unmounted = () => this.unmounted;
    const showError = (text: string) => notices.showToast('error', text);
    // Scrolls once what just changed has been drawn; a scroll before that measures the old list.
    const showNewest = async () => {
      await this.hooks.tick();
      this.hooks.scrollToEnd();
    };
    const ui = {
      tick: () => this.hooks.tick(),
      scrollToEnd: () => this.hooks.scrollToEnd(),
      focusComposer: () => this.hooks.focusComposer(),
    };
    this.connection = new Connection(
      () => this.startUp.loaded,
      () => this.turns.asking,
    );
    this.speech = new ReplySpeech(showNewest);
    this.conversations = new Conversations({
      ...ui,
      showError,
      unmounted,
      greet: (id) => this.turns.openingLine(id),
      forgetMessages: (id) => {
        this.speech.forgetConversation(id);
        this.turns.forget(id);
        this.drafts.keep(id, '');
      },
      busy: () => this.turns.waitingIds,
    });
    const { connection, conversations, speech } = this;
    this.turns = new Turns({ autosave, notices, connection, conversations, speech, showNewest });
    this.startUp = new StartUp({ ...ui, autosave, notices, connection, conversations, turns: this.turns, unmounted });
    this.settingsLayer = new SettingsLayer({ autosave, notices, connection, wizardShows: () => this.startUp.wizardShows });
    this.shortcuts = new Shortcuts({
      settingsOpen: () => this.settingsLayer.open,
      sendQa: () => void this.turns.send(qaMessage, [], []),
      newConversation: () => void this.conversations.create(),
      openSettings: () => this.settingsLayer.show(),
      closeSettings: () => void this.settingsLayer.close(),
    });
  }

  get current(): RootState {
    const { startUp, connection, notices, conversations } = this;
    return {
      settingsOpen: this.settingsLayer.open,
      loaded: startUp.loaded,
      loadedOk: startUp.loadedOk,
      ready: startUp.ready,
      accountRequired: startUp.accountRequired,
      chatGptConnected: connection.chatGptConnected,
      toast: notices.toast,
      snackbar: notices.snackbar,
      canSend: connection.canSend,
      connectionStatus: connection.status,
      lastError: connection.lastError,
      autoPlayMessageId: this.speech.autoPlayMessageId,
      localOnlyIds: conversations.localOnlyIds,
      olderIds: conversations.olderIds,
      storedTokens: conversations.storedTokens,
      contextLimits: conversations.contextLimits,
      waitingIds: this.turns.waitingIds,
      failures: this.turns.failures,
      qa: this.shortcuts.qa,
    };
  }

  get isArmed(): boolean {
    return this.autosave.isArmed;
  }

  get autosavePending(): boolean {
    return this.autosave.pending;
  }

  // The page's hooks of a page shown again; the session's state is as it was left.
  attach(hooks: Partial<RootHooks>): void {
    this.hooks = { ...noHooks, ...hooks };
  }

  mount(): Promise<void> {
    this.unmounted = false;
    const onFocus = () => void this.connection.refreshChatGpt();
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
    return this.startUp.run();
  }

  // The page is left: its listeners go and a pending settings change is written. The turns,
  // their notices, the drafts and the connection state stay for the page's return.
  leave(): void {
    this.unmounted = true;
    this.autosave.flush();
    this.autosave.disarm();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    void this.unsubscribeRenamed?.().catch(() => {});
    this.unsubscribeRenamed = undefined;
    this.speech.dispose();
    this.hooks = noHooks;
  }

  // The session ends: nothing of it is used again.
  unmount(): void {
    this.leave();
    this.autosave.dispose();
    this.notices.dispose();
  }

  private watchStores(): void {
    const settingsChanged = (s: Settings) => {
      this.shortcuts.qa = s.model === 'qa-smoke';
      this.connection.upkeep();
    };
    const chatChanged = (c: ChatState) => {
      this.conversations.upkeep(c, this.startUp.loaded);
      this.turns.syncTyping();
    };
    settingsChanged(settings.current);
    chatChanged(chat.current);
    this.cleanups.push(
      settings.watch((s) => {
        settingsChanged(s);
        this.autosave.schedule();
      }),
      chat.watch(chatChanged),
    );
  }

  openProfile(): void {
    this.hooks.navigate('/agent-profile');
  }

  voiceInput(): void {
    this.notices.showSnackbar(
      'Add your OpenAI API key in Settings -> AI Provider, or an optional Whisper key in Settings -> Voice, to enable voice input.',
    );
  }

  voiceError(message: string): void {
    this.notices.showSnackbar('Voice error: ' + message);
  }

  chatPageEvents(): ChatPageEvents {
    const { turns, conversations, connection } = this;
    return {
      onsend: (d) => void turns.send(d.text, d.attachmentIds, d.attachments),
      onregenerate: (d) => void turns.regenerate(d.assistantId),
      onretry: (d) => void turns.retry(d.conversationId),
      onnewConversation: () => void conversations.create(),
      onselectConversation: (d) => void conversations.select(d.id),
      ondeleteConversation: (d) => void conversations.forget(d.id),
      onrenameConversation: (d) => void conversations.rename(d.id, d.title),
      ongenerateImage: (d) => turns.generateImage(d.prompt),
      ondismissError: () => connection.dismissError(),
      onopenProfile: () => this.openProfile(),
      onvoiceInput: () => this.voiceInput(),
      onvoiceError: (d) => this.voiceError(d.message),
      onloadOlder: (d) => conversations.loadOlder(d.id),
    };
  }
}

// The chat page's state for the app's session: each return to "/" shows the same one.
let session: RootController | undefined;

export function sessionRoot(hooks: Partial<RootHooks>): RootController {
  session ??= outlivingPage(() => new RootController());
  session.attach(hooks);
  return session;
}
