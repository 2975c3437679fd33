// @vitest-environment jsdom
// "Test Connection" on a card tests that card and answers under it, naming what it tested.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import AiProvidersSection from '../src/lib/settings/AiProvidersSection.svelte';
import { storedKeyMask } from '../src/lib/providers';
import { settings } from '../src/lib/stores/settings';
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

async function open(handlers: Record<string, Handler>) {
  settings.reset();
  settings.setAll({
    setupComplete: true,
    llmChain: [entry('a', 'ollama', 'Ollama', 'http://127.0.0.1:11434/v1'), entry('b', 'anthropic', 'Anthropic', 'https://api.anthropic.com/v1')],
  });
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
