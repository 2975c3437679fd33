// The setup wizard's behaviour; SetupWizard.svelte renders this state.

import { describeFailure } from '../chat/failure';
import * as commands from '../commands';
import { subscribe, type EventPayloads, type Unsubscribe } from '../events';
import { anthropicRow, canSend, chatProviders, customRow, customBaseUrlExample, customModelExample, openAiChatRow } from '../providers';
import { settings } from '../stores/settings.svelte';
import { currentSection } from './panel.svelte';
import { adoptChatGptSignIn, switchProvider, type Notice } from './provider_switch';

export type ProviderChoice = 'openai' | 'anthropic' | 'custom';
export type WizardPath = 'chatgpt' | 'manual';

export interface ProviderChoiceRow {
  id: ProviderChoice;
  // The provider the choice switches to; its name is the choice's label.
  providerId: string;
  label: string;
  helper: string;
  baseUrlPlaceholder: string;
  modelPlaceholder: string;
}

// Each choice is named as its provider is everywhere else.
export const providerChoices: readonly ProviderChoiceRow[] = [
  { id: 'openai', providerId: openAiChatRow.id, label: openAiChatRow.name, helper: 'Use your OpenAI API key.', baseUrlPlaceholder: '', modelPlaceholder: '' },
  { id: 'anthropic', providerId: anthropicRow.id, label: anthropicRow.name, helper: 'Use your Anthropic API key.', baseUrlPlaceholder: '', modelPlaceholder: '' },
  {
    id: 'custom',
    providerId: customRow.id,
    label: 'Custom',
    helper: 'Use any OpenAI-compatible endpoint by entering its base URL and model.',
    baseUrlPlaceholder: customBaseUrlExample,
    modelPlaceholder: customModelExample,
  },
];

function choiceRow(choice: ProviderChoice): ProviderChoiceRow {
  return providerChoices.find((c) => c.id === choice) ?? providerChoices[0];
}

// Every provider without a choice of its own (the local servers, OpenRouter) shows as "Custom".
export function choiceOf(provider: string): ProviderChoice {
  return providerChoices.find((c) => c.providerId === provider && c.providerId !== customRow.id)?.id ?? 'custom';
}

export function helperLine(choice: ProviderChoice): string {
  return choiceRow(choice).helper;
}

export function baseUrlPlaceholder(choice: ProviderChoice): string {
  return choiceRow(choice).baseUrlPlaceholder;
}

export function modelPlaceholder(choice: ProviderChoice): string {
  return choiceRow(choice).modelPlaceholder;
}

export const noProviderWarning = 'No AI provider configured yet. You can set this up later in Settings.';

// Where finishing leads: the chat, or the settings' AI Providers section when nothing can send yet.
export type FinishTarget = 'chat' | 'providers';

export interface ReadyStep {
  ready: boolean;
  // The step's leading line: the warning first whenever no provider can send.
  lead: string;
  completionLead: string;
  primary: { label: string; target: FinishTarget };
}

// The last step and the completion screen claim readiness only when a message could be sent.
export function readyStep(companionName: string, ready: boolean): ReadyStep {
  if (ready) {
    return {
      ready,
      lead: `Everything is in place. Start chatting with ${companionName}.`,
      completionLead: 'Your companion is ready. Say hello.',
      primary: { label: 'Start Chatting', target: 'chat' },
    };
  }
  return {
    ready,
    lead: noProviderWarning,
    completionLead: noProviderWarning,
    primary: { label: 'Open AI Providers', target: 'providers' },
  };
}

export const finishDelayMs = 1500;
export const advanceDelayMs = 900;

export interface WizardState {
  step: number;
  finishing: boolean;
  path: WizardPath;
  providerChoice: ProviderChoice;
  connected: boolean;
  signingIn: boolean;
  testing: boolean;
  deviceCode: EventPayloads['oauth-device-code'] | null;
  notice: Notice | null;
  finishTarget: FinishTarget;
}

