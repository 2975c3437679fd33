// The page's keyboard shortcuts.

export interface ShortcutActions {
  settingsOpen: () => boolean;
  sendQa: () => void;
  newConversation: () => void;
  openSettings: () => void;
  closeSettings: () => void;
}

export class Shortcuts {
  // The smoke-test model is chosen: Ctrl+Shift+Y sends its fixed message.
  qa = $state.raw(false);

  constructor(private readonly actions: ShortcutActions) {}

  handleKey(e: KeyboardEvent): void {
    const mod = e.ctrlKey || e.metaKey;
    const { actions } = this;
    if (this.qa && e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'y') {
      e.preventDefault();
      actions.sendQa();
    } else if (mod && e.key === 'n' && !actions.settingsOpen()) {
      e.preventDefault();
      actions.newConversation();
    } else if (mod && e.key === ',') {
      e.preventDefault();
      actions.openSettings();
    } else if (e.key === 'Escape' && actions.settingsOpen()) {
      actions.closeSettings();
    }
  }
}
