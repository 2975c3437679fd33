// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import { ManualClock } from '../manual_clock';
import {
  CopyState,
  Lightbox,
  bubbleAvatar,
  bubbleLabel,
  galleryLayout,
  imageAlt,
  imageCaption,
  imageSource,
  messageImages,
  nodesPerStep,
  openMessageLink,
  pictureRatio,
  showInSteps,
} from './message_bubble';
import { foldedContent } from './message_bubble';
import { renderMessageHtml } from './message_renderer';
import type { AttachmentView } from './records';

const message = (id: string, role = 'assistant', content = `raw **${id}**`) => ({
  id,
  conversationId: 'c1',
  role,
  content,
  createdAt: '2026-03-05T12:00:00Z',
});

const attachment = (changes: Partial<AttachmentView>): AttachmentView => ({
  id: 'a',
  fileName: 'cat.png',
  mimeType: 'image/png',
  localPath: '/data/chat-images/cat.png',
  ...changes,
});

describe('label and avatar', () => {
  it.each([
    ['assistant', true, 'Zudiz'],
    ['assistant', false, 'Zudiz'],
    ['system', false, 'Zudiz'],
    ['user', true, 'You'],
    ['user', false, null],
  ])('%s with session details %s', (role, details, label) => {
    expect(bubbleLabel(message('m', role), 'Zudiz', details)).toBe(label);
  });

  it.each([
    [
      'Zudiz',
      'data:image/png;base64,x',
      { kind: 'image', src: 'data:image/png;base64,x', alt: 'Zudiz avatar' },
    ],
    ['zudiz', '', { kind: 'initial', text: 'Z' }],
    ['', '', { kind: 'initial', text: '' }],
  ])('avatar of %j', (name, url, avatar) => {
    expect(bubbleAvatar(name, url)).toEqual(avatar);
  });
});

describe('the image gallery', () => {
  const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

  // The box is laid out before the picture loads, so the list's end does not move when it does.
  it.each([
    [{ width: 1536, height: 1024 }, '1536 / 1024'],
    [{ width: null, height: null }, undefined],
    [{}, undefined],
    [{ width: 0, height: 512 }, undefined],
  ])('a picture of %o has the shape %s before it loads', (size, ratio) => {
    expect(pictureRatio(size)).toBe(ratio);
  });

  it('shows only image attachments, in order', () => {
    const shown = messageImages({
      attachments: [
        attachment({ id: '1' }),
        attachment({ id: '2', mimeType: 'application/pdf' }),
        attachment({ id: '3', mimeType: 'image/webp' }),
      ],
    });
    expect(shown.map((a) => a.id)).toEqual(['1', '3']);
    expect(messageImages({})).toEqual([]);
  });

  it.each([
    ['a data URL wins', { dataUrl: 'data:image/png;base64,AAA' }, 'data:image/png;base64,AAA'],
    ['an empty data URL uses the file', { dataUrl: '' }, asset('/data/chat-images/cat.png')],
    ['no data URL uses the file', {}, asset('/data/chat-images/cat.png')],
  ])('%s', (_name, changes, source) => {
    expect(imageSource(attachment(changes), asset)).toBe(source);
  });

  it.each([
    [{ altText: 'A cat on a mat' }, 'A cat on a mat'],
    [{ altText: '' }, 'cat.png'],
    [{ altText: null }, 'cat.png'],
    [{ altText: null, prompt: '  a red fox in snow ' }, 'a red fox in snow'],
    [{ altText: 'Given', prompt: 'a red fox' }, 'Given'],
    [{ prompt: '   ' }, 'cat.png'],
  ])('alternative text of %j', (changes, alt) => {
    expect(imageAlt(attachment(changes))).toBe(alt);
  });

  it('a generated picture is captioned with its prompt; an attached one has no caption', () => {
    expect(imageCaption(attachment({ prompt: ' a red fox ' }))).toBe('a red fox');
    expect(imageCaption(attachment({}))).toBe('');
  });

  it('one picture shows whole; several share the grid', () => {
    expect([1, 2, 3, 4].map(galleryLayout)).toEqual(['single', 'grid', 'grid', 'grid']);
  });

  it('the lightbox opens on an image and closes on Escape only', () => {
    const box = new Lightbox();
    box.show('data:x');
    box.key({ key: 'Enter' });
    expect([box.open, box.source]).toEqual([true, 'data:x']);
    box.key({ key: 'Escape' });
    expect([box.open, box.source]).toEqual([false, '']);
  });
});

