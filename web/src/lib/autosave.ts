// The whole-record settings autosave. Each page that loads settings owns one and arms it only
// after its own load succeeded, so a failed load never writes the defaults over what is stored
// (a blank key field would delete the key).

import * as commands from './commands';
import { settings } from './stores/settings.svelte';

export const autosaveDelayMs = 850;

const live = new Set<SettingsAutosave>();
// Saves sent and not yet answered, of every autosave.
const inFlight = new Set<Promise<unknown>>();
let wiped = false;

// Provider switches under way. While one reads the new provider's key, saves of the whole record
// wait: a save in between would write the old provider's key into the new provider's entry.
let switches = 0;
let waiters: (() => void)[] = [];

export function switchPending(): boolean {
  return switches > 0;
}

// Resolves at once when no switch runs, else when the last running one has settled.
export function whenSwitchSettled(): Promise<void> {
  if (switches === 0) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}

// Holds every save until the returned release is called (once).
export function holdSaves(): () => void {
  switches += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    switches -= 1;
    if (switches > 0) return;
    const ready = waiters;
    waiters = [];
    for (const resolve of ready) resolve();
  };
}

// Every save of the settings record, whoever sends it, so a restart waits for it.
export function trackSave<T>(save: Promise<T>): Promise<T> {
  inFlight.add(save);
  const forget = () => inFlight.delete(save);
  save.then(forget, forget);
  return save;
}
const track = trackSave;

// A page's own delayed save of the settings record (the profile page's): written at once when
// the process is about to be replaced, dropped when all data is deleted.
export interface PendingSave {
  settle(): Promise<void>;
  stop(): void;
}
const pendingSaves = new Set<PendingSave>();

// Registers `pending` until the returned function is called.
export function registerPendingSave(pending: PendingSave): () => void {
  pendingSaves.add(pending);
  if (wiped) pending.stop();
  return () => {
    pendingSaves.delete(pending);
  };
}

// Before the process is replaced (a restart): every pending change is written now, and the
// saves already sent are awaited, whatever their outcome.
export async function settleAllAutosaves(): Promise<void> {
  await Promise.all([
    ...[...live].map((autosave) => autosave.settle()),
    ...[...pendingSaves].map((pending) => pending.settle()),
  ]);
  await Promise.allSettled([...inFlight]);
}

// Deleting all data stops every page's autosave for good: nothing may be written into the
// wiped store before the page reloads.
export function stopAllAutosaves(): void {
  wiped = true;
  for (const autosave of live) autosave.disarm();
  for (const pending of pendingSaves) pending.stop();
}

export class SettingsAutosave {
  private armed = false;
  private disposed = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // A change not yet sent: set while a save waits for its delay or for a provider switch.
  private unsaved = false;

  constructor(private readonly onError: (error: unknown) => void) {
    live.add(this);
  }

  // A page that is gone stops counting.
  dispose(): void {
    this.disposed = true;
    this.disarm();
    live.delete(this);
  }

  get isArmed(): boolean {
    return this.armed;
  }

  get pending(): boolean {
    return this.timer !== undefined;
  }

  arm(loadedOk: boolean): void {
    this.armed = loadedOk && !wiped && !this.disposed;
  }

  // Stops every later write, a pending one included (the store is about to be wiped).
  disarm(): void {
    this.cancel();
    this.armed = false;
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    this.unsaved = false;
  }

  schedule(): void {
    if (!this.armed) return;
    this.cancel();
    const snapshot = settings.current;
    this.unsaved = true;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      // A provider switch is reading the new provider's key: the snapshot may pair the new
      // provider with the old key. The switch's own change schedules the next save.
      if (switchPending()) {
        void whenSwitchSettled().then(() => this.schedule());
        return;
      }
      this.unsaved = false;
      track(commands.saveSettings(snapshot)).catch(this.onError);
    }, autosaveDelayMs);
  }

  // Writes a pending change at once (leaving the page); nothing when none is pending.
  flush(): void {
    if (!this.timer || !this.armed || switchPending()) return;
    this.cancel();
    track(commands.saveSettings(settings.current)).catch(() => {});
  }

  // Writes a pending change at once, after a provider switch in progress, and waits for the
  // save; a failure is shown as the autosave's own.
  async settle(): Promise<void> {
    if (!this.timer || !this.armed) return;
    await whenSwitchSettled();
    if (!this.armed) return;
    this.cancel();
    await track(commands.saveSettings(settings.current)).catch(this.onError);
  }

  // A save the caller waits for (closing the panel, before a turn); skipped while unarmed.
  async saveNow(): Promise<void> {
    await whenSwitchSettled();
    if (this.armed) await track(commands.saveSettings(settings.current));
  }

  // Nothing for a turn to wait for: no switch under way, no change unsent and no save unanswered.
  get nothingToSave(): boolean {
    return switches === 0 && (!this.armed || (!this.unsaved && inFlight.size === 0));
  }

  // Before a turn, which reads the stored record: a change not yet sent is written now (after a
  // provider switch in progress) and saves already sent are awaited; with neither, nothing is
  // sent. Skipped while unarmed.
  async savePending(): Promise<void> {
    if (this.nothingToSave) return;
    await whenSwitchSettled();
    if (!this.armed) return;
    if (this.unsaved) {
      this.cancel();
      await track(commands.saveSettings(settings.current));
      return;
    }
    await Promise.allSettled([...inFlight]);
  }

  // Schedules a save on every change of the store after the value it holds now.
  watch(): () => void {
    return settings.watch(() => this.schedule());
  }
}
