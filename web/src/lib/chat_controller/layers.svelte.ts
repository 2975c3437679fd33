// The settings panel over the chat: it opens only when no other layer holds the keyboard, and
// closing it saves and checks the provider again.

import type { SettingsAutosave } from '../autosave';
import { errorText } from '../bridge';
import { modalLayerOpen } from '../components/modal_focus';
import type { Connection } from './connection.svelte';
import type { Notices } from './notices.svelte';

export interface LayerParts {
  autosave: SettingsAutosave;
  notices: Notices;
  connection: Connection;
  wizardShows: () => boolean;
}

export class SettingsLayer {
  open = $state.raw(false);

  constructor(private readonly parts: LayerParts) {}

  show(): void {
    // Under the wizard, a lightbox or a dialog the panel would take the keyboard from it.
    if (this.parts.wizardShows() || modalLayerOpen()) return;
    this.open = true;
  }

  async close(): Promise<void> {
    const { autosave, notices, connection } = this.parts;
    this.open = false;
    if (autosave.isArmed) {
      try {
        await autosave.saveNow();
      } catch (e) {
        notices.showToast('error', errorText(e, 'Could not save settings.'));
      }
    }
    await connection.check();
  }
}
