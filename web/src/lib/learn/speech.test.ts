import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge, Rejection, settle, type Handler } from '../../../tests/fake_bridge';
import { settings } from '../stores/settings.svelte';
import {
  noVoiceNotice,
  spanishVoice,
  SpeechPlayer,
  spokenLanguage,
  voiceFailedNotice,
  voiceStartMs,
  windowVoice,
  type AudioLike,
  type SystemVoice,
} from './speech.svelte';

class FakeAudio implements AudioLike {
  playbackRate = 1;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  paused = false;
  play = vi.fn(() => Promise.resolve());
  pause() {
    this.paused = true;
  }
}

class FakeVoice implements SystemVoice {
  spoken: { text: string; rate: number }[] = [];
  cancelled = 0;
  done: (failed?: boolean) => void = () => {};
  speak(text: string, rate: number, done: (failed?: boolean) => void) {
    this.spoken.push({ text, rate });
    this.done = done;
  }
  cancel() {
    this.cancelled++;
  }
}

// Every value a field of the player takes, from the one it holds now.
function changesOf<K extends 'status' | 'notice'>(p: SpeechPlayer, key: K): SpeechPlayer[K][] {
  const accessor = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(p), key);
  let held = p[key];
  const seen = [held];
  Object.defineProperty(p, key, {
    get: () => (accessor?.get ? accessor.get.call(p) : held),
    set: (value: SpeechPlayer[K]) => {
      if (value !== seen.at(-1)) seen.push(value);
      if (accessor?.set) accessor.set.call(p, value);
      else held = value;
    },
  });
  return seen;
}

function player(tts: Handler, voice: FakeVoice | null = new FakeVoice()) {
  const fake = installFakeBridge({ generate_tts: tts });
  const audios: FakeAudio[] = [];
  const revoked: string[] = [];
  const p = new SpeechPlayer({
    makeAudio: () => {
      const a = new FakeAudio();
      audios.push(a);
      return a;
    },
    makeUrl: () => 'blob:1',
    revokeUrl: (url) => revoked.push(url),
    systemVoice: () => voice,
  });
  const states = changesOf(p, 'status');
  const notices = changesOf(p, 'notice');
  return { fake, p, audios, revoked, states, voice, notices };
}

afterEach(() => {
  settings.reset();
  vi.unstubAllGlobals();
});

describe('speech button', () => {
  it('plays the bytes at the playback speed, and a second press stops it', async () => {
    settings.updateField('playbackSpeed', 1.25);
    const { fake, p, audios, revoked, states } = player(() => [1, 2, 3]);
    await p.press('hola');
    expect(fake.callsOf('generate_tts')).toEqual([{ text: 'hola' }]);
    expect(audios[0].playbackRate).toBe(1.25);
    expect(states).toEqual(['idle', 'loading', 'playing']);
    await p.press('hola');
    expect(audios[0].paused).toBe(true);
    expect(revoked).toEqual(['blob:1']);
    expect(states.at(-1)).toBe('idle');
  });

  it('the end of the sound releases the audio and returns to idle', async () => {
    const { p, audios, revoked, states } = player(() => [1]);
    await p.press('soy');
    audios[0].onended?.();
    expect(revoked).toEqual(['blob:1']);
    expect(states.at(-1)).toBe('idle');
  });

  it('sound that fails to play is read by the system voice', async () => {
    const { p, audios, revoked, voice, states } = player(() => [1, 2]);
    await p.press('hola');
    audios[0].onerror?.();
    expect(revoked).toEqual(['blob:1']);
    expect(voice?.spoken).toEqual([{ text: 'hola', rate: 1 }]);
    expect(states.at(-1)).toBe('playing');
  });

  it('a blank text is never asked for and nothing speaks', async () => {
    const { fake, p, audios, voice, states } = player(() => [1]);
    await p.press('   ');
    expect(fake.callsOf('generate_tts')).toEqual([]);
    expect([audios, voice?.spoken, states.at(-1)]).toEqual([[], [], 'idle']);
  });

  const noAudio: [string, Handler][] = [
    ['an empty answer', () => []],
    ['the system voice chosen', () => new Rejection('__browser_tts__')],
    ['no voice key', () => new Rejection('No API key configured. Add your OpenAI key in Settings → AI Provider.')],
    ['a failed chain', () => new Rejection('All TTS providers failed. Last error: No API key for ElevenLabs TTS.')],
  ];
  for (const [name, tts] of noAudio) {
    it(`${name}: the system voice reads the text at the playback speed`, async () => {
      settings.updateField('playbackSpeed', 0.75);
      const { p, audios, voice, states, notices } = player(tts);
      await p.press('hola');
      await settle();
      expect(audios).toEqual([]);
      expect(voice?.spoken).toEqual([{ text: 'hola', rate: 0.75 }]);
      expect(states.at(-1)).toBe('playing');
      voice?.done();
      expect(states.at(-1)).toBe('idle');
      expect(notices.filter((n) => n !== '')).toEqual([]);
    });
  }

  it('a second press stops the system voice', async () => {
    const { p, voice, states } = player(() => new Rejection('No API key for OpenAI TTS.'));
    await p.press('hola');
    await p.press('hola');
    expect(voice?.cancelled).toBe(1);
    expect(states.at(-1)).toBe('idle');
    // The late end of the cancelled reading changes nothing.
    voice?.done();
    expect(states.at(-1)).toBe('idle');
  });

  it('without any voice it says a voice key is needed, and clears that on the next press', async () => {
    const { p, states, notices } = player(() => new Rejection('No API key for OpenAI TTS.'), null);
    await p.press('hola');
    expect(states.at(-1)).toBe('idle');
    expect(notices.at(-1)).toBe(noVoiceNotice);
    const next = p.press('hola');
    expect(notices.at(-1)).toBe('');
    await next;
  });

  it('a system voice that fails says so instead of going quiet', async () => {
    const { p, voice, states, notices } = player(() => new Rejection('__browser_tts__'));
    await p.press('hola');
    await settle();
    voice?.done(true);
    expect([states.at(-1), notices.at(-1)]).toEqual(['idle', voiceFailedNotice]);
  });
});

