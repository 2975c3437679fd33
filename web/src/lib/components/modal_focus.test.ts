// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ModalFocus } from './modal_focus';

// A page with a top bar and a sidebar behind a layer of three controls.
function page() {
  document.body.innerHTML = `
    <nav><button id="chat">Chat</button><button id="settings">Settings</button></nav>
    <aside><button id="row">Row</button></aside>
    <div id="layer"><div class="card"><button id="a">A</button><input id="b"><button id="c">C</button>
      <button id="off" disabled>Off</button></div></div>`;
  const byId = (id: string) => document.getElementById(id)!;
  return { byId, layer: byId('layer') };
}

function press(key: string, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('a modal layer', () => {
  it('takes the focus, makes the rest inert and gives the focus back on close', () => {
    const { byId, layer } = page();
    byId('settings').focus();
    const focus = new ModalFocus(layer);
    focus.open();
    expect(document.activeElement?.id).toBe('a');
    expect(['NAV', 'ASIDE'].map((t) => document.querySelector(t)!.hasAttribute('inert'))).toEqual([true, true]);
    expect(layer.hasAttribute('inert')).toBe(false);
    focus.close();
    expect(document.querySelector('[inert]')).toBeNull();
    expect(document.activeElement?.id).toBe('settings');
  });

  it.each([
    ['Tab on the last control goes to the first', 'c', false, 'a'],
    ['Shift+Tab on the first goes to the last', 'a', true, 'c'],
  ])('%s', (_name, from, shift, to) => {
    const { byId, layer } = page();
    new ModalFocus(layer).open();
    byId(from).focus();
    const event = press('Tab', shift);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it('Tab between inner controls is left to the webview', () => {
    const { byId, layer } = page();
    new ModalFocus(layer).open();
    byId('a').focus();
    expect(press('Tab').defaultPrevented).toBe(false);
  });

  it('Escape closes through its owner; a page that was inert before stays inert', () => {
    const { byId, layer } = page();
    document.querySelector('aside')!.setAttribute('inert', '');
    const onescape = vi.fn();
    const focus = new ModalFocus(layer, { onescape });
    focus.open();
    byId('b').focus();
    press('Escape');
    expect(onescape).toHaveBeenCalledOnce();
    focus.close();
    expect(document.querySelector('aside')!.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('nav')!.hasAttribute('inert')).toBe(false);
  });
});
