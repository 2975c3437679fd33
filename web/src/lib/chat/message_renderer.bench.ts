// @vitest-environment jsdom
// Stored messages built to stall a renderer, each timed beside a baseline in the same run, so a
// loaded machine slows both alike: `vitest bench --run` prints, per group, how many times the
// baseline the rendering takes. The rules stay within a few plain passes over the text (one
// that backtracks needs dozens); a first view takes about as long for the whole text as for its
// quarter (work that backtracks takes sixteen times as long); break chances and the steps of
// "Show more" stay within a few parses and serialisations of the same markup.
import { bench, describe } from 'vitest';

import { foldedContent, showInSteps } from './message_bubble';
import { breakLongRuns, messageRulesHtml, renderMessageHtml, sanitizeMessageHtml } from './message_renderer';

const options = { iterations: 8, warmupIterations: 1, time: 0 };

const mib = 1 << 20;
const hostile: [string, string][] = [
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

for (const [name, text] of hostile) {
  describe(`the rules over ${name} (budget 20 plain passes)`, () => {
    bench('a plain pass', () => void text.replace(/[\s\S]/g, (c) => c), options);
    bench('the rules', () => void messageRulesHtml(text), options);
  });
  describe(`the first view of ${name} (budget 8 times its quarter's)`, () => {
    const quarter = text.slice(0, Math.floor(text.length / 4));
    bench('a quarter of the text', () => void renderMessageHtml(foldedContent(quarter, false).text), options);
    bench('the whole text', () => void renderMessageHtml(foldedContent(text, false).text), options);
  });
}

const expanded: [string, string][] = [
  ['bold and plain letters', '**a'.repeat(4000)],
  ['inline code runs', '`a`b'.repeat(2000)],
  ['emphasis and plain letters', '*a*b'.repeat(2000)],
];
for (const [name, text] of expanded) {
  describe(`break chances over ${name} (budget 8 parses)`, () => {
    const html = sanitizeMessageHtml(messageRulesHtml(text));
    const template = document.createElement('template');
    bench('a parse and serialisation', () => {
      template.innerHTML = html;
      void template.innerHTML;
    }, options);
    bench('break chances', () => void breakLongRuns(html), options);
  });
}

for (const [name, text] of [['bullet lines', '- a\n'.repeat(5000)], ['item lines', '1. x\n'.repeat(5000)]]) {
  describe(`"Show more" on ${name} (budget 8 parses)`, () => {
    const template = document.createElement('template');
    template.innerHTML = renderMessageHtml(text);
    const markup = template.innerHTML;
    bench('a parse and serialisation', () => {
      template.innerHTML = markup;
      void template.innerHTML;
    }, options);
    bench('the whole list expanded', () => {
      const box = document.createElement('div');
      const queued: (() => void)[] = [];
      showInSteps(box, renderMessageHtml(text), (step) => (queued.push(step), () => {}), () => {});
      for (let step = queued.shift(); step; step = queued.shift()) step();
    }, options);
  });
}