export class WizardController {
  #state = $state.raw<WizardState>({
    step: 0,
    finishing: false,
    path: 'chatgpt',
    providerChoice: choiceOf(settings.current.provider),
    connected: false,
    signingIn: false,
    testing: false,
    deviceCode: null,
    notice: null,
    finishTarget: 'chat',
  });
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private listeners: Unsubscribe[] = [];
  private dropped = false;

  constructor(private oncomplete: (target: FinishTarget) => void) {}

  get current(): WizardState {
    return this.#state;
  }

  private patch(changes: Partial<WizardState>): void {
    this.#state = { ...this.#state, ...changes };
  }

  private later(fn: () => void, ms: number): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      fn();
    }, ms);
    this.timers.add(timer);
  }

  private readonly setNotice = (notice: Notice | null) => this.patch({ notice });

  async mount(): Promise<void> {
    void this.refreshStatus();
    const keep = (un: Unsubscribe) => {
      if (this.dropped) void un().catch(() => {});
      else this.listeners.push(un);
    };
    subscribe('oauth-device-code', (e) => this.patch({ deviceCode: e.payload })).then(keep, () => {});
    subscribe('oauth-complete', (e) => void this.onOauthComplete(e.payload)).then(keep, () => {});
  }

  unmount(): void {
    this.dropped = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    for (const un of this.listeners.splice(0)) void un().catch(() => {});
  }

  async refreshStatus(): Promise<void> {
    let connected = false;
    try {
      connected = (await commands.getCodexOauthStatus()).connected === true;
    } catch {
      connected = false;
    }
    this.patch({ connected });
  }

  async onOauthComplete(payload: EventPayloads['oauth-complete']): Promise<void> {
    this.patch({ deviceCode: null });
    if (payload.success) {
      this.patch({ connected: true, path: 'chatgpt' });
      await adoptChatGptSignIn(payload, this.setNotice);
      this.patch({ notice: { kind: 'success', text: 'Connected via ChatGPT.' } });
      this.later(() => this.next(), advanceDelayMs);
    } else {
      this.patch({ notice: { kind: 'error', text: payload.error || 'ChatGPT sign-in could not be completed.' } });
    }
    this.patch({ signingIn: false });
    await this.refreshStatus();
  }

  next(): void {
    const st = this.current;
    const s = settings.current;
    if (st.step === 1 && !s.companionName.trim()) {
      this.patch({ notice: { kind: 'error', text: 'Your companion needs a name before we keep going.' } });
      return;
    }
    // The composer's readiness rule: a keyless custom or local server is a set-up too.
    if (st.step === 3 && !canSend(s, st.connected)) {
      this.patch({ notice: { kind: 'error', text: noProviderWarning } });
    } else {
      this.patch({ notice: null });
    }
    if (st.step < 4) this.patch({ step: st.step + 1 });
  }

  back(): void {
    const st = this.current;
    this.patch({ notice: null });
    if (st.step > 0) this.patch({ step: st.step - 1 });
  }

  // Whether a message could be sent with what the wizard has set up.
  get ready(): boolean {
    return canSend(settings.current, this.current.connected);
  }

  finish(target: FinishTarget = 'chat'): void {
    if (this.current.finishing) return;
    this.patch({ finishing: true, finishTarget: target });
    this.later(() => void this.complete(), finishDelayMs);
  }

  private async complete(): Promise<void> {
    try {
      await commands.saveSettings(settings.current);
    } catch {
      // Setup completes all the same.
    }
    settings.markSetupComplete();
    const target = this.current.finishTarget;
    if (target === 'providers') currentSection.set('provider');
    this.oncomplete(target);
  }

  // A notice belongs to the path it was given on.
  selectPath(path: WizardPath): void {
    if (path !== this.current.path) this.patch({ path, notice: null });
  }

  async chooseProvider(choice: ProviderChoice): Promise<void> {
    if (this.current.path !== 'manual') this.patch({ notice: null });
    this.patch({ path: 'manual', providerChoice: choice });
    const target = choiceRow(choice).providerId;
    if (await switchProvider(target, this.setNotice)) this.patch({ providerChoice: choiceOf(target) });
    else this.patch({ providerChoice: choiceOf(settings.current.provider) });
  }

  async signIn(): Promise<void> {
    this.patch({ path: 'chatgpt', signingIn: true, deviceCode: null, notice: null });
    try {
      await commands.startCodexOauth();
    } catch {
      this.patch({ notice: { kind: 'error', text: 'Could not start ChatGPT sign-in.' } });
    } finally {
      this.patch({ signingIn: false });
    }
  }

  async test(): Promise<void> {
    const st = this.current;
    if (st.path === 'manual') {
      const ready = settings.readiness;
      if (!ready.ok) {
        this.patch({ notice: { kind: 'error', text: ready.message } });
        return;
      }
    } else if (!st.connected) {
      this.patch({ notice: { kind: 'error', text: 'Sign in with ChatGPT first, then run the test.' } });
      return;
    }
    this.patch({ testing: true, notice: null });
    try {
      await commands.saveSettings(settings.current);
      const result = await commands.direct.checkConnection();
      this.patch({ notice: { kind: result.success ? 'success' : 'error', text: result.message } });
      if (result.success) this.later(() => this.next(), advanceDelayMs);
    } catch {
      this.patch({ notice: { kind: 'error', text: 'Could not reach the provider.' } });
    } finally {
      this.patch({ testing: false });
    }
  }
}


export function keyNeeded(provider: string): boolean {
  return chatProviders.get(provider)?.requiresApiKey ?? true;
}

// A notice as the step shows it: a failure leads with a plain sentence, the raw text under it,
// and while one shows, the readiness line (a success line) stays away.
export function noticeView(notice: Notice | null): { kind: string; text: string; details: string; readiness: boolean } | null {
  if (!notice) return null;
  if (notice.kind !== 'error') return { kind: notice.kind, text: notice.text, details: '', readiness: true };
  const shown = describeFailure(notice.text);
  return { kind: 'error', text: shown.lead, details: shown.details, readiness: false };
}
