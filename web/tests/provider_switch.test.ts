import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, SettingsAutosave } from '../src/lib/autosave';
import { adoptChatGptSignIn, reloadPrimaryKey, switchProvider, type Notice } from '../src/lib/settings/provider_switch';
import { isPrimaryAt, movedIds } from '../src/lib/settings/sections';
import { settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from './fake_bridge';

const mask = '•••••••• (stored)';
let fake: FakeBridge;
let notices: (Notice | null)[];

function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    save_settings: (a) => a.payload,
    get_provider_api_key: (a) => (a.provider === 'anthropic' ? mask : ''),
    ...overrides,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  settings.setAll({ provider: 'openai', apiKey: 'sk-typed', model: 'gpt-5.4', setupComplete: true });
  notices = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('switchProvider', () => {
  it('saves the old provider with its key first, then takes the defaults and the stored key', async () => {
    start();
    expect(await switchProvider('anthropic', (n) => notices.push(n))).toBe(true);
    const saved = fake.callsOf('save_settings')[0].payload as Record<string, unknown>;
    expect(saved).toMatchObject({ provider: 'openai', apiKey: 'sk-typed' });
    expect(settings.current).toMatchObject({
      provider: 'anthropic',
      baseUrl: 'https://api.anthropic.com/v1',
      model: 'claude-3-7-sonnet-latest',
      apiKey: mask,
    });
    expect(notices).toEqual([null]);
  });

  it('gives the custom provider empty address and model and no inherited key', async () => {
    start();
    await switchProvider('custom');
    expect(settings.current).toMatchObject({ provider: 'custom', baseUrl: '', model: '', apiKey: '' });
  });

  it.each([
    ['the save', { save_settings: () => new Rejection('disk full') }],
    ['the key read', { get_provider_api_key: () => new Rejection('keyring locked') }],
  ])('restores provider, address, model and key when %s fails', async (_what, overrides) => {
    start(overrides);
    settings.updateField('baseUrl', 'https://proxy.example/v1');
    expect(await switchProvider('anthropic', (n) => notices.push(n))).toBe(false);
    expect(settings.current).toMatchObject({
      provider: 'openai',
      baseUrl: 'https://proxy.example/v1',
      model: 'gpt-5.4',
      apiKey: 'sk-typed',
    });
    expect(notices.at(-1)).toEqual({ kind: 'error', text: 'Could not switch providers.' });
  });

  it('holds the autosave while the new key is read, so no key lands under the wrong provider', async () => {
    let answer: (key: string) => void = () => {};
    start({ get_provider_api_key: () => new Promise<string>((resolve) => (answer = resolve)) });
    const autosave = new SettingsAutosave(() => {});
    autosave.arm(true);
    const unwatch = autosave.watch();
    const switching = switchProvider('anthropic');
    await settle();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3);
    // Only the switch's own save of the old provider so far.
    expect(fake.callsOf('save_settings').map((c) => (c.payload as Record<string, unknown>).provider)).toEqual(['openai']);
    answer(mask);
    await switching;
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    const last = fake.callsOf('save_settings').at(-1)?.payload as Record<string, unknown>;
    expect(last).toMatchObject({ provider: 'anthropic', apiKey: mask });
    expect(fake.callsOf('save_settings').some((c) => {
      const p = c.payload as Record<string, unknown>;
      return p.provider === 'anthropic' && p.apiKey === 'sk-typed';
    })).toBe(false);
    unwatch();
    autosave.dispose();
  });
});

describe('adoptChatGptSignIn', () => {
  it.each([
    ['an empty model', '', 'gpt-5.4'],
    ['an old default', 'gpt-4o-mini', 'gpt-5.4'],
    ['a model the switch replaces by the default', 'gpt-5-mini', 'gpt-5.4'],
  ])('switches to openai and settles %s', async (_what, model, expected) => {
    start();
    settings.setAll({ provider: 'anthropic', model, apiKey: 'ak' });
    await adoptChatGptSignIn({ success: true, baseUrl: 'https://chatgpt.example/backend', provider: 'openai' });
    expect(settings.current).toMatchObject({ provider: 'openai', baseUrl: 'https://api.openai.com/v1', model: expected, apiKey: '' });
  });

  it('ignores a failed sign-in', async () => {
    start();
    await adoptChatGptSignIn({ success: false, error: 'denied' });
    expect(fake.calls).toEqual([]);
    expect(settings.current.provider).toBe('openai');
  });
});

describe('reloadPrimaryKey', () => {
  it.each([
    ['the stored key', { get_provider_api_key: () => mask }, mask],
    ['none stored', { get_provider_api_key: () => '' }, ''],
    // The mask keeps whatever is stored for the new provider; the old key never goes there.
    ['an unreadable key', { get_provider_api_key: () => new Rejection('locked') }, mask],
  ])('a chain edit that makes anthropic primary loads %s', async (_what, overrides, expected) => {
    start(overrides);
    settings.updateField('provider', 'anthropic');
    await reloadPrimaryKey('anthropic');
    expect(settings.current.apiKey).toBe(expected);
  });
});

describe('chain marking and moving', () => {
  const chain = [
    { id: 'a', enabled: false },
    { id: 'b', enabled: true },
    { id: 'c', enabled: true },
  ];
  it('marks the first card and the first enabled one as primary', () => {
    expect(chain.map((_, i) => isPrimaryAt(chain, i))).toEqual([true, true, false]);
  });
  it.each([
    ['a', 1, ['b', 'a', 'c']],
    ['c', -1, ['a', 'c', 'b']],
    ['a', -1, null],
    ['c', 1, null],
  ] as const)('moving %s by %d', (id, step, expected) => {
    expect(movedIds(chain, id, step)).toEqual(expected);
  });
});
