import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AudioClips, keptAudioClips } from '../src/lib/chat/audio_clips';
import { RootController } from '../src/lib/chat_controller';
import { chat } from '../src/lib/stores/chat.svelte';
import { platformStore } from '../src/lib/stores/platform.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { stopUpdateChecker } from '../src/lib/updater.svelte';
import { installFakeBridge, settle, startHistory } from './fake_bridge';

const stored = { ...defaultSettings(), apiKey: 'k', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = (id: string) => ({ id, title: 'Talk', preview: '…', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' });

let root: RootController | undefined;
let live: Set<string>;

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  platformStore.reset();
  chat.hydrate({ conversations: [summary('placeholder')], messages: [] });
  live = new Set();
  let n = 0;
  vi.stubGlobal('URL', Object.assign(Object.create(URL), {
    createObjectURL: () => {
      const url = `blob:clip-${++n}`;
      live.add(url);
      return url;
    },
    revokeObjectURL: (url: string) => live.delete(url),
  }));
});

afterEach(() => {
  root?.unmount();
  stopUpdateChecker();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the spoken replies of a long session', () => {
  it('keep the newest clips; older replies give theirs back and lose their players', async () => {
    let n = 0;
    installFakeBridge({
      get_codex_oauth_status: () => ({ connected: false }),
      get_start_history: startHistory(stored, [summary('c1')], []),
      check_connection: () => ({ success: true, message: 'ok' }),
      platform_is_configured: () => false,
      'plugin:updater|check': () => Promise.reject('Updates are not available in this build.'),
      save_settings: (a) => a.payload,
      send_message: () => ({ message: { id: `r${++n}`, conversationId: 'c1', role: 'assistant', content: `Reply ${n}`, createdAt: '2026-01-01T00:00:01Z' } }),
      generate_tts: () => [1, 2, 3],
      notify_reply: () => null,
    });
    root = new RootController();
    await root.mount();
    await settle();
    settings.updateField('ttsProvider', 'openai');
    const turns = keptAudioClips + 5;
    for (let i = 0; i < turns; i++) {
      await root.turns.send(`message ${i}`, [], []);
      await settle();
    }
    const withPlayer = chat.current.messages.filter((m) => m.audioUrl).map((m) => m.id);
    const newest = Array.from({ length: keptAudioClips }, (_, i) => `r${turns - keptAudioClips + 1 + i}`);
    expect(withPlayer).toEqual(newest);
    expect(live.size).toBe(keptAudioClips);
    // Every player left plays a clip that is still there.
    for (const m of chat.current.messages.filter((x) => x.audioUrl)) expect(live.has(m.audioUrl!)).toBe(true);
  });
});

describe('the clips', () => {
  it.each([
    ['under the limit nothing goes', 3, ['a', 'b'], [], ['a', 'b']],
    ['past it the oldest go first', 2, ['a', 'b', 'c', 'd'], ['a', 'b'], ['c', 'd']],
    ['a reply spoken again counts as new', 2, ['a', 'b', 'a', 'c'], ['b'], ['a', 'c']],
  ])('%s', (_what, limit, ids, droppedIds, kept) => {
    const dropped: string[] = [];
    const clips = new AudioClips(limit, (id) => dropped.push(id));
    for (const id of ids) clips.set(id, `blob:${id}`);
    expect(dropped).toEqual(droppedIds);
    expect([...clips.values()]).toEqual(kept.map((id) => `blob:${id}`));
  });
});