describe('copying a message', () => {
  function setup(writeText?: (text: string) => Promise<void>, selection = true) {
    const clock = new ManualClock();
    const selectionCopy = vi.fn(() => selection);
    const changed = vi.fn();
    const state = new CopyState({ clock, writeText, selectionCopy, changed });
    return { clock, state, selectionCopy, changed };
  }

  it('writes the raw text and shows the tick for 1500 ms', async () => {
    const written: string[] = [];
    const { clock, state } = setup(async (text) => void written.push(text));
    await state.copy(message('m1'));
    expect([written, state.icon('m1')]).toEqual([['raw **m1**'], '✓']);
    clock.advance(1499);
    expect(state.icon('m1')).toBe('✓');
    clock.advance(1);
    expect(state.icon('m1')).toBe('⎘');
  });

  it('tells the view when the tick appears and when it goes', async () => {
    const { clock, state, changed } = setup(async () => {});
    await state.copy(message('m1'));
    expect(changed).toHaveBeenCalledTimes(1);
    clock.advance(1500);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it('a new copy restarts the period and only the last message shows the tick', async () => {
    const { clock, state } = setup(async () => {});
    await state.copy(message('m1'));
    clock.advance(1000);
    await state.copy(message('m2'));
    expect([state.icon('m1'), state.icon('m2')]).toEqual(['⎘', '✓']);
    clock.advance(1000);
    expect(state.icon('m2')).toBe('✓');
    clock.advance(500);
    expect([state.icon('m2'), clock.pending]).toEqual(['⎘', 0]);
  });

  it('a refused clipboard write shows nothing', async () => {
    const { state, selectionCopy } = setup(() => Promise.reject(new Error('denied')));
    await state.copy(message('m1'));
    expect([state.icon('m1'), selectionCopy.mock.calls.length]).toEqual(['⎘', 0]);
  });

  it.each([
    [true, '✓'],
    [false, '⎘'],
  ])('without a clipboard API the selection copy is used (done: %s)', async (done, icon) => {
    const { state, selectionCopy } = setup(undefined, done);
    await state.copy(message('m1'));
    expect([selectionCopy.mock.calls, state.icon('m1')]).toEqual([[['raw **m1**']], icon]);
  });

  it('removing the bubble clears the pending timer', async () => {
    const { clock, state } = setup(async () => {});
    await state.copy(message('m1'));
    state.dispose();
    expect(clock.pending).toBe(0);
  });
});

describe('links in a message', () => {
  function click(html: string, selector: string) {
    const root = document.createElement('div');
    root.innerHTML = html;
    const event = { target: root.querySelector(selector), preventDefault: vi.fn() };
    const opened: string[] = [];
    const handled = openMessageLink(event, (url) => opened.push(url));
    return { handled, opened, prevented: event.preventDefault.mock.calls.length > 0 };
  }

  it('open in the system browser, also from inside the link text', () => {
    const html = renderMessageHtml('see [the **docs**](https://example.com/a?b=1&c=2)');
    expect(click(html, 'strong')).toEqual({
      handled: true,
      opened: ['https://example.com/a?b=1&c=2'],
      prevented: true,
    });
  });

  it('clicks elsewhere in the message are left alone', () => {
    expect(click(renderMessageHtml('plain **bold**'), 'strong')).toEqual({
      handled: false,
      opened: [],
      prevented: false,
    });
  });
});

describe('folding a very long message', () => {
  const words = 'word '.repeat(1300); // 6500 characters
  const cases: [string, string, boolean, (text: string) => void][] = [
    ['a short message shows whole', 'hello', false, (t) => expect(t).toBe('hello')],
    ['6000 characters show whole', 'x'.repeat(6000), false, (t) => expect(t).toHaveLength(6000)],
    [
      'past 6000 it ends at a blank near the cut',
      words,
      true,
      (t) => expect(t).toBe('word '.repeat(800).trimEnd() + ' …'),
    ],
    [
      'an unbroken run is cut where it must be',
      'x'.repeat(7000),
      true,
      (t) => expect(t).toBe('x'.repeat(4000) + ' …'),
    ],
    [
      'the cut never splits a character outside the basic plane',
      'a' + '😀'.repeat(4000),
      true,
      (t) => expect([...t.slice(0, -2)].every((c) => c === 'a' || c === '😀')).toBe(true),
    ],
  ];
  it.each(cases)('%s', (_name, content, folded, check) => {
    const shown = foldedContent(content, false);
    expect(shown.folded).toBe(folded);
    check(shown.text);
  });

  it('"Show more" shows the whole text', () => {
    expect(foldedContent(words, true)).toEqual({ text: words, folded: false });
  });
});

// The expansion goes in a bounded number of nodes per step and ends as the markup parsed at once.
describe('showing a message in steps', () => {
  const list = (n: number) => renderMessageHtml('- a\n'.repeat(n));
  const cases: [string, string, number][] = [
    ['a short message goes in at once', renderMessageHtml('**hi** there\n- a\n- b'), 1],
    // An item and its text are two nodes.
    ['a long list goes in a step per 500 items', list(5000), 11],
    ['a list inside a quote', `<blockquote>${list(2500)}</blockquote>x`, 6],
    ['one long text node', renderMessageHtml('x'.repeat(100_000)), 1],
  ];
  it.each(cases)('%s', (_name, html, steps) => {
    const box = document.createElement('div');
    const queued: (() => void)[] = [];
    let done = 0;
    let added = 0;
    const counter = new MutationObserver((records) => {
      for (const r of records) added += r.addedNodes.length;
    });
    showInSteps(box, html, (step) => (queued.push(step), () => {}), () => (done += 1));
    let taken = 1;
    for (let step = queued.shift(); step; step = queued.shift()) {
      counter.observe(box, { childList: true, subtree: true });
      step();
      counter.takeRecords().forEach((r) => (added += r.addedNodes.length));
      counter.disconnect();
      expect(added).toBeLessThanOrEqual(nodesPerStep + 1);
      added = 0;
      taken += 1;
    }
    expect(taken).toBe(steps);
    expect(done).toBe(1);
    const whole = document.createElement('div');
    whole.innerHTML = html;
    expect(box.innerHTML).toBe(whole.innerHTML);
  });

  // What the webview lays out again after a step: each changed parent's inline content and each
  // subtree put in. Counted, not timed: a paragraph grown in place costs the square of its nodes.
  it('a long paragraph costs its nodes once, not once per step', () => {
    const size = (node: Node): number => {
      let n = 1;
      for (let child = node.firstChild; child; child = child.nextSibling) n += size(child);
      return n;
    };
    const html = renderMessageHtml('*a* b '.repeat(8000) + '\n\n' + '- x\n'.repeat(3000));
    const box = document.createElement('div');
    const queued: (() => void)[] = [];
    const observer = new MutationObserver(() => {});
    observer.observe(box, { childList: true, subtree: true });
    let laidOut = 0;
    const count = () => {
      const changed = new Set<Node>();
      for (const r of observer.takeRecords()) {
        if (!box.contains(r.target)) continue;
        changed.add(r.target);
        r.addedNodes.forEach((n) => (laidOut += size(n)));
      }
      changed.forEach((parent) => (laidOut += parent.childNodes.length));
    };
    showInSteps(box, html, (step) => (queued.push(step), () => {}), () => {});
    count();
    let steps = 1;
    for (let step = queued.shift(); step; step = queued.shift()) {
      step();
      count();
      steps += 1;
    }
    observer.disconnect();
    const nodes = size(box) - 1;
    expect(steps).toBeGreaterThan(20);
    expect(laidOut).toBeLessThanOrEqual(3 * nodes);
    const whole = document.createElement('div');
    whole.innerHTML = html;
    expect(box.innerHTML).toBe(whole.innerHTML);
  });

  // A change of conversation draws a whole list of bubbles at once.
  it('a message that fits one step goes in as parsed, with no copy of its nodes', () => {
    const html = renderMessageHtml('**hi** there\n\n- a *b*\n- c\n\n> quoted `code`');
    const box = document.createElement('div');
    const clone = Node.prototype.cloneNode;
    let copies = 0;
    Node.prototype.cloneNode = function (this: Node, deep?: boolean) {
      copies += 1;
      return clone.call(this, deep);
    };
    let done = 0;
    try {
      showInSteps(box, html, () => () => {}, () => (done += 1));
    } finally {
      Node.prototype.cloneNode = clone;
    }
    const whole = document.createElement('div');
    whole.innerHTML = html;
    expect([copies, done, box.innerHTML]).toEqual([0, 1, whole.innerHTML]);
  });

  it('a new message cancels the steps of the last and starts afresh', () => {
    const box = document.createElement('div');
    const queued: (() => void)[] = [];
    let cancelled = 0;
    const later = (step: () => void) => (queued.push(step), () => (cancelled += 1));
    const cancel = showInSteps(box, list(3000), later, () => {});
    cancel();
    expect(cancelled).toBe(1);
    showInSteps(box, 'short', later, () => {});
    expect(box.innerHTML).toBe('short');
  });
});
