// An automated run in the real window seeds the games' random source from WebDriver's script
// execution; a person's window never offers the hook.
import { setSeedForAutomation } from './random';

export interface AutomationWindow {
  navigator?: { webdriver?: boolean };
  velmoraGamesSeed?: (seed: number) => boolean;
}

// WebKit reports navigator.webdriver only for a view controlled by automation.
export function installAutomationSeed(win: AutomationWindow): () => void {
  if (win.navigator?.webdriver !== true) return () => {};
  win.velmoraGamesSeed = (seed: number) => {
    if (!Number.isInteger(seed)) return false;
    setSeedForAutomation(seed);
    return true;
  };
  return () => {
    delete win.velmoraGamesSeed;
  };
}
