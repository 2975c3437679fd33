import { describe, expect, it, vi } from 'vitest';

import { settings } from '../stores/settings.svelte';
import { settle } from '../../../tests/fake_bridge';
import { fake, root, rootFixture, start } from '../../../tests/root_fixture';

rootFixture();

describe('spoken replies', () => {
  it.each([
    ['none', 0],
    ['openai', 1],
  ])('a reply with speech "%s" asks generate_tts %i times', async (tts, times) => {
    await start({ send_message: () => ({ message: { id: 'r1', conversationId: 'c1', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }), generate_tts: () => [] });
    settings.updateField('ttsProvider', tts);
    await root.turns.send('hi', [], []);
    await settle();
    expect(fake.callsOf('generate_tts')).toHaveLength(times);
    expect(fake.callsOf('notify_reply')).toEqual([{ companionName: 'Ada', preview: 'Hi!' }]);
  });

  it.each([
    [true, [{ enabled: true }], 1],
    [false, [{ enabled: true }], 0],
    [true, [], 0],
  ])('the system voice with auto-play %s and TTS chain %j speaks %i times', async (autoPlay, chain, times) => {
    const speak = vi.fn();
    vi.stubGlobal('speechSynthesis', { cancel: vi.fn(), speak });
    vi.stubGlobal('SpeechSynthesisUtterance', class { rate = 1; constructor(public text: string) {} });
    await start({ send_message: () => ({ message: { id: 'r1', conversationId: 'c1', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }) });
    settings.updateField('ttsChain', chain as never);
    settings.updateField('ttsProvider', 'browser');
    settings.updateField('autoPlay', autoPlay);
    await root.turns.send('hi', [], []);
    await settle();
    expect(speak).toHaveBeenCalledTimes(times);
  });
});
