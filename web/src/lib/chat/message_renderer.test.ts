// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { foldedContent, showInSteps } from './message_bubble';
import {
  breakLongRuns,
  messageRulesHtml,
  renderMessageHtml,
  runPiece,
  keptBudget,
  sanitizeMessageHtml,
  shownMessageHtml,
} from './message_renderer';

const P = (inner: string) => `<p class="md-p">${inner}</p>`;

// One row per rule (and the cases that pin its edges): input text, exact output of the rules.
const ruleCases: [string, string, string][] = [
  ['escape', 'a < b && c > d', P('a &lt; b &amp;&amp; c &gt; d')],
  ['escape keeps quotes', `say "hi" and 'bye'`, P(`say "hi" and 'bye'`)],
  ['escape of a written reference', '&lt;', P('&amp;lt;')],
  [
    'code block with a language, trimmed',
    '```js\n  let a = 1;\n```',
    P('<pre class="code-block lang-js"><code>let a = 1;</code></pre>'),
  ],
  [
    'code block without a language',
    '```\nx <y>\n```',
    P('<pre class="code-block"><code>x &lt;y&gt;</code></pre>'),
  ],
  [
    'a word right after the fence is the language',
    '```a```',
    P('<pre class="code-block lang-a"><code></code></pre>'),
  ],
  [
    'code block takes the shortest stretch',
    '```\n1\n```mid```\n2\n```',
    P(
      '<pre class="code-block"><code>1</code></pre>mid<pre class="code-block"><code>2</code></pre>',
    ),
  ],
  [
    'later rules act inside a code block',
    '```\n**x**\n```',
    P('<pre class="code-block"><code><strong>x</strong></code></pre>'),
  ],
  ['inline code', 'run `ls -la` now', P('run <code class="inline-code">ls -la</code> now')],
  ['inline code never spans a line', '`a\nb`', P('`a<br>b`')],
  ['bold', 'a **big** deal', P('a <strong>big</strong> deal')],
  ['bold across a line break stays text', '**a\nb**', P('**a<br>b**')],
  ['italic', 'an *odd* one', P('an <em>odd</em> one')],
  ['italic across a line break stays text', '*a\nb*', P('*a<br>b*')],
  ['heading 3 is never a heading 1', '### Three', P('<h3 class="md-h3">Three</h3>')],
  ['heading 2', '## Two', P('<h2 class="md-h2">Two</h2>')],
  ['heading 1', '# One', P('<h1 class="md-h1">One</h1>')],
  ['heading only at a line start', 'a # b', P('a # b')],
  ['heading needs a rest', '# ', P('# ')],
  ['bullet with a hyphen', '- milk', P('<ul class="md-ul"><li class="md-li">milk</li></ul>')],
  [
    'bullets with a star, one list',
    '* one\n* two',
    P('<ul class="md-ul"><li class="md-li">one</li><li class="md-li">two</li></ul>'),
  ],
  [
    'numbered item drops its number; its list starts there',
    '12. twelve',
    P('<ol class="md-ol" start="12"><li class="md-li md-oli">twelve</li></ol>'),
  ],
  [
    'each run of numbered items is its own list, counted from its first number',
    '1. one\n2. two\n\nthen\n1. three\n2. four',
    P(
      '<ol class="md-ol"><li class="md-li md-oli">one</li><li class="md-li md-oli">two</li></ol>' +
        '</p><p class="md-p">then<br>' +
        '<ol class="md-ol"><li class="md-li md-oli">three</li><li class="md-li md-oli">four</li></ol>',
    ),
  ],
  [
    'bullets and numbers side by side are two lists',
    '- a\n1. b',
    P('<ul class="md-ul"><li class="md-li">a</li></ul><br><ol class="md-ol"><li class="md-li md-oli">b</li></ol>'),
  ],
  ['a number too big to count from starts at one', '99999999999999999999. x', P('<ol class="md-ol"><li class="md-li md-oli">x</li></ol>')],
  ['a number without a blank stays', '3.14 is pi', P('3.14 is pi')],
  ['quotation', '> wise words', P('<blockquote class="md-blockquote">wise words</blockquote>')],
  ['quotation needs the blank', '>no', P('&gt;no')],
  [
    'https link',
    '[docs](https://example.com/a?b=1&c=2)',
    P(
      '<a class="md-link" href="https://example.com/a?b=1&amp;c=2" target="_blank" ' +
        'rel="noopener">docs</a>',
    ),
  ],
  [
    'http link',
    '[x](http://a.b)',
    P('<a class="md-link" href="http://a.b" target="_blank" rel="noopener">x</a>'),
  ],
  [
    'a quote inside a target ends nothing',
    '[x](https://a.b/" onclick="alert(1))',
    P(
      '<a class="md-link" href="https://a.b/&quot; onclick=&quot;alert(1" target="_blank" ' +
        'rel="noopener">x</a>)',
    ),
  ],
  ['other schemes stay text', '[x](javascript:alert(1))', P('[x](javascript:alert(1))')],
  ['bare brackets stay text', '[x] (https://a.b)', P('[x] (https://a.b)')],
  [
    'a label never holds an opening bracket: the innermost one is the link',
    '[a [b](https://a.b)',
    P('[a <a class="md-link" href="https://a.b" target="_blank" rel="noopener">b</a>'),
  ],
  ['a label never spans a line', '[a\nb](https://a.b)', P('[a<br>b](https://a.b)')],
  ['a target never spans a line', '[a](https://a.b\nc)', P('[a](https://a.b<br>c)')],
  ['rule', 'a\n---\nb', P('a<br><hr class="md-hr"><br>b')],
  ['four hyphens are no rule', '----', P('----')],
  ['paragraphs', 'one\n\ntwo', P('one</p><p class="md-p">two')],
  ['breaks pair from the left', 'a\n\n\nb', P('a</p><p class="md-p"><br>b')],
  ['line break', 'one\ntwo', P('one<br>two')],
  ['empty text', '', P('')],
  ['unicode passes through', 'héllo 👋🏽 日本 **ß**', P('héllo 👋🏽 日本 <strong>ß</strong>')],
];

