import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { currentSection } from '../src/lib/settings/panel.svelte';
import { advanceDelayMs, finishDelayMs, noProviderWarning, readyStep, WizardController, type FinishTarget } from '../src/lib/settings/wizard.svelte';
import { settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from './fake_bridge';

let fake: FakeBridge;
let wizard: WizardController;
let completed: number;
let targets: FinishTarget[];

async function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    save_settings: (a) => a.payload,
    get_provider_api_key: () => '',
    check_connection: () => ({ success: true, message: 'Custom (OpenAI-compatible) connected.' }),
    ...overrides,
  });
  completed = 0;
  targets = [];
  wizard = new WizardController((target) => {
    completed++;
    targets.push(target);
  });
  await wizard.mount();
  await settle();
}

const st = () => wizard.current;

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
});

afterEach(() => {
  wizard?.unmount();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('setup wizard steps', () => {
  it('stays on the names step while the companion name is blank', async () => {
    await start();
    wizard.next();
    settings.updateField('companionName', '   ');
    wizard.next();
    expect(st().step).toBe(1);
    expect(st().notice).toEqual({ kind: 'error', text: 'Your companion needs a name before we keep going.' });
    settings.updateField('companionName', 'Ada');
    wizard.next();
    expect([st().step, st().notice]).toEqual([2, null]);
    wizard.back();
    expect(st().step).toBe(1);
  });

  it('leaves the provider step without a provider, with its warning', async () => {
    await start();
    for (let i = 0; i < 4; i++) wizard.next();
    expect(st().step).toBe(4);
    expect(st().notice?.text).toBe('No AI provider configured yet. You can set this up later in Settings.');
  });

  // The same rule as the composer's: what can send leaves the provider step without a warning.
  it.each([
    ['a keyless Custom server', { provider: 'custom', baseUrl: 'http://10.0.0.5:8080/v1', model: 'm', apiKey: '' }, false],
    ['a local LM Studio', { provider: 'lmstudio', baseUrl: 'http://127.0.0.1:1234/v1', model: 'm', apiKey: '' }, false],
    ['OpenAI with a key', { provider: 'openai', apiKey: 'sk-1' }, false],
    ['OpenAI without a key', { provider: 'openai', apiKey: '' }, true],
    ['a Custom server without a model', { provider: 'custom', baseUrl: 'http://10.0.0.5:8080/v1', model: '', apiKey: '' }, true],
  ])('leaving the provider step with %s warns: %s', async (_name, fields, warns) => {
    await start();
    for (const [k, v] of Object.entries(fields)) settings.updateField(k as 'provider', v);
    for (let i = 0; i < 4; i++) wizard.next();
    expect(st().step).toBe(4);
    expect(st().notice !== null).toBe(warns);
  });

  it.each([
    ['succeeds', {}],
    ['fails', { save_settings: () => new Rejection('disk full') }],
  ])('completes 1,500 ms after finishing when the save %s', async (_what, overrides) => {
    await start(overrides);
    wizard.finish();
    expect(st().finishing).toBe(true);
    await vi.advanceTimersByTimeAsync(finishDelayMs - 1);
    expect(completed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(completed).toBe(1);
    expect(settings.current.setupComplete).toBe(true);
  });
});

describe('the last step without a provider', () => {
  it('leads with the warning and sends the main button to AI Providers; never says ready', () => {
    expect(readyStep('Nova', false)).toEqual({
      ready: false,
      lead: noProviderWarning,
      completionLead: noProviderWarning,
      primary: { label: 'Open AI Providers', target: 'providers' },
    });
    expect(readyStep('Nova', true)).toEqual({
      ready: true,
      lead: 'Everything is in place. Start chatting with Nova.',
      completionLead: 'Your companion is ready. Say hello.',
      primary: { label: 'Start Chatting', target: 'chat' },
    });
  });

  it.each([
    ['a key', 'sk-1', true],
    ['no key', '', false],
  ])('with %s the wizard is ready: %s', async (_name, key, ready) => {
    await start();
    settings.updateField('apiKey', key);
    expect(wizard.ready).toBe(ready);
  });

  it('finishing towards AI Providers opens that section when setup completes', async () => {
    await start();
    currentSection.set('companion');
    wizard.finish('providers');
    await vi.advanceTimersByTimeAsync(finishDelayMs);
    await settle();
    expect([targets, settings.current.setupComplete]).toEqual([['providers'], true]);
    expect(currentSection.current).toBe('provider');
  });
});

describe('setup wizard provider step', () => {
  it('choosing Custom empties the address and model and names what is missing', async () => {
    await start();
    await wizard.chooseProvider('custom');
    expect(settings.current).toMatchObject({ provider: 'custom', baseUrl: '', model: '' });
    expect([st().path, st().providerChoice]).toEqual(['manual', 'custom']);
    await wizard.test();
    expect(st().notice).toEqual({ kind: 'error', text: 'Base URL is required.' });
    expect(fake.callsOf('check_connection')).toEqual([]);
  });

  it('choosing OpenAI again resets the defaults and reloads the stored OpenAI key', async () => {
    await start({ get_provider_api_key: (a) => (a.provider === 'openai' ? '•••••••• (stored)' : '') });
    await wizard.chooseProvider('anthropic');
    await wizard.chooseProvider('openai');
    expect(settings.current).toMatchObject({ provider: 'openai', baseUrl: 'https://api.openai.com/v1', model: 'gpt-5.4', apiKey: '•••••••• (stored)' });
  });

  it('a stored local provider shows the Custom choice', async () => {
    settings.setAll({ provider: 'ollama' });
    await start();
    expect(st().providerChoice).toBe('custom');
    expect(st().path).toBe('chatgpt');
  });

  it('a successful test saves first and moves on 900 ms later', async () => {
    await start();
    for (let i = 0; i < 3; i++) wizard.next();
    await wizard.chooseProvider('custom');
    settings.setAll({ baseUrl: 'http://127.0.0.1:9/v1', model: 'm' });
    await wizard.test();
    expect(fake.calls.map((c) => c.cmd).slice(-2)).toEqual(['save_settings', 'check_connection']);
    expect(st().notice).toEqual({ kind: 'success', text: 'Custom (OpenAI-compatible) connected.' });
    await vi.advanceTimersByTimeAsync(advanceDelayMs);
    expect(st().step).toBe(4);
  });

  it('testing the ChatGPT path without a sign-in asks for one and calls nothing', async () => {
    await start();
    await wizard.test();
    expect(st().notice).toEqual({ kind: 'error', text: 'Sign in with ChatGPT first, then run the test.' });
    expect(fake.callsOf('check_connection')).toEqual([]);
  });

  it('a notice of the ChatGPT path goes when the manual path is chosen', async () => {
    await start();
    await wizard.test();
    wizard.selectPath('manual');
    expect(st().notice).toBeNull();
    await wizard.test();
    wizard.selectPath('chatgpt');
    await wizard.chooseProvider('anthropic');
    expect(st().notice?.text).not.toBe('Sign in with ChatGPT first, then run the test.');
  });

  it('a finished ChatGPT sign-in adopts the account and moves on', async () => {
    await start({ get_codex_oauth_status: () => ({ connected: fake.calls.some((c) => c.cmd === 'get_provider_api_key') }) });
    settings.setAll({ provider: 'anthropic', model: 'claude-3-7-sonnet-latest' });
    for (let i = 0; i < 3; i++) wizard.next();
    fake.emit('oauth-device-code', { url: 'https://auth.example/device', code: 'ABCD-1234' });
    expect(st().deviceCode).toEqual({ url: 'https://auth.example/device', code: 'ABCD-1234' });
    fake.emit('oauth-complete', { success: true, baseUrl: 'https://chatgpt.example', provider: 'openai' });
    await settle(40);
    expect(st()).toMatchObject({ connected: true, deviceCode: null, notice: { kind: 'success', text: 'Connected via ChatGPT.' } });
    expect(settings.current).toMatchObject({ provider: 'openai', model: 'gpt-5.4' });
    await vi.advanceTimersByTimeAsync(advanceDelayMs);
    expect(st().step).toBe(4);
  });
});
