import { describe, expect, it } from 'vitest';

import { AudioPlayerState, positionLabel, speedLabel, type AudioElementLike } from './audio_player';

// An audio element that plays or refuses, and reports its calls. A new source resets its rate,
// as the element's load does.
function element(refuse = false) {
  const calls: string[] = [];
  let src = '';
  const audio: AudioElementLike = {
    get src() {
      return src;
    },
    set src(url: string) {
      src = url;
      audio.playbackRate = 1;
      calls.push(`src ${url}`);
    },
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
    removeAttribute: (name) => {
      if (name === 'src') src = '';
      calls.push(`remove ${name}`);
    },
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
    player.sourceChanged('blob:x', false);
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
    player.sourceChanged('blob:x', false);
    player.press();
    player.event('play');
    player.press();
    expect(calls).toEqual(['src blob:x', 'play', 'pause']);
  });

  it.each([
    ['address and auto-play', 'blob:x', true, ['src blob:x', 'play']],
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
    expect([calls, player.buttonText]).toEqual([['src blob:x', 'play', 'play'], '>']);
  });

  // An element with a source makes a media pipeline, read or not; once it has one, it gives it
  // up when removed or when its clip goes, or the webview keeps it and its bubble.
  it.each([
    ['never played, removed', [], false, []],
    ['played, removed', ['press'], false, ['pause', 'remove src', 'load']],
    ['played, its clip dropped', ['press', 'drop'], true, ['pause', 'remove src', 'load']],
    ['played, its clip replaced', ['press', 'replace'], true, ['pause', 'remove src', 'load']],
    ['never played, its clip dropped', ['drop'], true, []],
  ])('holds a source only from its first start: %s', (_name, steps, kept, after) => {
    const { audio, calls } = element();
    const player = new AudioPlayerState(audio);
    player.sourceChanged('blob:x', false);
    audio.currentTime = 12;
    let attached = '';
    for (const step of steps) {
      if (step === 'press') {
        player.press();
        [attached, audio.currentTime] = [audio.src, 12];
        calls.length = 0;
      }
      if (step === 'drop') player.sourceChanged('', false);
      if (step === 'replace') player.sourceChanged('blob:y', false);
    }
    if (!kept) player.dispose();
    expect([attached, audio.src, audio.currentTime, calls]).toEqual([
      steps.includes('press') ? 'blob:x' : '',
      '',
      steps.includes('press') ? 0 : 12,
      after,
    ]);
  });

  it('keeps its playback rate when the clip is given to the element', () => {
    const { audio, calls } = element();
    const player = new AudioPlayerState(audio);
    player.rateChanged(1.25);
    player.sourceChanged('blob:x', false);
    player.press();
    player.event('pause');
    player.press();
    expect([audio.playbackRate, calls]).toEqual([1.25, ['src blob:x', 'play', 'play']]);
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
