import { describe, expect, it } from 'vitest';

import { bytesToBase64, downsample, encodeWav, recordingToWav } from './wav';

function header(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: text(0),
    size: view.getUint32(4, true),
    wave: text(8),
    fmt: text(12),
    pcm: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    bits: view.getUint16(34, true),
    data: text(36),
    dataSize: view.getUint32(40, true),
  };
}

describe('the WAV file', () => {
  it('is 16 kHz mono 16-bit PCM with sizes that match', () => {
    const bytes = encodeWav(new Float32Array(10));
    expect(header(bytes)).toEqual({
      riff: 'RIFF',
      size: 36 + 20,
      wave: 'WAVE',
      fmt: 'fmt ',
      pcm: 1,
      channels: 1,
      rate: 16000,
      byteRate: 32000,
      bits: 16,
      data: 'data',
      dataSize: 20,
    });
    expect(bytes.length).toBe(64);
  });

  it.each([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [2, 32767],
    [-3, -32768],
    [0.5, 16383],
  ])('the sample %d is written as %i', (sample, value) => {
    const bytes = encodeWav(new Float32Array([sample]));
    expect(new DataView(bytes.buffer).getInt16(44, true)).toBe(value);
  });

  it('48 kHz blocks come out at a third of the samples, averaged', () => {
    const block = new Float32Array([0.3, 0.6, 0.9, -0.3, -0.6, -0.9]);
    expect([...downsample(block, 48000)].map((s) => +s.toFixed(3))).toEqual([0.6, -0.6]);
    const wav = recordingToWav([block, new Float32Array(0), block], 48000);
    expect(header(wav).dataSize).toBe(8);
  });

  it('44.1 kHz: one second gives 16000 samples', () => {
    expect(downsample(new Float32Array(44100), 44100).length).toBe(16000);
  });
});

describe('Base64', () => {
  it.each([
    [[], ''],
    [[0x66], 'Zg=='],
    [[0x66, 0x6f], 'Zm8='],
    [[0x66, 0x6f, 0x6f], 'Zm9v'],
    [[0, 255, 128], 'AP+A'],
  ])('%j', (bytes, text) => {
    expect(bytesToBase64(new Uint8Array(bytes))).toBe(text);
  });

  it('a long recording encodes as a whole', () => {
    const bytes = new Uint8Array(300000).map((_b, i) => i % 251);
    const decoded = Uint8Array.from(atob(bytesToBase64(bytes)), (c) => c.charCodeAt(0));
    expect(decoded.length).toBe(bytes.length);
    expect(decoded.findIndex((b, i) => b !== bytes[i])).toBe(-1);
  });
});
