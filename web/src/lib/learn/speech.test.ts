import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge, Rejection, settle, type Handler } from '../../../tests/fake_bridge';
import { settings } from '../stores/settings';
import { SpeechPlayer, type AudioLike } from './speech';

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

function player(tts: Handler) {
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
  });
  const states: string[] = [];
  p.state.subscribe((s) => states.push(s));
  return { fake, p, audios, revoked, states };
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

  const quiet: [string, Handler, string][] = [
    ['an empty answer', () => [], 'hola'],
    ['a failure (the system-voice marker too)', () => new Rejection('__browser_tts__'), 'hola'],
    ['a blank text, never asked', () => [1], '   '],
  ];
  for (const [name, tts, text] of quiet) {
    it(`${name} leaves it idle without playing`, async () => {
      const { p, audios, states } = player(tts);
      await p.press(text);
      await settle();
      expect(audios).toEqual([]);
      expect(states.at(-1)).toBe('idle');
    });
  }
});
