// The ChatGPT sign-in, whether a message can be sent and the provider's status the chat shows.

import { errorText } from '../bridge';
import type { ConnectionStatus } from '../chat/chat_page';
import * as commands from '../commands';
import { canSend as readinessRule } from '../providers';
import { settings } from '../stores/settings.svelte';

export class Connection {
  chatGptConnected = $state.raw(false);
  canSend = $state.raw(false);
  status = $state.raw<ConnectionStatus>('connecting');
  lastError = $state.raw('');

  // `loaded`: the start's history step has run; before it the status stays "connecting".
  // `busy`: a turn is under way, which the status shows until it answers.
  constructor(
    private readonly loaded: () => boolean,
    private readonly busy: () => boolean = () => false,
  ) {}

  // Whether the settings as they stand could send a message.
  get ready(): boolean {
    return readinessRule(settings.current, this.chatGptConnected);
  }

  show(status: ConnectionStatus, lastError = ''): void {
    this.status = status;
    this.lastError = lastError;
  }

  // Readiness and the status the chat page shows.
  upkeep(): void {
    const can = this.ready;
    let status = this.status;
    if (!this.loaded()) status = 'connecting';
    else if (status !== 'error') status = can && !this.busy() ? 'ready' : 'connecting';
    this.canSend = can;
    this.status = status;
  }

  async refreshChatGpt(): Promise<boolean> {
    let connected = false;
    try {
      connected = (await commands.getCodexOauthStatus()).connected === true;
    } catch {
      connected = false;
    }
    this.chatGptConnected = connected;
    this.upkeep();
    return connected;
  }

  // `known`: the ChatGPT status just read (the start asks it once, beside the history).
  async check(known?: boolean): Promise<boolean> {
    const connected = known ?? (await this.refreshChatGpt());
    if (!readinessRule(settings.current, connected)) {
      this.show('connecting');
      return false;
    }
    try {
      const result = await commands.direct.checkConnection();
      if (result.success) {
        this.show('ready');
        return true;
      }
      this.show('error', result.message);
      return false;
    } catch (e) {
      this.show('error', errorText(e, 'Could not verify the provider.'));
      return false;
    }
  }

  dismissError(): void {
    this.show(this.ready ? 'ready' : 'connecting');
  }
}
