// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ModalFocus } from '../components/modal_focus';
import { RootController } from '../chat_controller';
import { chat } from '../stores/chat.svelte';
import { platformStore } from '../stores/platform.svelte';
import { defaultSettings, settings } from '../stores/settings.svelte';
import { stopUpdateChecker } from '../updater.svelte';
import { installFakeBridge, Rejection, settle, startHistory } from '../../../tests/fake_bridge';

const stored = { ...defaultSettings(), companionName: 'Ada', apiKey: 'k', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = { id: 'c1', title: 'New conversation', preview: 'No messages yet', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' };

let root: RootController | undefined;
let layer: ModalFocus | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  platformStore.reset();
  chat.hydrate({ conversations: [summary], messages: [] });
});

afterEach(() => {
  layer?.close();
  layer = undefined;
  root?.unmount();
  stopUpdateChecker();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

// A failed connection check keeps setup open, so the wizard shows over incomplete settings.
async function mountRoot(complete: boolean): Promise<RootController> {
  installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    get_start_history: startHistory({ ...stored, setupComplete: complete }, [summary], []),
    check_connection: () => ({ success: complete, message: complete ? 'ok' : 'nope' }),
    platform_is_configured: () => false,
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
  });
  const controller = new RootController();
  await controller.mount();
  await settle();
  return controller;
}

// A lightbox or a confirmation: a modal layer with a control of its own.
function openLayer() {
  document.body.innerHTML = '<main><button>Chat</button></main><div id="layer"><button>Close</button></div>';
  layer = new ModalFocus(document.getElementById('layer')!);
  layer.open();
}

describe('Ctrl+"," and the layers over the page', () => {
  it.each([
    { over: 'nothing', complete: true, before: () => {}, opens: true },
    { over: 'the setup wizard', complete: false, before: () => {}, opens: false },
    { over: 'a lightbox', complete: true, before: openLayer, opens: false },
  ])('over $over the settings panel opens: $opens', async ({ complete, before, opens }) => {
    root = await mountRoot(complete);
    before();
    const key = new KeyboardEvent('keydown', { key: ',', ctrlKey: true });
    root.shortcuts.handleKey(key);
    expect(root.current.settingsOpen).toBe(opens);
  });

  it('the panel opens again once the layer has closed', async () => {
    root = await mountRoot(true);
    openLayer();
    root.settingsLayer.show();
    expect(root.current.settingsOpen).toBe(false);
    layer!.close();
    root.settingsLayer.show();
    expect(root.current.settingsOpen).toBe(true);
  });
});
