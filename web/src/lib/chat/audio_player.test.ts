import { describe, expect, it } from 'vitest';

import { AudioPlayerState, positionLabel, speedLabel, type AudioElementLike } from './audio_player';

// An audio element that plays or refuses, and reports its calls.
function element(refuse = false) {
  const calls: string[] = [];
  const audio: AudioElementLike = {
    currentTime: 0,
    duration: 0,
    playbackRate: 1,
    play: () => {
      calls.push('play');
      return refuse
        ? Promise.reject(new DOMException('not allowed', 'NotAllowedError'))
        : Promise.resolve();
    },
    pause: () => void calls.push('pause'),
    removeAttribute: (name) => void calls.push(`remove ${name}`),
    load: () => void calls.push('load'),
  };
  return { audio, calls };
}

describe('the audio player', () => {
  it('follows the element: play, time, metadata, pause and end', () => {
    const { audio } = element();
    const player = new AudioPlayerState(audio);
    expect([player.buttonText, player.fillPercent, player.positionLabel]).toEqual(['>', 0, '0:00']);
    player.event('play');
    audio.duration = 80;
    player.event('loadedmetadata');
    audio.currentTime = 65.9;
    player.event('timeupdate');
    expect([player.buttonText, player.fillPercent, player.positionLabel]).toEqual([
      '||',
      (65.9 / 80) * 100,
      '1:05',
    ]);
    player.event('pause');
    expect(player.buttonText).toBe('>');
    player.event('play');
    player.event('ended');
    expect([player.playing, player.position, player.fillPercent]).toEqual([false, 0, 0]);
  });

  it('a clip that cannot be decoded shows as stopped, not playing', () => {
    const { audio } = element();
    const player = new AudioPlayerState(audio);
    player.event('play');
    player.event('error');
    expect([player.buttonText, player.positionLabel]).toEqual(['>', '0:00']);
  });

  // The element may say "play" before the clip turns out to be undecodable; its start then fails
  // without an "error" event reaching the player.
  it('a start that fails after "play" shows as stopped and says so once', async () => {
    const { audio } = element(true);
    let changes = 0;
    const player = new AudioPlayerState(audio, () => void changes++);
    player.press();
    player.event('play');
    expect(player.buttonText).toBe('||');
    await Promise.resolve();
    await Promise.resolve();
    expect([player.buttonText, player.positionLabel, changes]).toEqual(['>', '0:00', 1]);
  });

  it('the button pauses while playing and starts otherwise', () => {
    const { audio, calls } = element();
    const player = new AudioPlayerState(audio);
    player.press();
    player.event('play');
    player.press();
    expect(calls).toEqual(['play', 'pause']);
  });

  it.each([
    ['address and auto-play', 'blob:x', true, ['play']],
    ['no auto-play', 'blob:x', false, []],
    ['no address', '', true, []],
  ])('starts by itself with %s: %j', (_name, url, autoPlay, calls) => {
    const player = element();
    new AudioPlayerState(player.audio).sourceChanged(url, autoPlay);
    expect(player.calls).toEqual(calls);
  });

  it('a refused start is ignored and the button stays ">"', async () => {
    const { audio, calls } = element(true);
    const player = new AudioPlayerState(audio);
    player.sourceChanged('blob:x', true);
    player.press();
    await Promise.resolve();
    expect([calls, player.buttonText]).toEqual([['play', 'play'], '>']);
  });

  // The element gives up its clip when removed, or the webview keeps it and its bubble.
  it('follows the playback rate, and rewinds and lets go of its clip when removed', () => {
    const { audio, calls } = element();
    const player = new AudioPlayerState(audio);
    player.rateChanged(1.25);
    audio.currentTime = 12;
    player.dispose();
    expect([audio.playbackRate, audio.currentTime, calls]).toEqual([1.25, 0, ['pause', 'remove src', 'load']]);
  });
});

describe('labels', () => {
  it.each([
    [1, '1.00X'],
    [1.25, '1.25X'],
    [0.75, '0.75X'],
    [0.8500000001, '0.85X'],
  ])('speed %d reads %s', (rate, label) => {
    expect(speedLabel(rate)).toBe(label);
  });

  it.each([
    [0, '0:00'],
    [9.99, '0:09'],
    [65, '1:05'],
    [600, '10:00'],
    [-3, '0:00'],
  ])('position %d reads %s', (seconds, label) => {
    expect(positionLabel(seconds)).toBe(label);
  });
});
