// The games page's behaviour: its own load, the mode status, the open game, the local record
// and the settings saves of its panel and wizard.

import { SettingsAutosave } from '../autosave';
import * as commands from '../commands';
import { readSavedSettings } from '../stored_settings';
import { settings } from '../stores/settings.svelte';
import type { GameCompletion } from './completion';
import { completeGame } from './completion';
import { gameCatalogue } from './content/catalogue';
import type { GameCatalogueEntry } from './content/types';
import type { SessionSource } from './record';
import { GamesRecordStore } from './record';

export interface GamesPageState {
  settingsOpen: boolean;
  loaded: boolean;
  // Whether a settings load of this page has succeeded; saves wait for it.
  loadedOk: boolean;
  modeStatus: string;
  openGameId: string | null;
  error: string;
  companionFeedback: string;
}

export interface GamesPageOptions {
  records?: GamesRecordStore;
  sessions?: SessionSource;
}

export function catalogueEntry(id: string | null): GameCatalogueEntry | undefined {
  return gameCatalogue.find((game) => game.id === id);
}

export class GamesPageController {
  #state = $state.raw<GamesPageState>({
    settingsOpen: false,
    loaded: false,
    loadedOk: false,
    modeStatus: 'limited',
    openGameId: null,
    error: '',
    companionFeedback: '',
  });
  readonly records: GamesRecordStore;
  private readonly sessions: SessionSource | undefined;
  // Armed by this page's own successful load; its failures are not reported here.
  private readonly saves = new SettingsAutosave(() => {});
  private gone = false;

  constructor(options: GamesPageOptions = {}) {
    this.records = options.records ?? new GamesRecordStore();
    this.sessions = options.sessions;
  }

  get current(): GamesPageState {
    return this.#state;
  }

  private patch(changes: Partial<GamesPageState>): void {
    this.#state = { ...this.#state, ...changes };
  }

  async mount(): Promise<void> {
    this.records.hydrate();
    await this.loadSettings();
    await this.refreshModeStatus();
    this.patch({ loaded: true });
  }

  // Whether or not the history answers, the rest of the start-up goes on.
  private async loadSettings(): Promise<void> {
    try {
      if (!(await readSavedSettings(() => !this.gone))) return;
      this.saves.arm(true);
      this.patch({ loadedOk: true });
    } catch {
      // The settings store keeps what it holds.
    }
  }

  private async refreshModeStatus(): Promise<void> {
    let modeStatus = 'limited';
    try {
      const dashboard = await commands.getGamesDashboard();
      if (dashboard?.modeStatus === 'live') modeStatus = 'live';
    } catch {
      // The games work the same in the limited state.
    }
    this.patch({ modeStatus });
  }

  // A load that answers after the page is gone leaves the store to the page now shown.
  unmount(): void {
    this.gone = true;
    this.saves.dispose();
  }

  openGame(id: string): void {
    this.patch({ openGameId: id, companionFeedback: '', error: '' });
    this.records.markStarted(id);
  }

  // The toolbar's "Back to games" or the game's own; the play is dropped.
  backToPicker(): void {
    this.patch({ openGameId: null, companionFeedback: '' });
  }

  complete(completion: GameCompletion): void {
    const { closingLine, session } = completeGame(completion, this.sessions);
    this.patch({ companionFeedback: closingLine });
    this.records.recordSession(session);
  }

  openSettings(): void {
    this.patch({ settingsOpen: true });
  }

  // Saved without waiting; a failure is not reported here.
  closeSettings(): void {
    this.patch({ settingsOpen: false });
    this.saves.saveNow().catch(() => {});
  }

  async completeSetup(): Promise<void> {
    try {
      await this.saves.saveNow();
    } catch {
      // The reload below shows what was stored.
    }
    await this.loadSettings();
    await this.refreshModeStatus();
  }
}

// The wizard opens once this page's own load has succeeded and setup is not complete.
export function wizardShown(state: GamesPageState, setupComplete: boolean): boolean {
  return state.loaded && state.loadedOk && !setupComplete;
}
