// The profile page's own load and autosave: saves 550 ms after the last edit, armed only once
// its load succeeded (a failed load must not write the record it happens to hold).

import { registerPendingSave, trackSave } from '../autosave';
import * as commands from '../commands';
import { readSavedSettings } from '../stored_settings';
import { settings, type Settings } from '../stores/settings.svelte';

export const profileSaveDelayMs = 550;
export const fallbackGreeting = "Hey there. I'm glad you're here.";

export interface ProfileState {
  loaded: boolean;
  saving: boolean;
  status: string;
  previewing: boolean;
}

export function savePill(s: ProfileState): string {
  if (s.saving) return 'Saving…';
  return s.status || 'Live profile preview';
}

export class ProfileController {
  #state = $state.raw<ProfileState>({ loaded: false, saving: false, status: '', previewing: false });
  private armed = false;
  private gone = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // A restart writes the change still waiting for its delay; deleting all data drops it.
  private readonly unregister = registerPendingSave({
    settle: () => this.settle(),
    stop: () => {
      this.armed = false;
      this.cancelTimer();
    },
  });

  get current(): ProfileState {
    return this.#state;
  }

  private patch(changes: Partial<ProfileState>): void {
    this.#state = { ...this.#state, ...changes };
  }

  async load(): Promise<void> {
    try {
      this.armed = await readSavedSettings(() => !this.gone);
    } catch {
      this.armed = false;
    } finally {
      this.patch({ loaded: true });
    }
  }

  // A load that answers after the page is gone leaves the store to the page now shown. A pending
  // save goes out at once, before the next page reads the settings: fired later, it would save
  // whatever that page's read had put in the store.
  unmount(): void {
    this.gone = true;
    this.unregister();
    if (!this.timer) return;
    this.cancelTimer();
    void this.save();
  }

  // Writes a change still waiting for its delay now, and waits for the save.
  async settle(): Promise<void> {
    if (!this.timer || !this.armed) return;
    this.cancelTimer();
    await this.save();
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
  }

  get isArmed(): boolean {
    return this.armed;
  }

  edit<K extends keyof Settings>(name: K, value: Settings[K]): void {
    settings.updateField(name, value);
    this.schedule();
  }

  merge(values: Partial<Settings>): void {
    settings.setAll(values);
    this.schedule();
  }

  schedule(): void {
    if (!this.#state.loaded || !this.armed) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.save();
    }, profileSaveDelayMs);
  }

  private async save(): Promise<void> {
    this.patch({ saving: true });
    try {
      await trackSave(commands.saveSettings(settings.current));
      this.patch({ status: 'Saved' });
    } catch (e) {
      this.patch({ status: e instanceof Error && e.message ? e.message : 'Could not save changes.' });
    } finally {
      this.patch({ saving: false });
    }
  }

  async previewVoice(play: (bytes: number[], rate: number, started: () => void, done: () => void) => void): Promise<void> {
    if (this.#state.previewing) return;
    this.patch({ previewing: true });
    try {
      const text = settings.current.starterGreeting.trim() || fallbackGreeting;
      const bytes = await commands.generateTts(text);
      if (!bytes || bytes.length === 0) {
        this.patch({ previewing: false });
        return;
      }
      const clear = () => this.patch({ previewing: false });
      play(bytes, settings.current.playbackSpeed || 1, clear, clear);
    } catch {
      this.patch({ previewing: false });
    }
  }
}
