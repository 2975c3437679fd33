// An automated run in the real window seeds the games' random source from WebDriver's script
// execution and reads back what each game drew; a person's window never offers the hooks.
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

export interface AutomationWindow {
  navigator?: { webdriver?: boolean };
  velmoraGamesSeed?: (seed: number) => boolean;
  velmoraGamesDraws?: () => GameDraws;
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
  return () => {
    delete win.velmoraGamesSeed;
    delete win.velmoraGamesDraws;
  };
}