function parse(html: string): HTMLTemplateElement {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template;
}

describe('the message rules', () => {
  it.each(ruleCases)('%s', (_name, text, html) => {
    expect(messageRulesHtml(text)).toBe(html);
  });

  // The sanitizer may only change what the page's own parser would change on insertion.
  it.each(ruleCases)('the sanitizer keeps the output of: %s', (_name, text) => {
    const raw = messageRulesHtml(text);
    expect(renderMessageHtml(text)).toBe(parse(raw).innerHTML);
  });

  it('keeps every class and attribute a rule emits after sanitising', () => {
    const text =
      '```py\nx\n```\n`c` **b** *i*\n### h\n## h\n# h\n- l\n1. n\n> q\n[t](https://a.b)\n---';
    const shown = parse(renderMessageHtml(text)).content;
    const classes = [...shown.querySelectorAll('[class]')].map((el) => el.getAttribute('class'));
    expect(classes).toEqual(
      expect.arrayContaining([
        'md-p',
        'code-block lang-py',
        'inline-code',
        'md-h3',
        'md-h2',
        'md-h1',
        'md-ul',
        'md-ol',
        'md-li',
        'md-li md-oli',
        'md-blockquote',
        'md-link',
        'md-hr',
      ]),
    );
    const a = shown.querySelector('a');
    expect([a?.getAttribute('href'), a?.getAttribute('target'), a?.getAttribute('rel')]).toEqual([
      'https://a.b',
      '_blank',
      'noopener',
    ]);
  });
});

const allowedTags = new Set([
  'P',
  'BR',
  'PRE',
  'CODE',
  'STRONG',
  'EM',
  'H1',
  'H2',
  'H3',
  'UL',
  'OL',
  'LI',
  'BLOCKQUOTE',
  'A',
  'HR',
]);
const allowedAttributes = new Set(['class', 'href', 'target', 'rel', 'start']);

