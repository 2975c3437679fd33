// Keeping the keyboard's place when the control that had the focus goes away: a removed row, a
// changed step, a moved card. Without this the focus falls to the page body.

import { focusables } from './modal_focus';

// Whether the focus has nowhere useful to be: on the body, nothing, or a node no longer shown.
export function focusLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return !active || active === doc.body || !active.isConnected;
}

export function focusFirst(root: HTMLElement | null | undefined): boolean {
  const first = root ? focusables(root)[0] : undefined;
  if (!first) return false;
  first.focus();
  return true;
}

// After a step change: the new frame's first control, else the fallback (the step's main
// button), else the card itself. Focus that already sits outside the old frame stays.
export function focusNewStep(card: HTMLElement, frameKey: string, fallback?: HTMLElement | null): void {
  const doc = card.ownerDocument;
  const active = doc.activeElement;
  const frame = card.querySelector<HTMLElement>(`[data-frame="${frameKey}"]`);
  const inOldFrame = !!active && !!active.closest('[data-frame]') && active.closest('[data-frame]') !== frame;
  if (!focusLost(doc) && !inOldFrame && !(active && card.contains(active))) return;
  if (focusFirst(frame)) return;
  if (fallback && fallback.isConnected) {
    fallback.focus();
    return;
  }
  if (!card.hasAttribute('tabindex')) card.setAttribute('tabindex', '-1');
  card.focus();
}

// After the row at `index` of `list` went: the row now at that place (the next one), else the
// one before, else the fallback. Only when the focus was lost with the row.
export function focusAfterRemoval(
  list: HTMLElement | null | undefined,
  rowSelector: string,
  index: number,
  fallback?: HTMLElement | null,
): void {
  const doc = list?.ownerDocument ?? fallback?.ownerDocument ?? document;
  if (!focusLost(doc)) return;
  const rows = list ? [...list.querySelectorAll<HTMLElement>(rowSelector)] : [];
  const row = rows[Math.min(index, rows.length - 1)];
  if (row && focusFirst(row)) return;
  if (fallback && fallback.isConnected) fallback.focus();
}

// A moved card keeps the focus on the button that moved it, or on its other move button when
// that one is now disabled (the card reached an end).
export function focusMovedCard(card: HTMLElement | null | undefined, pressed: 'up' | 'down'): void {
  if (!card) return;
  const buttons = card.querySelectorAll<HTMLButtonElement>('[data-move]');
  const same = [...buttons].find((b) => b.dataset.move === pressed);
  const other = [...buttons].find((b) => b.dataset.move !== pressed);
  const target = same && !same.disabled ? same : other && !other.disabled ? other : card.querySelector<HTMLElement>('.info');
  target?.focus();
}
