// The app's own confirmation: one question at a time, answered in the page's modal layer, so the
// user sees the app asking and not the engine's script dialog. The action runs only after a yes.

export interface Confirmation {
  question: string;
  // The destructive button's name: what a yes does.
  action: string;
}

interface Asked extends Confirmation {
  answer: (yes: boolean) => void;
}

class Confirmations {
  asked = $state.raw<Asked | null>(null);

  // The question on screen, if any.
  get current(): Confirmation | null {
    return this.asked;
  }
}

const confirmations = new Confirmations();

export const confirmation: { readonly current: Confirmation | null } = confirmations;

// A second question while one is open answers the first with no: only one dialog shows.
export function askConfirm(question: string, action: string): Promise<boolean> {
  confirmations.asked?.answer(false);
  return new Promise((resolve) => {
    const entry: Asked = {
      question,
      action,
      answer: (yes) => {
        if (confirmations.asked === entry) confirmations.asked = null;
        resolve(yes);
      },
    };
    confirmations.asked = entry;
  });
}

export function answerConfirm(yes: boolean): void {
  confirmations.asked?.answer(yes);
}