function assertInert(html: string) {
  for (const el of parse(html).content.querySelectorAll('*')) {
    expect(allowedTags.has(el.tagName), el.tagName).toBe(true);
    for (const attr of el.getAttributeNames()) {
      expect(allowedAttributes.has(attr), attr).toBe(true);
    }
    const href = el.getAttribute('href');
    if (href !== null) expect(href).toMatch(/^https?:\/\//);
  }
}

describe('hostile message text', () => {
  it.each([
    ['script tag', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['event handler', '<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['unclosed tag', '<b', '&lt;b'],
    ['comment opener', '<!-- x', '&lt;!-- x'],
    ['iframe in a code block', '```\n<iframe src="x">\n```', '&lt;iframe src="x"&gt;'],
    ['style element', '<style>*{display:none}</style>', '&lt;style&gt;'],
  ])('%s shows as text', (_name, text, shown) => {
    const html = renderMessageHtml(text);
    expect(html).toContain(shown);
    assertInert(html);
  });

  it.each([
    ['javascript link', '[click](javascript:alert(1))'],
    ['data link', '[click](data:text/html,<script>alert(1)</script>)'],
    ['link with a quote and a handler', '[x](https://a.b/" onmouseover="alert(1))'],
    ['link text with markup', '[<img src=x onerror=alert(1)>](https://a.b)'],
    ['link target with a line break', '[x](https://a.b/\n\n<svg onload=alert(1)>)'],
    ['nested markers', '**<a href="javascript:x">*y*</a>**'],
    ['entity tricks', '&lt;script&gt;alert(1)&lt;/script&gt;'],
  ])('%s comes out inert', (_name, text) => {
    assertInert(renderMessageHtml(text));
  });

  it('a javascript target is no link at all', () => {
    const html = renderMessageHtml('[click](javascript:alert(1))');
    expect(parse(html).content.querySelector('a')).toBeNull();
  });

  it('a quote in a target stays inside the href', () => {
    const a = parse(renderMessageHtml('[x](https://a.b/" onclick="y)')).content.querySelector('a');
    expect(a?.getAttribute('href')).toBe('https://a.b/" onclick="y');
    expect(a?.getAttributeNames().sort()).toEqual(['class', 'href', 'rel', 'target']);
  });

  it('drops foreign classes and attributes even if markup reached the sanitizer', async () => {
    const { sanitizeMessageHtml } = await import('./message_renderer');
    const html = sanitizeMessageHtml(
      '<p class="md-p evil" style="x" onclick="y"><a class="md-link" href="https://a.b" ' +
        'target="_top" rel="opener">a</a><img src=x></p><pre class="code-block lang-x other">' +
        '</pre>',
    );
    expect(html).toBe(
      '<p class="md-p"><a class="md-link" href="https://a.b">a</a></p>' +
        '<pre class="code-block lang-x"></pre>',
    );
  });
});

// Stored messages built to stall a renderer. How long each takes beside a plain pass is measured
// by message_renderer.bench.ts; here, what bounds the work without a clock.
describe('hostile message sizes', () => {
  const mib = 1 << 20;
  const cases: [string, string][] = [
    ['opening brackets', '['.repeat(240_000)],
    ['brackets with a link start each', '[a](https://x'.repeat(40_000)],
    ['labels without a target', '[a]('.repeat(60_000)],
    ['one unbroken line of a mebibyte', 'x'.repeat(mib)],
    ['stars', '*'.repeat(240_000)],
    ['backticks', '`'.repeat(240_000)],
    ['fences without an end', '```a\n'.repeat(40_000)],
    ['a fence opening a long word', '```' + 'a'.repeat(240_000)],
    ['item lines', '1. x\n'.repeat(60_000)],
    ['quote markers', '> '.repeat(120_000)],
    ['bold and plain letters', '**a'.repeat(40_000)],
    ['inline code runs', '`a`b'.repeat(20_000)],
    ['bullet lines', '- a\n'.repeat(100_000)],
  ];

  // What a bubble shows at first is the folded start alone: the whole text and its quarter render
  // the same markup, so the length of the text cannot raise the first view's work.
  it.each(cases)('%s: the first view renders the folded start alone', (_name, text) => {
    const quarter = text.slice(0, Math.floor(text.length / 4));
    const [whole, part] = [foldedContent(text, false), foldedContent(quarter, false)];
    expect(whole.folded).toBe(text.length > 6000);
    expect(whole.text.length).toBeLessThanOrEqual(4002);
    expect(renderMessageHtml(whole.text)).toBe(renderMessageHtml(part.text));
  });

  // "Show more" on a long list ends as the list parsed at once, every item in it.
  it.each([
    ['bullet lines', '- a\n'.repeat(5000)],
    ['item lines', '1. x\n'.repeat(5000)],
  ])('%s: the whole list expands', (_name, text) => {
    const box = document.createElement('div');
    const queued: (() => void)[] = [];
    showInSteps(box, renderMessageHtml(text), (step) => (queued.push(step), () => {}), () => {});
    for (let step = queued.shift(); step; step = queued.shift()) step();
    expect(box.querySelectorAll('li')).toHaveLength(5000);
  });

  it('a long unbroken run gets break chances; words, links and code blocks stay whole', () => {
    const run = 'y'.repeat(100);
    const html = renderMessageHtml(`${run} short [${'l'.repeat(60)}](https://a.b/${'p'.repeat(60)})\n\`\`\`\n${run}\n\`\`\``);
    const shown = parse(html).content;
    const paragraph = shown.querySelector('p')!.firstChild!.textContent!;
    expect(paragraph.split('\u200b').map((p) => p.length)).toEqual([24, 24, 24, 24, 4 + ' short '.length]);
    expect(shown.querySelector('a')!.getAttribute('href')).toBe(`https://a.b/${'p'.repeat(60)}`);
    expect(shown.querySelector('pre code')!.textContent).toBe(run);
    expect(renderMessageHtml('a few short words')).toBe(P('a few short words'));
  });

  // One word of many inline elements, as long as the bold or code rules leave it: the count of
  // letters goes on from one element to the next, and no element is split otherwise.
  it.each([
    ['bold and plain letters', '**a'.repeat(4000)],
    ['inline code runs', '`a`b'.repeat(2000)],
    ['emphasis and a link', `${'*ab*cd'.repeat(200)}[${'e'.repeat(30)}](https://a.b)${'f'.repeat(30)}`],
  ])('a run across inline elements gets break chances: %s', (_name, text) => {
    const shown = parse(renderMessageHtml(text)).content;
    const runs = shown.textContent!.split('\u200b');
    expect(Math.max(...runs.map((r) => [...r].length))).toBeLessThanOrEqual(runPiece);
    expect(runs.slice(0, -1).every((r) => [...r].length === runPiece)).toBe(true);
    expect(shown.textContent!.replaceAll('\u200b', '')).toBe(
      parse(sanitizeMessageHtml(messageRulesHtml(text))).content.textContent,
    );
  });

  it('a run broken by a space, a line or a block is counted afresh', () => {
    const short = '**ab**'.repeat(8);
    for (const text of [
      `${short} ${short}`,
      `${short}\n${short}`,
      `- ${short}\n- ${short}`,
      `**${'a'.repeat(40)}**\n\`\`\`\n${'b'.repeat(40)}\n\`\`\``,
    ]) {
      expect(renderMessageHtml(text)).not.toContain('\u200b');
    }
  });

  it('break chances never split a character outside the basic plane', () => {
    const text = '😀'.repeat(60);
    const shown = parse(renderMessageHtml(text)).content.textContent!;
    expect(shown.replaceAll('\u200b', '')).toBe(text);
    expect([...shown].every((c) => c === '😀' || c === '\u200b')).toBe(true);
  });
});

// Each sanitising parses a document of its own; a text shown again is not rendered again.
describe('the html a bubble shows', () => {
  afterEach(() => vi.restoreAllMocks());
  const parses = () => vi.spyOn(DOMParser.prototype, 'parseFromString');

  it('a text shown again is its rendering, parsed once', () => {
    const text = 'A **kept** reply\n- one\n- [two](https://example.com)';
    const parsed = parses();
    const first = shownMessageHtml(text);
    const once = parsed.mock.calls.length;
    expect(once).toBeGreaterThan(0);
    expect(shownMessageHtml(text)).toBe(first);
    expect(parsed.mock.calls.length).toBe(once);
    expect(first).toBe(renderMessageHtml(text));
  });

  it('past the bound the least recently shown text is rendered afresh', () => {
    // Each text with its markup is about four tenths of the bound: two are kept, not three.
    const text = (word: string) => `${word} `.repeat(Math.floor(keptBudget / 5 / (word.length + 1)));
    const [a, b, c] = [text('alpha'), text('beta'), text('gamma')];
    shownMessageHtml(a);
    shownMessageHtml(b);
    shownMessageHtml(a);
    shownMessageHtml(c);
    const parsed = parses();
    shownMessageHtml(a);
    shownMessageHtml(c);
    expect(parsed).not.toHaveBeenCalled();
    shownMessageHtml(b);
    expect(parsed).toHaveBeenCalled();
  });
});
