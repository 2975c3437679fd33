// The toast and the snackbar over the page, each gone after its own time.

export const toastMs = 3200;
export const snackbarMs = 2000;

// `details`: the raw text of a failure, shown under its plain sentence.
export interface Toast {
  kind: 'error' | 'success';
  text: string;
  details?: string;
}

export class Notices {
  toast = $state.raw<Toast | null>(null);
  snackbar = $state.raw('');
  #toastTimer: ReturnType<typeof setTimeout> | undefined;
  #snackbarTimer: ReturnType<typeof setTimeout> | undefined;

  showToast(kind: 'error' | 'success', text: string, details = ''): void {
    if (this.#toastTimer) clearTimeout(this.#toastTimer);
    this.toast = details ? { kind, text, details } : { kind, text };
    this.#toastTimer = setTimeout(() => (this.toast = null), toastMs);
  }

  showSnackbar(text: string): void {
    if (this.#snackbarTimer) clearTimeout(this.#snackbarTimer);
    this.snackbar = text;
    this.#snackbarTimer = setTimeout(() => (this.snackbar = ''), snackbarMs);
  }

  dispose(): void {
    if (this.#toastTimer) clearTimeout(this.#toastTimer);
    if (this.#snackbarTimer) clearTimeout(this.#snackbarTimer);
  }
}