describe('the window voice', () => {
  class Utterance {
    rate = 1;
    lang = '';
    voice: unknown = null;
    onstart: (() => void) | null = null;
    onend: (() => void) | null = null;
    onerror: ((e: { error: string }) => void) | null = null;
    constructor(public text: string) {}
  }

  function windowWith(voices: { lang: string; name: string }[]) {
    const spoken: Utterance[] = [];
    const synth = { speak: (u: Utterance) => spoken.push(u), cancel: vi.fn(), getVoices: () => voices };
    vi.stubGlobal('speechSynthesis', synth);
    vi.stubGlobal('SpeechSynthesisUtterance', Utterance);
    const ends: (boolean | undefined)[] = [];
    windowVoice()?.speak('¿De dónde eres?', 1, (failed) => ends.push(failed));
    return { spoken, ends, synth };
  }

  it.each([
    [[{ lang: 'en-US' }, { lang: 'es-MX' }, { lang: 'es-ES' }], 'es-ES'],
    [[{ lang: 'en-US' }, { lang: 'es_MX' }], 'es_MX'],
    [[{ lang: 'en-US' }, { lang: 'es' }], 'es'],
    [[{ lang: 'en-US' }, { lang: 'et-EE' }], undefined],
  ])('picks a Spanish system voice: %j', (voices, lang) => {
    expect(spanishVoice(voices)?.lang).toBe(lang);
  });

  it('reads in Spanish, with the Spanish voice where the system has one', () => {
    const spanish = { lang: 'es-ES', name: 'Spanish' };
    const { spoken } = windowWith([{ lang: 'en-US', name: 'English' }, spanish]);
    expect([spoken[0].lang, spoken[0].voice]).toEqual([spokenLanguage, spanish]);
    const bare = windowWith([{ lang: 'en-US', name: 'English' }]);
    expect([bare.spoken[0].lang, bare.spoken[0].voice]).toEqual([spokenLanguage, null]);
  });

  it('reports an error, but not its own cancel, as a failure', () => {
    const failing = windowWith([]);
    failing.spoken[0].onerror?.({ error: 'synthesis-failed' });
    failing.spoken[0].onend?.();
    expect(failing.ends).toEqual([true]);
    const cancelled = windowWith([]);
    cancelled.spoken[0].onerror?.({ error: 'interrupted' });
    expect(cancelled.ends).toEqual([false]);
  });

  it('a voice that never begins is given up; one that began is never cut off', () => {
    vi.useFakeTimers();
    try {
      const silent = windowWith([]);
      vi.advanceTimersByTime(voiceStartMs);
      expect(silent.ends).toEqual([true]);
      const reading = windowWith([]);
      reading.spoken[0].onstart?.();
      vi.advanceTimersByTime(voiceStartMs * 3);
      expect(reading.ends).toEqual([]);
      reading.spoken[0].onend?.();
      expect(reading.ends).toEqual([false]);
    } finally {
      vi.useRealTimers();
    }
  });
});
