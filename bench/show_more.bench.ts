// @vitest-environment jsdom
// "Show more" on one long paragraph: showing 80,000 inline nodes in steps beside showing 20,000
// four times over, and beside putting the 80,000 in at once. Shown in steps the cost must grow
// with the nodes, not their square: the first two stay near 1x, where filling the paragraph in
// place made the large one about 4x the small ones. Run by bench/show_more.sh in a web stage.
import { bench, describe } from 'vitest';

import { showInSteps } from '../src/lib/chat/message_bubble';
import { renderMessageHtml } from '../src/lib/chat/message_renderer';

const paragraph = (units: number) => renderMessageHtml('*a* b '.repeat(units));
// Three nodes a unit: the emphasis, its text and the text after it.
const small = paragraph(20_000 / 3);
const large = paragraph(80_000 / 3);

function showAll(html: string): void {
  const box = document.createElement('div');
  const queued: (() => void)[] = [];
  showInSteps(box, html, (step) => (queued.push(step), () => {}), () => {});
  for (let step = queued.shift(); step; step = queued.shift()) step();
}

describe('show more: one long paragraph', () => {
  bench('80,000 inline nodes in steps', () => showAll(large), { iterations: 3, warmupIterations: 1 });
  bench('20,000 inline nodes in steps, four times', () => {
    for (let i = 0; i < 4; i++) showAll(small);
  }, { iterations: 3, warmupIterations: 1 });
  bench('80,000 inline nodes at once (the floor)', () => {
    const box = document.createElement('div');
    box.innerHTML = large;
  }, { iterations: 3, warmupIterations: 1 });
});
