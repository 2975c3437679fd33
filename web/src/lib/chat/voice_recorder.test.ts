import { describe, expect, it } from 'vitest';

import { ManualClock } from '../manual_clock';
import {
  VoiceRecorder,
  barHeightPx,
  barLevels,
  elapsedLabel,
  needsKeyText,
  spaceAction,
  type Capture,
  type RecorderDeps,
} from './voice_recorder';

// A scripted microphone, transcriber and frame source; `log` records what reached the page.
function setup(
  options: {
    refuse?: boolean;
    bytes?: number;
    transcribe?: (b64: string) => Promise<string>;
  } = {},
) {
  const clock = new ManualClock();
  const log: string[] = [];
  const sent: string[] = [];
  const frames = new Map<number, () => void>();
  let nextFrame = 1;
  let bins: Uint8Array = new Uint8Array(32);
  const capture: Capture & { released: number; stopped: number } = {
    released: 0,
    stopped: 0,
    frequencies: () => bins,
    stop: async () => {
      capture.stopped++;
      return new Uint8Array(options.bytes ?? 4000).fill(7);
    },
    release: () => void capture.released++,
  };
  let starts = 0;
  const deps: RecorderDeps = {
    microphone: {
      start: async () => {
        starts++;
        if (options.refuse) throw new DOMException('Permission denied', 'NotAllowedError');
        return capture;
      },
    },
    transcribe:
      options.transcribe ??
      (async (b64) => {
        sent.push(b64);
        return 'hello there';
      }),
    clock,
    frames: {
      request: (run) => {
        frames.set(nextFrame, run);
        return nextFrame++;
      },
      cancel: (handle) => void frames.delete(handle),
    },
    events: {
      recorded: (t) => log.push(`recorded:${t}`),
      comingSoon: () => log.push('coming-soon'),
      error: (m) => log.push(`error:${m}`),
    },
  };
  let changes = 0;
  const recorder = new VoiceRecorder({ ...deps, changed: () => changes++ });
  const runFrames = () => {
    const due = [...frames.values()];
    frames.clear();
    for (const run of due) run();
  };
  return {
    recorder,
    clock,
    log,
    sent,
    capture,
    frames,
    runFrames,
    setBins: (b: Uint8Array) => (bins = b),
    starts: () => starts,
    changes: () => changes,
  };
}

describe('without a key to transcribe with', () => {
  it('says so on the button and, pressed, asks for the key without recording', async () => {
    const { recorder, log, starts } = setup();
    recorder.needsKey = true;
    expect(recorder.button).toEqual({ kind: 'needs-key', tooltip: needsKeyText, label: needsKeyText, disabled: false });
    await recorder.press();
    expect([log, starts(), recorder.recording]).toEqual([['coming-soon'], 0, false]);
    recorder.needsKey = false;
    await recorder.press();
    expect([starts(), recorder.recording]).toEqual([1, true]);
  });
});

describe('Space held on the microphone', () => {
  it.each([
    [{ key: ' ', type: 'keydown' }, 'press'],
    [{ key: ' ', type: 'keydown', repeat: true }, 'swallow'],
    [{ key: ' ', type: 'keyup' }, 'release'],
    [{ key: 'Enter', type: 'keydown' }, null],
    [{ key: 'a', type: 'keyup' }, null],
  ])('%j is %s', (event, action) => {
    expect(spaceAction(event)).toBe(action);
  });

  it('records from the key going down to the key coming up', async () => {
    const { recorder, log } = setup();
    for (const type of ['keydown', 'keydown', 'keydown', 'keyup']) {
      const action = spaceAction({ key: ' ', type, repeat: type === 'keydown' && recorder.recording });
      if (action === 'press') await recorder.press();
      if (action === 'release') await recorder.release();
      if (type === 'keydown') expect(recorder.recording).toBe(true);
    }
    expect([recorder.recording, log]).toEqual([false, ['recorded:hello there']]);
  });
});

