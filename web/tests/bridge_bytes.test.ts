import { describe, expect, it } from 'vitest';

interface Files {
  existsSync(path: URL): boolean;
  readFileSync(path: URL, encoding: 'utf8'): string;
}

// The shell injects its bridge from the C++ source; the test runs that very script over a fake
// message handler, from the web folder or from the build's copy of it (the page's own types know
// no Node module, hence the untyped import).
async function bridgeScript(): Promise<string> {
  const fs = (await import(/* @vite-ignore */ ['node', 'fs'].join(':'))) as Files;
  let dir = new URL('.', import.meta.url);
  for (let up = 0; up < 6; up++, dir = new URL('..', dir)) {
    const file = new URL('src/shell/bridge_protocol.cpp', dir);
    if (fs.existsSync(file)) {
      const source = fs.readFileSync(file, 'utf8');
      return source.slice(source.indexOf('R"js(') + 5, source.indexOf(')js"'));
    }
  }
  throw new Error('src/shell/bridge_protocol.cpp not found');
}

interface Bridge {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  _answer(id: number, ok: number, text: string): void;
}

async function load(): Promise<{ bridge: Bridge; posted: { id: number }[] }> {
  const posted: { id: number }[] = [];
  const window = { webkit: { messageHandlers: { velmora: { postMessage: (m: { id: number }) => posted.push(m) } } } } as {
    webkit: unknown;
    __VELMORA__?: Bridge;
  };
  new Function('window', await bridgeScript())(window);
  return { bridge: window.__VELMORA__ as Bridge, posted };
}

async function answered(options: unknown, ok: number, text: string): Promise<{ ok: boolean; value: unknown }> {
  const { bridge, posted } = await load();
  const call = bridge.invoke('generate_tts', { text: 'hi' }, options);
  bridge._answer(posted[0].id, ok, text);
  return call.then(
    (value) => ({ ok: true, value }),
    (value: unknown) => ({ ok: false, value }),
  );
}

describe('an answer of byte values asked for as bytes', () => {
  it.each([
    ['bytes as the host writes them', '[0,7,128,255]', [0, 7, 128, 255]],
    ['one byte', '[9]', [9]],
    ['no bytes', '[]', []],
  ])('%s: a Uint8Array of them', async (_, text, bytes) => {
    const { ok, value } = await answered({ bytes: true }, 1, text);
    expect(ok).toBe(true);
    expect(value).toBeInstanceOf(Uint8Array);
    expect(Array.from(value as Uint8Array)).toEqual(bytes);
  });

  it.each([
    ['a value past a byte', '[1,256]', [1, 256]],
    ['spaces', '[1, 2]', [1, 2]],
    ['a fraction', '[1.5]', [1.5]],
    ['a negative', '[-1]', [-1]],
    ['not an array', '{"a":1}', { a: 1 }],
  ])('%s: read as JSON, as any answer', async (_, text, parsed) => {
    const { ok, value } = await answered({ bytes: true }, 1, text);
    expect(ok).toBe(true);
    expect(JSON.parse(JSON.stringify(value))).toEqual(parsed);
  });

  it.each([
    ['an empty place', '[1,,2]'],
    ['a trailing comma', '[1,]'],
    ['a leading zero', '[01]'],
  ])('%s: refused as an invalid answer', async (_, text) => {
    expect(await answered({ bytes: true }, 1, text)).toEqual({ ok: false, value: 'invalid answer' });
  });

  it('a failure is the host\'s message, and without the option the bytes stay a plain array', async () => {
    expect(await answered({ bytes: true }, 0, '"No TTS key"')).toEqual({ ok: false, value: 'No TTS key' });
    const { value } = await answered(undefined, 1, '[1,2]');
    expect(Array.isArray(value)).toBe(true);
  });
});
