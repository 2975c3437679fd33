// An automated run in the real window seeds the games' random source from WebDriver's script
// execution, reads back what each game drew and may hold the sprint's countdown; a person's window
// never offers the hooks.
import type { Clock } from '../clock';
import { windowClock } from '../clock';
import { setSeedForAutomation } from './random';

// What the open games drew last: Razo Zize's hidden word, the sprint's questions in play order,
// and Memory Match's deal in board order.
export interface GameDraws {
  word?: string | null;
  questions?: readonly { id: string; category: string; prompt: string; options: readonly string[]; answer: string; explanation: string }[];
  deal?: readonly { text: string; matchKey: string }[];
}

let draws: GameDraws = {};

export function noteDraws(next: GameDraws): void {
  draws = { ...draws, ...next };
}

export function resetDraws(): void {
  draws = {};
}

let countdownHeld = false;

// The games' timers. An automated run may hold the repeating ones (the sprint's countdown) while
// it reads the page, so that on a loaded machine the sixty seconds measure the game and not the
// round trips of the run; one-off timers (pauses, flips) run as they do for a person.
export const gamesClock: Clock = {
  after: (ms, run) => windowClock.after(ms, run),
  every: (ms, run) =>
    windowClock.every(ms, () => {
      if (!countdownHeld) run();
    }),
};

export interface AutomationWindow {
  navigator?: { webdriver?: boolean };
  velmoraGamesSeed?: (seed: number) => boolean;
  velmoraGamesDraws?: () => GameDraws;
  velmoraGamesHoldCountdown?: (hold: boolean) => boolean;
}

// WebKit reports navigator.webdriver only for a view controlled by automation.
export function installAutomationSeed(win: AutomationWindow): () => void {
  if (win.navigator?.webdriver !== true) return () => {};
  win.velmoraGamesSeed = (seed: number) => {
    if (!Number.isInteger(seed)) return false;
    setSeedForAutomation(seed);
    return true;
  };
  // A copy, so the test reads plain data.
  win.velmoraGamesDraws = () => JSON.parse(JSON.stringify(draws)) as GameDraws;
  win.velmoraGamesHoldCountdown = (hold: boolean) => {
    if (typeof hold !== 'boolean') return false;
    countdownHeld = hold;
    return true;
  };
  return () => {
    countdownHeld = false;
    delete win.velmoraGamesSeed;
    delete win.velmoraGamesDraws;
    delete win.velmoraGamesHoldCountdown;
  };
}
