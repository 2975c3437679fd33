// @vitest-environment jsdom
// "Test Connection" on a card tests that card and answers under it, naming what it tested.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import AiProvidersSection from '../src/lib/settings/AiProvidersSection.svelte';
import { storedKeyMask } from '../src/lib/providers';
import { settings } from '../src/lib/stores/settings.svelte';
import type { LlmChainEntry } from '../src/lib/types';
import { installFakeBridge, Rejection, settle, type Handler } from './fake_bridge';

const entry = (id: string, providerId: string, label: string, baseUrl: string, enabled = true): LlmChainEntry => ({
  id,
  providerId,
  label,
  model: `${providerId}-model`,
  baseUrl,
  authMethod: 'api_key',
  enabled,
});

const defaultChain = [entry('a', 'ollama', 'Ollama', 'http://127.0.0.1:11434/v1'), entry('b', 'anthropic', 'Anthropic', 'https://api.anthropic.com/v1')];

async function open(handlers: Record<string, Handler>, llmChain = defaultChain, fields: Record<string, unknown> = {}) {
  settings.reset();
  settings.setAll({ setupComplete: true, llmChain, ...fields });
  const fake = installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    save_settings: (a) => a.payload,
    get_provider_api_key: () => '',
    ...handlers,
  });
  const target = document.createElement('div');
  document.body.append(target);
  const section = mount(AiProvidersSection, { target });
  await settle();
  flushSync();
  return { fake, section };
}

async function pressTest(cardIndex: number) {
  const cards = document.querySelectorAll<HTMLElement>('.cards .entry');
  cards[cardIndex].querySelector<HTMLElement>('.info')!.click();
  flushSync();
  const button = [...cards[cardIndex].querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Test Connection')!;
  button.click();
  await settle();
  flushSync();
}

// The notice right after the card whose button was pressed.
function noticeAfter(cardIndex: number): string | null {
  const card = document.querySelectorAll('.cards .entry')[cardIndex];
  const next = card.nextElementSibling;
  return next?.classList.contains('notice') ? (next.textContent?.trim() ?? '') : null;
}

describe('a card\'s connection test', () => {
  let mounted: ReturnType<typeof mount> | undefined;
  afterEach(() => {
    if (mounted) unmount(mounted);
    mounted = undefined;
    document.body.replaceChildren();
    vi.unstubAllGlobals();
  });

  it('the second card tests its own provider, address and stored key, saves nothing, and answers under itself', async () => {
    Element.prototype.scrollIntoView = vi.fn();
    const { fake, section } = await open({
      test_api_connection: () => new Rejection('API key is required for this provider.'),
    });
    mounted = section;
    await pressTest(1);
    const [args] = fake.callsOf('test_api_connection') as { payload: Record<string, unknown> }[];
    expect([args.payload.provider, args.payload.baseUrl, args.payload.model, args.payload.apiKey]).toEqual([
      'anthropic', 'https://api.anthropic.com/v1', 'anthropic-model', storedKeyMask,
    ]);
    expect([fake.callsOf('check_connection'), fake.callsOf('save_settings')]).toEqual([[], []]);
    expect([noticeAfter(1), noticeAfter(0)]).toEqual(['Anthropic: API key is required for this provider.', null]);
    expect(Element.prototype.scrollIntoView).toHaveBeenCalled();
  });

  it('the primary card tests the saved configuration, as a turn uses it', async () => {
    Element.prototype.scrollIntoView = vi.fn();
    const { fake, section } = await open({
      check_connection: () => ({ success: true, message: 'Ollama connected.' }),
    });
    mounted = section;
    await pressTest(0);
    expect([fake.callsOf('save_settings').length, fake.callsOf('check_connection').length, fake.callsOf('test_api_connection')]).toEqual([1, 1, []]);
    expect([noticeAfter(0), noticeAfter(1)]).toEqual(['Ollama connected.', null]);
  });
});

describe('a chat card\'s mark', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  const marks = () => [...document.querySelectorAll('.cards .entry .auth')].map((e) => e.textContent?.trim());
  const custom = (id: string, authMethod: LlmChainEntry['authMethod'], baseUrl = 'https://llm.example.com/v1') => ({
    ...entry(id, 'custom', 'Custom', baseUrl),
    authMethod,
  });

  it.each([
    ['a key-signed card with no key stored reads as the keyless card beside it', [custom('k', 'api_key'), custom('n', 'none')], {}, {}, ['No key', 'No key']],
    ['a stored key', [custom('k', 'api_key')], { custom: storedKeyMask }, {}, ['API Key']],
    ['a key the settings hold for the current provider', [custom('k', 'api_key')], {}, { provider: 'custom', apiKey: 'sk-typed' }, ['API Key']],
    ['a keyring that cannot be read is no proof of a missing key', [custom('k', 'api_key')], { custom: new Rejection('locked') }, {}, ['API Key']],
    ['the other marks stay', [custom('l', 'none', 'http://127.0.0.1:8080/v1'), { ...custom('o', 'oauth'), providerId: 'openai' }], {}, {}, ['Local', 'OAuth']],
  ])('%s', async (_, chain, keys: Record<string, unknown>, fields, expected) => {
    const { section } = await open(
      { get_provider_api_key: (a) => keys[a.provider as string] ?? '' },
      chain as LlmChainEntry[],
      fields,
    );
    expect(marks()).toEqual(expected);
    unmount(section);
  });

  it('follows a key saved on the card, for every card of its provider', async () => {
    const { section } = await open(
      { save_chain_api_key: () => null, save_settings: (a) => a.payload },
      [custom('k', 'api_key'), { ...custom('k2', 'api_key'), label: 'Custom 2' }],
    );
    expect(marks()).toEqual(['No key', 'No key']);
    const card = document.querySelector<HTMLElement>('.cards .entry')!;
    card.querySelector<HTMLElement>('.info')!.click();
    flushSync();
    const field = card.querySelector<HTMLInputElement>('input[type=password]')!;
    field.value = 'sk-new';
    field.dispatchEvent(new Event('input'));
    flushSync();
    [...card.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!.click();
    await settle();
    flushSync();
    expect(marks()).toEqual(['API Key', 'API Key']);
    unmount(section);
  });
});
