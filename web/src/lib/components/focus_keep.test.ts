// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { focusAfterRemoval, focusMovedCard, focusNewStep } from './focus_keep';

afterEach(() => {
  document.body.innerHTML = '';
});

const active = () => (document.activeElement as HTMLElement | null)?.id || document.activeElement?.tagName;

describe('a new wizard step', () => {
  function card(frame: string) {
    document.body.innerHTML = `<div id="card"><section data-frame="step-1" id="old"><input id="name"></section>
      ${frame}<footer><button id="back">Back</button><button id="main">Start</button></footer></div>`;
    return document.getElementById('card')!;
  }

  it('takes the focus for its first control when the old step had it', () => {
    const c = card('<section data-frame="step-2"><button id="tile">Tile</button></section>');
    document.getElementById('name')!.focus();
    focusNewStep(c, 'step-2');
    expect(active()).toBe('tile');
  });

  it('gives it to the main button when the step has no control, also from the body', () => {
    const c = card('<section data-frame="step-4"><p>Ready</p></section>');
    document.getElementById('old')!.remove();
    focusNewStep(c, 'step-4', document.getElementById('main'));
    expect(active()).toBe('main');
  });

  it('gives it to the card itself when nothing else is there', () => {
    const c = card('<section data-frame="completion"><p>Meet Nova</p></section>');
    c.querySelector('footer')!.remove();
    focusNewStep(c, 'completion');
    expect(active()).toBe('card');
  });

  it('leaves a focus outside the card where it is', () => {
    const c = card('<section data-frame="step-2"><button id="tile">Tile</button></section>');
    document.body.insertAdjacentHTML('beforeend', '<button id="elsewhere">x</button>');
    document.getElementById('elsewhere')!.focus();
    focusNewStep(c, 'step-2');
    expect(active()).toBe('elsewhere');
  });
});

describe('a removed row', () => {
  function list(rows: number) {
    document.body.innerHTML = `<button id="tab">Episodes</button><ul id="list">${Array.from(
      { length: rows },
      (_, i) => `<li><span>row ${i}</span><button id="del${i}">Delete</button></li>`,
    ).join('')}</ul>`;
    return document.getElementById('list')!;
  }

  it.each([
    ['the next row takes its place', 3, 1, 'del1'],
    ['the last row gives it to the one before', 2, 2, 'del1'],
    ['an empty list gives it to the fallback', 0, 0, 'tab'],
  ])('%s', (_name, rows, index, focused) => {
    const l = list(rows);
    focusAfterRemoval(l, 'li', index, document.getElementById('tab'));
    expect(active()).toBe(focused);
  });

  it('leaves a focus that was not lost', () => {
    const l = list(3);
    document.getElementById('del2')!.focus();
    focusAfterRemoval(l, 'li', 0, document.getElementById('tab'));
    expect(active()).toBe('del2');
  });
});

describe('a moved card', () => {
  function card(upDisabled: boolean, downDisabled: boolean) {
    document.body.innerHTML = `<div id="card"><button data-move="up" id="up" ${upDisabled ? 'disabled' : ''}></button>
      <button data-move="down" id="down" ${downDisabled ? 'disabled' : ''}></button><div class="info" tabindex="0" id="info"></div></div>`;
    return document.getElementById('card')!;
  }

  it.each([
    ['keeps the pressed button', 'up', false, false, 'up'],
    ['takes the other one at the top', 'up', true, false, 'down'],
    ['takes the other one at the bottom', 'down', false, true, 'up'],
    ['takes the card alone in its list', 'down', true, true, 'info'],
  ] as const)('%s', (_name, pressed, upOff, downOff, focused) => {
    focusMovedCard(card(upOff, downOff), pressed);
    expect(active()).toBe(focused);
  });
});
