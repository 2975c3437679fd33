// Keyboard rules of a modal layer: focus moves in on open, Tab and Shift+Tab stay inside, the
// rest of the page is inert, Escape closes, and focus goes back to what opened it on close.

const focusableSelector = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusables(root: HTMLElement): HTMLElement[] {
  const found = [...root.querySelectorAll<HTMLElement>(focusableSelector)];
  if (root.matches(focusableSelector)) found.unshift(root);
  return found.filter((el) => !el.closest('[inert],[hidden]') && shown(el));
}

function shown(el: HTMLElement): boolean {
  return typeof el.checkVisibility === 'function' ? el.checkVisibility() : true;
}

export interface ModalOptions {
  // Escape inside the layer; absent when the layer handles Escape itself.
  onescape?: () => void;
  // The element to focus first; else the first focusable control.
  initial?: () => HTMLElement | null | undefined;
}

// The layers open now, so a window-wide shortcut can tell that one holds the keyboard.
const openLayers = new Set<ModalFocus>();

export function modalLayerOpen(): boolean {
  return openLayers.size > 0;
}

export class ModalFocus {
  private opener: HTMLElement | null = null;
  private madeInert: HTMLElement[] = [];
  private active = false;

  constructor(
    private readonly root: HTMLElement,
    private options: ModalOptions = {},
  ) {}

  update(options: ModalOptions): void {
    this.options = options;
  }

  open(): void {
    if (this.active) return;
    this.active = true;
    openLayers.add(this);
    const doc = this.root.ownerDocument;
    const focused = doc.activeElement;
    this.opener = focused instanceof HTMLElement && focused !== doc.body ? focused : null;
    // Everything beside the path from the layer up to the body stops taking focus and input.
    for (let node: HTMLElement | null = this.root; node && node !== doc.body; node = node.parentElement) {
      const parent: HTMLElement | null = node.parentElement;
      if (!parent) break;
      for (const sibling of parent.children) {
        if (sibling === node || !(sibling instanceof HTMLElement) || sibling.hasAttribute('inert')) continue;
        if (sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
        sibling.setAttribute('inert', '');
        this.madeInert.push(sibling);
      }
    }
    this.root.addEventListener('keydown', this.onKey);
    this.focusFirst();
  }

  focusFirst(): void {
    const wanted = this.options.initial?.() ?? focusables(this.root)[0] ?? this.root;
    if (wanted === this.root && !this.root.hasAttribute('tabindex')) this.root.tabIndex = -1;
    wanted.focus();
  }

  close(): void {
    if (!this.active) return;
    this.active = false;
    openLayers.delete(this);
    this.root.removeEventListener('keydown', this.onKey);
    for (const el of this.madeInert.splice(0)) el.removeAttribute('inert');
    const opener = this.opener;
    this.opener = null;
    if (opener?.isConnected && !opener.closest('[inert]')) opener.focus();
  }

  private onKey = (e: KeyboardEvent): void => {
    if (e.key === 'Escape' && this.options.onescape) {
      e.preventDefault();
      e.stopPropagation();
      this.options.onescape();
      return;
    }
    if (e.key !== 'Tab') return;
    const list = focusables(this.root);
    if (list.length === 0) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const current = this.root.ownerDocument.activeElement;
    const inside = current instanceof HTMLElement && this.root.contains(current);
    if (e.shiftKey && (current === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (current === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  };
}

// As a Svelte action: the layer is modal while `open` holds.
export function modal(node: HTMLElement, params: ModalOptions & { open?: boolean } = {}) {
  const focus = new ModalFocus(node, params);
  let wanted = false;
  // Opened once the layer's content is drawn, so its first control can take the focus.
  const apply = (p: ModalOptions & { open?: boolean }) => {
    focus.update(p);
    wanted = p.open ?? true;
    if (wanted) queueMicrotask(() => wanted && focus.open());
    else focus.close();
  };
  apply(params);
  return {
    update: apply,
    destroy: () => {
      wanted = false;
      focus.close();
    },
  };
}
