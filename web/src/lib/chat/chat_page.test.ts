import { describe, expect, it } from 'vitest';

import {
  ConversationTracker,
  bubbleInputs,
  canRegenerate,
  errorBanner,
  firstRendered,
  isNearBottom,
  messageListLayout,
  nameInitial,
  regenerateDetail,
  shownMessages,
  typingLabel,
  wantsOlder,
  wantsStored,
} from './chat_page';
import type { MessageView } from './records';

const msg = (id: string, role: string, conversationId = 'c1', content = `text ${id}`) => ({
  id,
  conversationId,
  role,
  content,
  createdAt: '2026-03-05T12:00:00Z',
});

describe('the shown messages and regenerating', () => {
  const all = [msg('1', 'user'), msg('x', 'user', 'c2'), msg('2', 'assistant')];

  it('shows only the active conversation, in the given order', () => {
    expect(shownMessages(all, 'c1').map((m) => m.id)).toEqual(['1', '2']);
    expect(shownMessages(all, '')).toEqual([]);
  });

  it.each<[string, MessageView[], boolean, boolean]>([
    ['user then assistant', [msg('1', 'user'), msg('2', 'assistant')], false, true],
    ['while typing', [msg('1', 'user'), msg('2', 'assistant')], true, false],
    ['last from the user', [msg('1', 'assistant'), msg('2', 'user')], false, false],
    ['two replies in a row', [msg('1', 'assistant'), msg('2', 'assistant')], false, false],
    ['a lone reply', [msg('1', 'assistant')], false, false],
    ['nothing shown', [], false, false],
  ])('%s', (_name, shown, typing, expected) => {
    expect(canRegenerate(shown, typing)).toBe(expected);
  });

  it('the detail names the last reply and the text before it', () => {
    const shown = [msg('1', 'user', 'c1', 'hello?'), msg('2', 'assistant')];
    expect(regenerateDetail(shown, false)).toEqual({ assistantId: '2', text: 'hello?' });
    expect(regenerateDetail(shown, true)).toBeNull();
  });

  it('"Try again" shows on the last bubble only', () => {
    const shown = [
      msg('1', 'user'),
      msg('2', 'assistant'),
      msg('3', 'user'),
      msg('4', 'assistant'),
    ];
    const page = { isTyping: false, autoPlayMessageId: '', autoPlay: true };
    expect(shown.map((_m, i) => bubbleInputs(shown, i, page).showRegenerate)).toEqual([
      false,
      false,
      false,
      true,
    ]);
  });
});

describe('bubble inputs for spoken replies', () => {
  const shown = [msg('1', 'user'), msg('2', 'assistant')];
  it.each([
    ['named and auto-play on', '2', true, undefined, { autoPlayAudio: true, playbackRate: 1 }],
    ['named but auto-play off', '2', false, 1.25, { autoPlayAudio: false, playbackRate: 1.25 }],
    ['another message named', '1', true, 0.75, { autoPlayAudio: false, playbackRate: 0.75 }],
  ])('%s', (_name, autoPlayMessageId, autoPlay, playbackSpeed, expected) => {
    const inputs = bubbleInputs(shown, 1, {
      isTyping: false,
      autoPlayMessageId,
      autoPlay,
      playbackSpeed,
    });
    expect(inputs).toMatchObject(expected);
  });
});

describe('the message list layout', () => {
  const base = {
    companionName: 'Zudiz',
    conversationCount: 1,
    setupComplete: true,
    shownCount: 0,
    isTyping: false,
  };

  it.each([
    [
      'no conversations after setup: welcome',
      { conversationCount: 0 },
      {
        typingAbove: false,
        typingBelow: false,
        body: {
          kind: 'welcome',
          badge: 'Z',
          heading: 'Ready when you are',
          line: 'Zudiz is here. Start a new conversation.',
          button: 'Start chatting',
        },
      },
    ],
    [
      'no conversations before setup: hint',
      { conversationCount: 0, setupComplete: false },
      {
        typingAbove: false,
        typingBelow: false,
        body: { kind: 'hint', text: 'Say hello to Zudiz to get started.' },
      },
    ],
    [
      'typing with no messages: indicator above, no hint',
      { isTyping: true },
      { typingAbove: true, typingBelow: false, body: { kind: 'messages' } },
    ],
    [
      'typing with messages: indicator under the last one',
      { isTyping: true, shownCount: 3 },
      { typingAbove: false, typingBelow: true, body: { kind: 'messages' } },
    ],
    [
      'messages at rest',
      { shownCount: 3 },
      { typingAbove: false, typingBelow: false, body: { kind: 'messages' } },
    ],
  ])('%s', (_name, changes, expected) => {
    expect(messageListLayout({ ...base, ...changes })).toEqual(expected);
  });

  it('an empty name shows "?" in the welcome badge', () => {
    const layout = messageListLayout({ ...base, companionName: '', conversationCount: 0 });
    expect(layout.body).toMatchObject({ badge: '?' });
  });
});

