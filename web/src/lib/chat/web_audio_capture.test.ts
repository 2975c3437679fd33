import { describe, expect, it } from 'vitest';

import { webAudioMicrophone, type AudioEnvironment } from './web_audio_capture';

// Plain objects standing in for the webview's audio graph; `log` names what was done to it.
function environment(fail?: 'access' | 'module') {
  const log: string[] = [];
  const port: { onmessage: ((e: MessageEvent<Float32Array>) => void) | null } = { onmessage: null };
  const analyser = {
    fftSize: 2048,
    get frequencyBinCount() {
      return this.fftSize / 2;
    },
    getByteFrequencyData: (bins: Uint8Array) => bins.fill(42),
  };
  const context = {
    sampleRate: 48000,
    destination: { name: 'destination' },
    audioWorklet: {
      addModule: async (url: string) => {
        log.push(`module ${url}`);
        if (fail === 'module') throw new Error('module failed');
      },
    },
    createMediaStreamSource: () => ({
      connect: (to: { name?: string }) => void log.push(`source -> ${to.name ?? 'analyser'}`),
    }),
    createAnalyser: () => analyser,
    close: async () => void log.push('context closed'),
  };
  const stream = { getTracks: () => [{ stop: () => void log.push('track stopped') }] };
  const env: AudioEnvironment = {
    getUserMedia: async () => {
      if (fail === 'access') throw new DOMException('denied', 'NotAllowedError');
      return stream as unknown as MediaStream;
    },
    createContext: () => context as unknown as AudioContext,
    createWorkletNode: (_ctx, name) => {
      log.push(`node ${name}`);
      return {
        name: 'worklet',
        port,
        connect: (to: { name: string }) => void log.push(`worklet -> ${to.name}`),
      } as unknown as AudioWorkletNode;
    },
    workletUrl: '/capture-worklet.js',
  };
  const deliver = (samples: number[]) =>
    port.onmessage?.({ data: new Float32Array(samples) } as MessageEvent<Float32Array>);
  return { env, log, analyser, deliver };
}

describe('capturing through Web Audio', () => {
  it('wires the worklet and an analyser of 32 bins to the microphone', async () => {
    const { env, log, analyser } = environment();
    const capture = await webAudioMicrophone(env).start();
    expect(analyser.fftSize).toBe(64);
    expect(capture.frequencies()).toEqual(new Uint8Array(32).fill(42));
    expect(log).toEqual([
      'module /capture-worklet.js',
      'source -> analyser',
      'node capture-processor',
      'source -> worklet',
      'worklet -> destination',
    ]);
  });

  it('stops the tracks and the context and gives a 16 kHz WAV of the kept blocks', async () => {
    const { env, log, deliver } = environment();
    const capture = await webAudioMicrophone(env).start();
    deliver([0.3, 0.3, 0.3]);
    deliver([]);
    deliver([0.6, 0.6, 0.6]);
    const wav = await capture.stop();
    deliver([1, 1, 1]);
    const view = new DataView(wav.buffer);
    expect([view.getUint32(24, true), view.getUint32(40, true)]).toEqual([16000, 4]);
    expect(log.slice(-2)).toEqual(['track stopped', 'context closed']);
  });

  it.each([
    ['refused access', 'access' as const, []],
    ['a module that does not load', 'module' as const, ['track stopped', 'context closed']],
  ])('%s fails the start and releases what was obtained', async (_name, fail, released) => {
    const { env, log } = environment(fail);
    await expect(webAudioMicrophone(env).start()).rejects.toBeDefined();
    expect(log.filter((line) => !line.startsWith('module'))).toEqual(released);
  });
});
