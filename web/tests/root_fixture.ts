// The root page over a scripted back end: a stored history with one conversation, a signed-in
// account service and a provider that answers. Call `rootFixture()` in a describe (or at the top
// of a file) for its own hooks; `root` and `fake` are the ones `start` made.
import { afterEach, beforeEach, vi } from 'vitest';

import { RootController, type RootHooks } from '../src/lib/chat_controller';
import { chat } from '../src/lib/stores/chat.svelte';
import { platformStore } from '../src/lib/stores/platform.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { stopUpdateChecker } from '../src/lib/updater.svelte';
import { installFakeBridge, Rejection, settle, startHistory, type FakeBridge, type Handler } from './fake_bridge';

export const stored = { ...defaultSettings(), companionName: 'Ada', apiKey: '•••••••• (stored)', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
export const summary = (id: string) => ({ id, title: 'New conversation', preview: 'No messages yet', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' });

export function backEnd(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_codex_oauth_status: () => ({ connected: false }),
    get_start_history: startHistory(stored, [summary('c1')], []),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => true,
    platform_get_session: () => ({ accessToken: 'a', refreshToken: 'r', expiresAt: 1, user: { id: 'u', email: 'e' } }),
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
    create_conversation: () => summary('new'),
    generate_conversation_opening: () => 'Hello!',
    ...overrides,
  };
}

export let fake: FakeBridge;
export let root: RootController;

export async function start(overrides: Record<string, Handler> = {}, before: () => void = () => {}, hooks: Partial<RootHooks> = {}) {
  fake = installFakeBridge(backEnd(overrides));
  before();
  root = new RootController(hooks);
  await root.mount();
  await settle();
}

export function rootFixture(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    settings.reset();
    platformStore.reset();
    chat.hydrate({ conversations: [summary('placeholder')], messages: [] });
  });

  afterEach(() => {
    root?.unmount();
    stopUpdateChecker();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
}

// For a test that builds its own bridge or controller: the fixture's hooks then clean up after it.
export function useFake(bridge: FakeBridge): FakeBridge {
  fake = bridge;
  return bridge;
}

export function useRoot(controller: RootController): RootController {
  root = controller;
  return controller;
}
