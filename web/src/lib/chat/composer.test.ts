import { describe, expect, it, vi } from 'vitest';

import {
  Composer,
  attachDialogOptions,
  attachDisabled,
  attachTooltip,
  composerPlaceholder,
  counterText,
  dialogPaths,
  imageButton,
  isSendKey,
  replaceShortcodes,
  sendButton,
  stagedSizeLabel,
  supportsVision,
  textAreaHeight,
} from './composer';
import type { AttachmentView } from './records';

describe('the vision rule', () => {
  const base = { provider: 'openai', apiKey: '', model: 'gpt-4o', llmChain: [] };
  const oauth = [
    { enabled: false, authMethod: 'api_key' },
    { enabled: true, authMethod: 'oauth' },
  ];

  it.each([
    ['openai without key or sign-in', {}, false],
    ['openai with a key', { apiKey: 'sk-1' }, true],
    ['openai with a blank key', { apiKey: '   ' }, false],
    ['openai with an oauth primary', { llmChain: oauth }, true],
    [
      'openai, oauth entry disabled',
      { llmChain: [{ enabled: false, authMethod: 'oauth' }] },
      false,
    ],
    ['openai, key but a text model', { apiKey: 'sk', model: 'gpt-3.5-turbo' }, false],
    ['openai, gpt-5 in capitals', { apiKey: 'sk', model: 'GPT-5.4' }, true],
    ['openai, gpt-4.1', { apiKey: 'sk', model: 'gpt-4.1-mini' }, true],
    ['anthropic claude-3', { provider: 'anthropic', model: 'claude-3-7-sonnet-latest' }, true],
    ['anthropic claude-4', { provider: 'anthropic', model: 'Claude-4-opus' }, true],
    ['anthropic other', { provider: 'anthropic', model: 'claude-sonnet-4-5' }, false],
    ['anthropic ignores the vision words', { provider: 'anthropic', model: 'gpt-4o' }, false],
    ['ollama llava without a key', { provider: 'ollama', model: 'llava:13b' }, true],
    ['openrouter qwen-vl', { provider: 'openrouter', model: 'qwen/qwen-vl-plus' }, true],
    ['lmstudio text model', { provider: 'lmstudio', model: 'mistral-7b' }, false],
    ['no model', { provider: 'ollama', model: '' }, false],
  ])('%s', (_name, changes, expected) => {
    expect(supportsVision({ ...base, ...changes })).toBe(expected);
  });
});

describe('shortcodes', () => {
  it.each([
    ['hi :wave: and :nope:', 'hi 👋 and :nope:'],
    [':smile::joy:', '😄😂'],
    [':100: :thumbsup: :heart:', '💯 👍 ❤️'],
    ['::wave::', ':👋:'],
    ['time 10:30:45', 'time 10:30:45'],
    [':WAVE:', ':WAVE:'],
    [':toString: :constructor:', ':toString: :constructor:'],
    [':: : :', ':: : :'],
    ['', ''],
  ])('%j', (text, sent) => {
    expect(replaceShortcodes(text)).toBe(sent);
  });
});

describe('the counter, placeholder and keys', () => {
  it.each([
    ['a'.repeat(500), null],
    ['a'.repeat(501), '501'],
    ['😀'.repeat(250), null],
    ['😀'.repeat(251), '502'],
    ['', null],
  ])('counter of a text of %i code units', (text, shown) => {
    expect(counterText(text)).toBe(shown);
  });

  it.each([
    [true, 'Message Zudiz... (Enter to send)'],
    [false, 'Set up a provider in Settings to start chatting'],
  ])('placeholder with canSend %s', (canSend, text) => {
    expect(composerPlaceholder('Zudiz', canSend)).toBe(text);
  });

  it.each([
    ['Enter', false, false, true],
    ['Enter', true, false, false],
    ['Enter', false, true, false],
    ['a', false, false, false],
  ])('%s with Shift %s while composing %s sends: %s', (key, shiftKey, isComposing, sends) => {
    const event = { key, shiftKey, isComposing, preventDefault: vi.fn() };
    expect(isSendKey(event)).toBe(sends);
    expect(event.preventDefault).toHaveBeenCalledTimes(sends ? 1 : 0);
  });
});

