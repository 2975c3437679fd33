// The page's start: the stored history and settings, the set-up a returning user skips, the
// account gate, and the first conversation; and the set-up the wizard completes.

import type { SettingsAutosave } from '../autosave';
import { errorText, rejectionText } from '../bridge';
import * as commands from '../commands';
import { canSend as readinessRule } from '../providers';
import { llmEntryFor, seedDefaultSpeechChains } from '../settings/chains';
import { readKey, storageKeys } from '../storage';
import { chat } from '../stores/chat.svelte';
import { platformStore } from '../stores/platform.svelte';
import { settings } from '../stores/settings.svelte';
import type { PlatformSession } from '../types';
import { startUpdateChecker } from '../updater.svelte';
import type { Connection } from './connection.svelte';
import { chatConversations, requestedConversation, type Conversations } from './conversations.svelte';
import type { Notices } from './notices.svelte';
import type { Turns } from './turns.svelte';

export const qaMessage = 'hello from smoke qa';

// The account service's answers at start: no session when none was asked or none came.
interface AccountAnswer {
  configured: boolean;
  session?: PlatformSession | null;
}

export interface StartParts {
  autosave: SettingsAutosave;
  notices: Notices;
  connection: Connection;
  conversations: Conversations;
  turns: Turns;
  unmounted: () => boolean;
  tick: () => Promise<void>;
  scrollToEnd: () => void;
  focusComposer: () => void;
}

export class StartUp {
  loaded = $state.raw(false);
  // The history step succeeded; the setup wizard shows only over settings that were read.
  loadedOk = $state.raw(false);
  ready = $state.raw(false);
  accountRequired = $state.raw(true);

  #runs = 0;

  constructor(private readonly parts: StartParts) {}

  // The first start of the session, and each return to the page after it.
  async run(): Promise<void> {
    const { autosave, notices, connection, conversations, turns } = this.parts;
    const run = ++this.#runs;
    // A page left (or shown again) before an answer leaves the stores to the page now shown.
    const unmounted = () => this.parts.unmounted() || run !== this.#runs;
    // A return keeps the session's connection state: a turn under way or failed is not called
    // ready by a check made meanwhile.
    const returning = this.loadedOk;
    let loadedOk = false;
    const busyBefore = turns.waitingIds;
    const choicesBefore = conversations.choices;
    // The reads that do not depend on each other go out together: the shell waits for one round
    // trip, not for four in a row.
    const chatGpt = connection.refreshChatGpt();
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
      if (unmounted()) return;
      if (history.settings) settings.setAll(history.settings);
      // The history shows first: a set-up step that fails must not hide it.
      // A conversation the user chose while the answer was on its way stays shown.
      const chosen = conversations.choices !== choicesBefore ? chat.current.activeConversationId : '';
      conversations.showStart(history, new Set([...busyBefore, ...turns.waitingIds]), chosen);
      turns.syncTyping();
      if (history.settings && !settings.current.setupComplete) {
        try {
          await this.silentSetup(await chatGpt);
        } catch (e) {
          // The history was read: the autosave stays on and writes the completed set-up later.
          notices.showToast('error', rejectionText(e, 'Could not save settings.'));
        }
      }
      // The provider's answer can take a network round trip: the status shows it when it comes,
      // and the page does not wait for it.
      const keepState = returning && (turns.waitingIds.size > 0 || connection.status === 'error');
      if (settings.current.setupComplete) {
        // The status read beside the history serves the check, which goes out before the chat
        // is drawn instead of a read later.
        if (!keepState) void chatGpt.then((connected) => connection.check(connected));
      } else {
        await chatGpt;
        if (!keepState) connection.status = connection.ready ? 'ready' : 'connecting';
      }
      loadedOk = true;
    } catch (e) {
      notices.showToast('error', rejectionText(e, 'Could not load history.'));
    }
    if (unmounted()) return;
    autosave.arm(loadedOk);
    this.loaded = true;
    this.loadedOk = loadedOk;
    connection.upkeep();
    // Loading counts as a change: the settings now in the store are saved once.
    autosave.schedule();
    conversations.writeActive();
    conversations.openShown(chat.current);

    await this.accountStep(account);
    this.ready = true;
    startUpdateChecker();
    if (unmounted()) return;

    // After a failed history step the store does not show what is stored: a first conversation
    // made now could stand beside the user's own.
    if (loadedOk && settings.current.setupComplete && chatConversations(chat.current.conversations).length === 0) {
      try {
        const created = conversations.hold(await commands.createConversation());
        chat.addConversation(created);
        this.parts.scrollToEnd();
        if (settings.current.greetingMode !== 'silent') await turns.openingLine(created.id);
      } catch (e) {
        notices.showToast('error', errorText(e, 'Could not create your first conversation.'));
      }
    }
    if (settings.current.model === 'qa-smoke' && chat.current.messages.length === 0) {
      await turns.send(qaMessage, [], []).catch(() => {});
    }
  }

  // A build without an account service has no sign-in gate; the stored session is asked only of
  // one that has it, and only when the store holds none.
  private async readAccount(): Promise<AccountAnswer> {
    // An unanswered question counts as a service: the gate errs on the side of signing in.
    const configured = await commands.platformIsConfigured().then(
      (answer) => answer !== false,
      () => true,
    );
    if (!configured || platformStore.current.session) return { configured };
    try {
      return { configured, session: await commands.platformGetSession() };
    } catch {
      // Without an answer the sign-in screen shows.
      return { configured };
    }
  }

  private async accountStep(account: Promise<AccountAnswer>): Promise<void> {
    const { configured, session } = await account;
    this.accountRequired = configured;
    if (!configured || session === undefined || this.parts.unmounted()) return;
    if (!platformStore.current.session) platformStore.setSession(session);
  }

  // A returning user with a ChatGPT sign-in or a reachable provider skips the wizard.
  private async silentSetup(chatGptConnected: boolean): Promise<void> {
    const { connection } = this.parts;
    if (chatGptConnected) {
      settings.markSetupComplete();
      await commands.saveSettings(settings.current);
      connection.show('ready');
      return;
    }
    if (!(await connection.check(chatGptConnected))) {
      connection.show('connecting');
      return;
    }
    settings.markSetupComplete();
    await commands.saveSettings(settings.current);
  }

  // The setup wizard shows over settings that were read, until setup is complete.
  get wizardShows(): boolean {
    return this.loadedOk && !settings.current.setupComplete;
  }

  async completeSetup(): Promise<void> {
    const { notices, connection, conversations, turns } = this.parts;
    try {
      const connected = await connection.refreshChatGpt();
      const s = settings.current;
      const entry = llmEntryFor(s, connected);
      if (s.llmChain.length === 0 && entry) settings.addLlmChainEntry(entry);
      // Spoken replies then work the same before and after a restart.
      seedDefaultSpeechChains();
      const created = conversations.hold(await commands.createConversation());
      chat.hydrate({ conversations: [created], messages: [], activeConversationId: created.id });
      await commands.saveSettings(settings.current);
      await this.parts.tick();
      this.parts.focusComposer();
      void connection.check();
      if (settings.current.greetingMode !== 'silent') void turns.openingLine(created.id);
      // A companion that cannot send yet is not called ready; the wizard's last step said so.
      if (readinessRule(settings.current, connected)) notices.showToast('success', 'Setup saved. Your companion is ready.');
    } catch (e) {
      notices.showToast('error', errorText(e, 'Could not finish setup.'));
    }
  }
}