describe('recording and transcribing', () => {
  it('press, hold and release: the transcript is raised', async () => {
    const { recorder, clock, log, sent } = setup();
    await recorder.press();
    expect([recorder.recording, recorder.button.kind]).toEqual([true, 'recording']);
    clock.advance(2300);
    expect(recorder.elapsed).toBe(2300);
    await recorder.release();
    expect(log).toEqual(['recorded:hello there']);
    expect(sent).toEqual([btoa(String.fromCharCode(...new Uint8Array(4000).fill(7)))]);
    expect([recorder.recording, recorder.transcribing, clock.pending]).toEqual([false, false, 0]);
  });

  it('is transcribing while the back end works, and ignores presses then', async () => {
    let answer: (t: string) => void = () => {};
    const { recorder, log, starts } = setup({
      transcribe: () => new Promise<string>((resolve) => (answer = resolve)),
    });
    await recorder.press();
    const released = recorder.release();
    await Promise.resolve();
    expect([recorder.transcribing, recorder.button.kind, recorder.button.disabled]).toEqual([
      true,
      'transcribing',
      true,
    ]);
    await recorder.press();
    expect(starts()).toBe(1);
    answer('  done  ');
    await released;
    expect([recorder.transcribing, log]).toEqual([false, ['recorded:  done  ']]);
  });

  it('a recording under 1000 bytes is too short and calls nothing', async () => {
    const { recorder, log, sent } = setup({ bytes: 999 });
    await recorder.press();
    await recorder.release();
    expect([log, sent]).toEqual([['error:Recording too short — hold the mic button longer.'], []]);
  });

  it('exactly 1000 bytes is sent', async () => {
    const { recorder, sent } = setup({ bytes: 1000 });
    await recorder.press();
    await recorder.release();
    expect(sent).toHaveLength(1);
  });

  it.each([
    ['a blank transcript raises nothing', async () => ' \n\t ', []],
    [
      'not configured leads to the configuration notice',
      () => Promise.reject('Whisper API key not configured. Add it in Settings -> Voice.'),
      ['coming-soon'],
    ],
    [
      'a text the back end does not list as "not configured" is an error, not a guess',
      () => Promise.reject('STT provider NOT CONFIGURED'),
      ['error:STT provider NOT CONFIGURED'],
    ],
    [
      'another failure is a voice error with its text',
      () => Promise.reject('Transcription failed: 401'),
      ['error:Transcription failed: 401'],
    ],
    [
      'an error object gives its message',
      () => Promise.reject(new Error('network down')),
      ['error:network down'],
    ],
  ])('%s', async (_name, transcribe, events) => {
    const { recorder, log } = setup({ transcribe });
    await recorder.press();
    await recorder.release();
    expect([log, recorder.transcribing]).toEqual([events, false]);
  });

  it('a refused microphone shows "!" for 3000 ms and the next press tries again', async () => {
    const { recorder, clock, log, starts } = setup({ refuse: true });
    await recorder.press();
    expect([recorder.recording, recorder.button]).toEqual([
      false,
      {
        kind: 'denied',
        tooltip: 'Microphone access denied',
        label: 'Microphone access denied',
        disabled: false,
      },
    ]);
    clock.advance(2999);
    expect(recorder.denied).toBe(true);
    clock.advance(1);
    expect([recorder.denied, recorder.button.kind, log]).toEqual([false, 'idle', []]);
    await recorder.press();
    expect(starts()).toBe(2);
  });

  it('a release without a recording does nothing', async () => {
    const { recorder, log, capture } = setup();
    await recorder.release();
    expect([log, capture.stopped]).toEqual([[], 0]);
  });

  it('a second press while access is asked starts no second microphone', async () => {
    const { recorder, starts } = setup();
    await Promise.all([recorder.press(), recorder.press()]);
    expect(starts()).toBe(1);
  });

  it('access granted after unmounting is released at once', async () => {
    const { recorder, capture, clock } = setup();
    const pressing = recorder.press();
    recorder.dispose();
    await pressing;
    expect([recorder.recording, capture.released, clock.pending]).toEqual([false, 1, 0]);
  });

  it('unmounting releases a running recording and sends nothing', async () => {
    const { recorder, clock, capture, frames, sent } = setup();
    await recorder.press();
    recorder.dispose();
    await recorder.release();
    expect([capture.released, clock.pending, frames.size, sent]).toEqual([1, 0, 0, []]);
  });
});

describe('the level meter and the elapsed label', () => {
  it.each([
    ['silence rests at 0.18', new Array(32).fill(0), new Array(12).fill(0.18)],
    ['loud is capped at 1', new Array(32).fill(255), new Array(12).fill(1)],
    [
      'bar i averages bins 2i and 2i+1; the top 8 bins are not shown',
      [80, 80, 160, 0, 120, 120, ...new Array(18).fill(0), ...new Array(8).fill(255)],
      [0.5, 0.5, 0.75, ...new Array(9).fill(0.18)],
    ],
  ])('%s', (_name, bins, levels) => {
    expect(barLevels(bins)).toEqual(levels);
  });

  it.each([
    [0.18, 13],
    [0.5, 19],
    [1, 28],
  ])('a level of %d is %i px high', (level, px) => {
    expect(barHeightPx(level)).toBe(px);
  });

  it('the meter follows the analyser each frame and rests after the release', async () => {
    const { recorder, runFrames, setBins } = setup();
    await recorder.press();
    setBins(new Uint8Array(32).fill(160));
    runFrames();
    expect(recorder.levels).toEqual(new Array(12).fill(1));
    await recorder.release();
    expect(recorder.levels).toEqual(new Array(12).fill(0.18));
  });

  it.each([
    [0, null],
    [900, null],
    [1000, '1.0s'],
    [2300, '2.3s'],
    [61000, '61.0s'],
  ])('after %i ms the label is %j', (ms, label) => {
    expect(elapsedLabel(ms)).toBe(label);
  });

  it('the elapsed time counts in steps of 100 ms', async () => {
    const { recorder, clock } = setup();
    await recorder.press();
    clock.advance(950);
    expect([recorder.elapsed, elapsedLabel(recorder.elapsed)]).toEqual([900, null]);
    clock.advance(50);
    expect(elapsedLabel(recorder.elapsed)).toBe('1.0s');
  });

  it('tells the view about the changes timers and frames make', async () => {
    const { recorder, clock, runFrames, changes } = setup();
    await recorder.press();
    const atStart = changes();
    clock.advance(300);
    runFrames();
    expect(changes() - atStart).toBe(4);
  });

  it('at rest the button asks to hold', () => {
    expect(setup().recorder.button).toEqual({
      kind: 'idle',
      tooltip: 'Hold to record',
      label: 'Hold to record voice note',
      disabled: false,
    });
  });
});