describe('buttons', () => {
  it.each([
    ['', 0, true, { shown: false, disabled: false }],
    ['  \n ', 0, true, { shown: false, disabled: false }],
    ['', 1, true, { shown: true, disabled: false }],
    ['hi', 0, false, { shown: true, disabled: true }],
  ])('send with text %j, %i staged, canSend %s', (text, staged, canSend, view) => {
    expect(sendButton(text, staged, canSend)).toEqual(view);
  });

  it.each([
    ['a cat', false, { shown: false, disabled: false }],
    ['', true, { shown: true, disabled: true }],
    ['  ', true, { shown: true, disabled: true }],
    ['a cat', true, { shown: true, disabled: false }],
  ])('image with text %j, enabled %s', (text, enabled, view) => {
    expect(imageButton(text, enabled)).toEqual(view);
  });

  it('the image button rests while a picture is awaited', () => {
    expect(imageButton('a cat', true, true)).toEqual({ shown: true, disabled: true });
  });

  it.each([
    [true, 0, false],
    [true, 2, false],
    [true, 3, true],
    [false, 0, true],
  ])('attach with vision %s and %i staged disabled: %s', (vision, staged, disabled) => {
    expect(attachDisabled(vision, staged)).toBe(disabled);
  });

  it.each([
    [36, 36],
    [120, 120],
    [121, 120],
    [400, 120],
  ])('a text area of %i px content is %i px high', (content, height) => {
    expect(textAreaHeight(content)).toBe(height);
  });

  it.each([
    [0, '1 KB'],
    [undefined, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [20 * 1024 * 1024, '20480 KB'],
  ])('a chip of %j bytes reads %s', (bytes, label) => {
    expect(stagedSizeLabel(bytes)).toBe(label);
  });

  it('asks the dialog for images, several at once', () => {
    expect(attachDialogOptions).toEqual({
      title: 'Attach image',
      multiple: true,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
    });
    expect(Object.isFrozen(attachDialogOptions)).toBe(true);
    expect([dialogPaths(null), dialogPaths('/a.png'), dialogPaths(['/a', '/b'])]).toEqual([
      [],
      ['/a.png'],
      ['/a', '/b'],
    ]);
  });
});

const staged = (
  path: string,
  conversationId: string,
): AttachmentView & { conversationId: string } => ({
  id: `id:${path}`,
  conversationId,
  fileName: path.split('/').pop() ?? path,
  mimeType: 'image/png',
  localPath: `/data/chat-images/${path}`,
  fileSizeBytes: 2048,
  dataUrl: 'data:image/png;base64,AA',
});

// A composer whose staging answers from a script: paths named in `refuse` fail.
function composer(refuse: string[] = []) {
  const staging: [string, string][] = [];
  const deleted: string[] = [];
  const c = new Composer({
    stage: async (conversationId, path) => {
      staging.push([conversationId, path]);
      if (refuse.includes(path)) throw 'File is not a supported image';
      return staged(path, conversationId);
    },
    deleteStaged: async (id) => void deleted.push(id),
  });
  return { c, staging, deleted };
}

describe('sending', () => {
  it('sends the trimmed text with shortcodes and the staged images, then clears', async () => {
    const { c, deleted } = composer();
    await c.stagePaths(['a.png'], 'c1');
    c.text = '  hello :wave:  ';
    c.emojiOpen = true;
    expect(c.send(true)).toEqual({
      text: 'hello 👋',
      attachmentIds: ['id:a.png'],
      attachments: [staged('a.png', 'c1')],
    });
    expect([c.text, c.staged, c.emojiOpen, deleted]).toEqual(['', [], false, []]);
  });

  it('blank text with one image sends an empty text with its id', async () => {
    const { c } = composer();
    await c.stagePaths(['a.png'], 'c1');
    c.text = '   ';
    expect(c.send(true)).toMatchObject({ text: '', attachmentIds: ['id:a.png'] });
  });

  it.each([
    ['blank text, nothing staged', ' \n ', true],
    ['text while canSend is false', 'hello', false],
  ])('%s sends nothing and keeps the text', (_name, text, canSend) => {
    const { c } = composer();
    c.text = text;
    expect(c.send(canSend)).toBeNull();
    expect(c.text).toBe(text);
  });

  it('a transcript replaces the text and goes with the staged images', async () => {
    const { c } = composer();
    await c.stagePaths(['a.png'], 'c1');
    c.text = 'half typed';
    expect(c.sendTranscript('what I said', true)).toMatchObject({
      text: 'what I said',
      attachmentIds: ['id:a.png'],
    });
  });

  it('a transcript while canSend is false stays in the text area', () => {
    const { c } = composer();
    expect(c.sendTranscript('what I said', false)).toBeNull();
    expect(c.text).toBe('what I said');
  });
});

describe('generating an image', () => {
  it('raises the prompt and keeps it until the picture comes, then clears and deletes what was staged', async () => {
    const { c, deleted } = composer();
    await c.stagePaths(['a.png', 'b.png'], 'c1');
    c.text = ' a :fire: fox ';
    expect(c.generateImage(true)).toEqual({ prompt: 'a 🔥 fox' });
    expect([c.text, c.staged.length, c.imagePending]).toEqual([' a :fire: fox ', 2, true]);
    expect(c.generateImage(true)).toBeNull();
    c.imageSettled('a 🔥 fox', true);
    await Promise.resolve();
    expect([c.text, c.staged, deleted, c.imagePending]).toEqual(['', [], ['id:a.png', 'id:b.png'], false]);
  });

  it.each([
    ['a failure keeps the prompt to try again', false, ' a fox ', ' a fox '],
    ['text typed meanwhile is kept', true, 'something else', 'something else'],
  ])('%s', async (_name, generated, typed, left) => {
    const { c, deleted } = composer();
    c.text = ' a fox ';
    expect(c.generateImage(true)).toEqual({ prompt: 'a fox' });
    c.text = typed;
    c.imageSettled('a fox', generated);
    expect([c.text, deleted, c.imagePending]).toEqual([left, [], false]);
    expect(c.generateImage(true)).not.toBeNull();
  });

  it.each([
    ['blank prompt', '  ', true],
    ['generation off', 'a fox', false],
  ])('%s does nothing', async (_name, text, enabled) => {
    const { c, deleted } = composer();
    await c.stagePaths(['a.png'], 'c1');
    c.text = text;
    expect(c.generateImage(enabled)).toBeNull();
    expect([c.text, c.staged.length, deleted]).toEqual([text, 1, []]);
  });
});

describe('staging images', () => {
  it('five chosen files with one staged stage only the first two, in order', async () => {
    const { c, staging } = composer();
    await c.stagePaths(['0.png'], 'c1');
    await c.attach(true, 'c1', async () => ['1.png', '2.png', '3.png', '4.png', '5.png']);
    expect(staging.map(([, p]) => p)).toEqual(['0.png', '1.png', '2.png']);
    expect(c.staged.map((a) => a.id)).toEqual(['id:0.png', 'id:1.png', 'id:2.png']);
  });

  it('with three staged nothing more is asked for', async () => {
    const { c, staging } = composer();
    await c.stagePaths(['1', '2', '3'], 'c1');
    await c.stagePaths(['4'], 'c1');
    expect(staging).toHaveLength(3);
  });

  it('without an active conversation the draft id is used', async () => {
    const { c, staging } = composer();
    await c.stagePaths(['a.png'], '');
    expect(staging).toEqual([['draft', 'a.png']]);
  });

  it('a refusal stages nothing further and keeps what was staged', async () => {
    const { c, staging } = composer(['bad.txt']);
    await c.stagePaths(['a.png', 'bad.txt', 'c.png'], 'c1');
    expect(staging.map(([, p]) => p)).toEqual(['a.png', 'bad.txt']);
    expect(c.staged.map((a) => a.id)).toEqual(['id:a.png']);
  });

  it('no vision, or a cancelled dialog, stages nothing', async () => {
    const { c, staging } = composer();
    const dialog = vi.fn(async () => ['a.png']);
    await c.attach(false, 'c1', dialog);
    await c.attach(true, 'c1', async () => null);
    expect([dialog.mock.calls.length, staging]).toEqual([0, []]);
  });

  it('a send during staging carries what was staged so far; the late one waits', async () => {
    let release: (a: AttachmentView) => void = () => {};
    const c = new Composer({
      stage: (_id, path) =>
        path === 'slow.png'
          ? new Promise<AttachmentView>((resolve) => (release = resolve))
          : Promise.resolve(staged(path, 'c1')),
      deleteStaged: async () => undefined,
    });
    await c.stagePaths(['fast.png'], 'c1');
    const pending = c.stagePaths(['slow.png'], 'c1');
    c.text = 'now';
    expect(c.send(true)?.attachmentIds).toEqual(['id:fast.png']);
    release(staged('slow.png', 'c1'));
    await pending;
    expect(c.staged.map((a) => a.id)).toEqual(['id:slow.png']);
  });

  it('a late staging that finds the list full again is cut and deleted', async () => {
    let release: (a: AttachmentView) => void = () => {};
    const deleted: string[] = [];
    let changes = 0;
    const c = new Composer({
      stage: (_id, path) =>
        path === 'slow.png'
          ? new Promise<AttachmentView>((resolve) => (release = resolve))
          : Promise.resolve(staged(path, 'c1')),
      deleteStaged: async (id) => void deleted.push(id),
      changed: () => changes++,
    });
    const pending = c.stagePaths(['slow.png'], 'c1');
    c.text = 'go';
    c.send(true);
    await c.stagePaths(['1.png', '2.png', '3.png'], 'c1');
    release(staged('slow.png', 'c1'));
    await pending;
    expect([c.staged.map((a) => a.id), deleted, changes]).toEqual([
      ['id:1.png', 'id:2.png', 'id:3.png'],
      ['id:slow.png'],
      4,
    ]);
  });

  it('removing a chip takes it away at once and ignores a failed deletion', async () => {
    const c = new Composer({
      stage: async (id, path) => staged(path, id),
      deleteStaged: () => Promise.reject('gone'),
    });
    await c.stagePaths(['a.png', 'b.png'], 'c1');
    const removal = c.remove('id:a.png');
    expect(c.staged.map((a) => a.id)).toEqual(['id:b.png']);
    await expect(removal).resolves.toBeUndefined();
  });

  it('a change of conversation drops the staged images and deletes them, unsent', async () => {
    const { c, deleted } = composer();
    await c.stagePaths(['a.png'], 'c1');
    c.text = 'kept';
    c.switchConversation();
    await Promise.resolve();
    expect([c.staged, deleted, c.text]).toEqual([[], ['id:a.png'], 'kept']);
  });
});

describe('dragging and dropping', () => {
  it('over tints, enter and leave clear, a drop clears and stages', async () => {
    const { c, staging } = composer();
    const seen: boolean[] = [];
    for (const event of [{ type: 'over' }, { type: 'leave' }, { type: 'over' }] as const) {
      await c.drag(event, true, 'c1');
      seen.push(c.dragActive);
    }
    await c.drag({ type: 'enter', paths: ['x'] }, true, 'c1');
    seen.push(c.dragActive);
    await c.drag({ type: 'over' }, true, 'c1');
    await c.drag({ type: 'drop', paths: ['a.gif', 'b.heic', 'c', 'd'] }, true, 'c1');
    expect([seen, c.dragActive]).toEqual([[true, false, true, false], false]);
    expect(staging.map(([, p]) => p)).toEqual(['a.gif', 'b.heic', 'c']);
  });

  it('a drop while images are not accepted clears the tint and stages nothing', async () => {
    const { c, staging } = composer();
    await c.drag({ type: 'over' }, false, 'c1');
    await c.drag({ type: 'drop', paths: ['a.png'] }, false, 'c1');
    expect([c.dragActive, staging]).toEqual([false, []]);
  });

  it.each([
    ['a drop on a text-only model', false, [], ['a.png'], 'This model reads text only, so images cannot be attached.'],
    ['a drop of more than there is room for', true, [], ['1.png', '2.png', '3.png', '4.png'], 'Up to 3 images go with one message.'],
    ['a dropped file that is no image', true, ['notes.txt'], ['/home/sam/notes.txt'], 'notes.txt: File is not a supported image'],
    ['a drop that goes in whole', true, [], ['a.png'], ''],
  ])('%s says why', async (_name, vision, refuse, paths, said) => {
    const { c } = composer(refuse.map((r) => '/home/sam/' + r));
    await c.drag({ type: 'drop', paths }, vision, 'c1');
    expect(c.refusal).toBe(said);
  });

  it('the reason goes with the next send', async () => {
    const { c } = composer();
    await c.drag({ type: 'drop', paths: ['a.png'] }, false, 'c1');
    c.text = 'hi';
    c.send(true);
    expect(c.refusal).toBe('');
  });
});

describe('the attach button says why it is disabled', () => {
  it.each([
    [false, 0, 'This model reads text only, so images cannot be attached.'],
    [true, 3, 'Up to 3 images go with one message.'],
    [true, 1, 'Attach image'],
  ])('vision %s with %i staged: %s', (vision, count, tooltip) => {
    expect(attachTooltip(vision, count)).toBe(tooltip);
    expect(attachDisabled(vision, count)).toBe(tooltip !== 'Attach image');
  });
});
