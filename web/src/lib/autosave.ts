// The whole-record settings autosave. Each page that loads settings owns one and arms it only
// after its own load succeeded, so a failed load never writes the defaults over what is stored
// (a blank key field would delete the key).

import * as commands from './commands';
import { settings } from './stores/settings';

export const autosaveDelayMs = 850;

export class SettingsAutosave {
  private armed = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onError: (error: unknown) => void) {}

  get isArmed(): boolean {
    return this.armed;
  }

  get pending(): boolean {
    return this.timer !== undefined;
  }

  arm(loadedOk: boolean): void {
    this.armed = loadedOk;
  }

  // Stops every later write, a pending one included (the store is about to be wiped).
  disarm(): void {
    this.cancel();
    this.armed = false;
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
  }

  schedule(): void {
    if (!this.armed) return;
    this.cancel();
    const snapshot = settings.current();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      commands.saveSettings(snapshot).catch(this.onError);
    }, autosaveDelayMs);
  }

  // Writes a pending change at once (leaving the page); nothing when none is pending.
  flush(): void {
    if (!this.timer || !this.armed) return;
    this.cancel();
    commands.saveSettings(settings.current()).catch(() => {});
  }

  // A save the caller waits for (closing the panel, before a turn); skipped while unarmed.
  async saveNow(): Promise<void> {
    if (this.armed) await commands.saveSettings(settings.current());
  }

  // Schedules a save on every change of the store after the value it holds now.
  watch(): () => void {
    let first = true;
    return settings.subscribe(() => {
      if (first) first = false;
      else this.schedule();
    });
  }
}
