import { describe, expect, it } from 'vitest';

import { readSpeechKeys, speechEntryKeyed, voiceInputNeedsKey } from '../src/lib/speech_keys.svelte';

const chat = (provider: string, apiKey: string) => ({ provider, apiKey });

describe('which speech providers have a key', () => {
  it('reads every keyed speech provider and keeps the ones stored; a failed read counts as none', async () => {
    const asked: string[] = [];
    const found = await readSpeechKeys(async (id) => {
      asked.push(id);
      if (id === 'tts-elevenlabs') throw 'locked';
      return id === 'tts-openai' ? '•••••••• (stored)' : '  ';
    });
    expect(asked).toEqual(['tts-openai', 'tts-elevenlabs', 'stt-openai_whisper', 'whisper']);
    expect([...found]).toEqual(['tts-openai']);
  });

  it.each([
    ['tts', 'browser', [], chat('custom', ''), true],
    ['tts', 'openai', [], chat('custom', 'sk-local'), false],
    ['tts', 'openai', [], chat('openai', 'sk-1'), true],
    ['tts', 'openai', ['tts-openai'], chat('custom', ''), true],
    ['tts', 'elevenlabs', [], chat('openai', 'sk-1'), false],
    ['tts', 'elevenlabs', ['tts-elevenlabs'], chat('custom', ''), true],
    ['stt', 'openai_whisper', [], chat('anthropic', 'sk-ant'), false],
    ['stt', 'openai_whisper', ['whisper'], chat('custom', ''), true],
    ['stt', 'openai_whisper', ['stt-openai_whisper'], chat('custom', ''), true],
    ['stt', 'openai_whisper', [], chat('openai', 'sk-1'), true],
  ] as const)('%s %s with %j and %j has a key: %s', (chain, id, stored, s, keyed) => {
    expect(speechEntryKeyed(chain, id, new Set(stored), s)).toBe(keyed);
  });

  it('voice input needs a key until a Whisper key or an OpenAI chat key is there', () => {
    expect(voiceInputNeedsKey(new Set(), chat('custom', ''))).toBe(true);
    expect(voiceInputNeedsKey(new Set(['stt-openai_whisper']), chat('custom', ''))).toBe(false);
  });
});
