// The settings panel and the setup wizard over the learn page, and the settings' autosave under
// them. Failed background saves are not reported on this page.

import { SettingsAutosave } from '../autosave';
import { readSavedSettings } from '../stored_settings';
import type { Course } from './course.svelte';

export class SettingsLayer {
  open = $state.raw(false);
  // The history read succeeded, so the settings in the store are the stored ones.
  loadedOk = $state.raw(false);
  readonly autosave = new SettingsAutosave(() => {});

  constructor(
    private readonly course: Course,
    private readonly gone: () => boolean,
  ) {}

  // Reads the stored settings; a failure leaves them unsaved, and the course loads regardless.
  async read(): Promise<void> {
    let loadedOk = false;
    try {
      loadedOk = await readSavedSettings(() => !this.gone());
    } catch {
      // The course still loads; only the settings stay unsaved.
    }
    if (this.gone()) return;
    this.autosave.arm(loadedOk);
    this.loadedOk = loadedOk;
  }

  show(): void {
    this.open = true;
  }

  close(): void {
    this.open = false;
    this.autosave.saveNow().catch(() => {});
  }

  async completeWizard(): Promise<void> {
    try {
      await this.autosave.saveNow();
      await readSavedSettings(() => !this.gone());
    } catch {
      // The wizard's own notice reports its failures; the page loads regardless.
    }
    await this.course.load();
  }
}