describe('names, labels and the banner', () => {
  it.each([
    ['zudiz', '?', 'Z'],
    ['', '?', '?'],
    ['', 'A', 'A'],
    ['élan', '?', 'É'],
    ['😀 Bot', '?', '😀'],
  ])('initial of %j', (name, whenEmpty, initial) => {
    expect(nameInitial(name, whenEmpty)).toBe(initial);
  });

  it.each([
    [undefined, 'Zudiz is typing...'],
    ['off', 'Zudiz is typing...'],
    ['low', 'Zudiz is thinking...'],
    ['medium', 'Zudiz is thinking...'],
  ])('typing label with thinking level %j', (level, label) => {
    expect(typingLabel('Zudiz', level)).toBe(label);
  });

  const refused = 'HTTP 401 Unauthorized from http://127.0.0.1:8080/v1/chat/completions: {"error": {"message": "no"}}';
  it.each([
    ['error', 'Invalid API key', { text: '⚠ Invalid API key', details: '' }],
    ['error', refused, { text: '⚠ The server refused the API key.', details: refused }],
    ['error', 'failed to reach provider', { text: '⚠ The server could not be reached at this address.', details: 'failed to reach provider' }],
    ['error', '', null],
    ['ready', 'Invalid API key', null],
    ['connecting', 'stale', null],
  ])('banner for %s / %j', (status, error, banner) => {
    expect(errorBanner(status, error)).toEqual(banner);
  });
});

describe('scrolling and focus bookkeeping', () => {
  it.each([
    [1000, 436, 500, true],
    [1000, 435, 500, false],
    [400, 0, 500, true],
  ])(
    'height %i, top %i, visible %i: near bottom %s',
    (scrollHeight, scrollTop, clientHeight, near) => {
      expect(isNearBottom({ scrollHeight, scrollTop, clientHeight })).toBe(near);
    },
  );

  it('prepares on the first rendering and each change, focuses a new conversation once', () => {
    const tracker = new ConversationTracker();
    expect(tracker.update('', true)).toEqual({ changed: true, focus: false });
    expect(tracker.update('a')).toEqual({ changed: true, focus: true });
    expect(tracker.update('a')).toEqual({ changed: false, focus: false });
    expect(tracker.update('b')).toEqual({ changed: true, focus: true });
    expect(tracker.update('')).toEqual({ changed: true, focus: false });
    expect(tracker.update('b')).toEqual({ changed: true, focus: false });
  });
});

describe('rendering a long conversation from its end', () => {
  it.each([
    [5000, 60, 4940],
    [10, 60, 0],
    [60, 60, 0],
    [0, 60, 0],
  ])('%i shown with %i rendered starts at %i', (shown, rendered, first) => {
    expect(firstRendered(shown, rendered)).toBe(first);
  });

  it.each([
    [400, 10, true],
    [401, 10, false],
    [0, 0, false],
  ])('scrolled to %i with %i older unrendered: loads more %s', (scrollTop, first, more) => {
    expect(wantsOlder({ scrollTop }, first)).toBe(more);
  });
});

describe('reading older stored messages', () => {
  it.each([
    [0, 0, true, true],
    [400, 0, true, true],
    [401, 0, true, false],
    [0, 5, true, false],
    [0, 0, false, false],
  ])('scrolled to %i with %i unrendered, older stored %s: reads them %s', (scrollTop, first, hasOlder, read) => {
    expect(wantsStored({ scrollTop }, first, hasOlder)).toBe(read);
  });
});
