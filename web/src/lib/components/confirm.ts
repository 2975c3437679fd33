// The app's own confirmation: one question at a time, answered in the page's modal layer, so the
// user sees the app asking and not the engine's script dialog. The action runs only after a yes.
import { get, writable } from 'svelte/store';

export interface Confirmation {
  question: string;
  // The destructive button's name: what a yes does.
  action: string;
}

interface Asked extends Confirmation {
  answer: (yes: boolean) => void;
}

const asked = writable<Asked | null>(null);

export const confirmation = { subscribe: asked.subscribe };

// A second question while one is open answers the first with no: only one dialog shows.
export function askConfirm(question: string, action: string): Promise<boolean> {
  get(asked)?.answer(false);
  return new Promise((resolve) => {
    const entry: Asked = {
      question,
      action,
      answer: (yes) => {
        if (get(asked) === entry) asked.set(null);
        resolve(yes);
      },
    };
    asked.set(entry);
  });
}

export function answerConfirm(yes: boolean): void {
  get(asked)?.answer(yes);
}
