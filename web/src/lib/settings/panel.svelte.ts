// The settings panel's state and actions. The chosen section and the memory state belong to the
// panel for as long as the page lives, so they sit here rather than in a component.

import { settleAllAutosaves, stopAllAutosaves } from '../autosave';
import { errorText, rejectionText } from '../bridge';
import * as commands from '../commands';
import { settings } from '../stores/settings.svelte';
import { exportedText, exportFileName, saveJsonDownload } from './download';
import type { Notice } from './provider_switch';

export type SectionId = 'account' | 'companion' | 'provider' | 'memory' | 'interface' | 'voice' | 'privacy' | 'about';

export const sections: readonly { id: SectionId; label: string }[] = [
  { id: 'account', label: 'Account' },
  { id: 'companion', label: 'Companion' },
  { id: 'provider', label: 'AI Providers' },
  { id: 'memory', label: 'Memory' },
  { id: 'interface', label: 'Interface' },
  { id: 'voice', label: 'Voice' },
  { id: 'privacy', label: 'Privacy' },
  { id: 'about', label: 'About' },
];

class Section {
  #id = $state.raw<SectionId>('companion');

  get current(): SectionId {
    return this.#id;
  }

  set(id: SectionId): void {
    this.#id = id;
  }
}

export const currentSection = new Section();

export interface PanelState {
  memoryLoaded: boolean;
  privacyLoaded: boolean;
  aboutLoaded: boolean;
  dataPath: string;
  version: string;
  privacyNotice: Notice | null;
  busy: '' | 'export' | 'delete';
  accountService: boolean | null;
}

function initial(): PanelState {
  return {
    memoryLoaded: false,
    privacyLoaded: false,
    aboutLoaded: false,
    dataPath: 'Loading...',
    version: 'Loading...',
    privacyNotice: null,
    busy: '',
    accountService: null,
  };
}

class Panel {
  #state = $state.raw<PanelState>(initial());

  get current(): PanelState {
    return this.#state;
  }

  patch(changes: Partial<PanelState>): void {
    this.#state = { ...this.#state, ...changes };
  }
}

export const panelState = new Panel();

function patch(changes: Partial<PanelState>): void {
  panelState.patch(changes);
}

// Each closing clears the per-open marks, so the next opening loads again.
export function panelClosed(): void {
  patch({ memoryLoaded: false, privacyLoaded: false, aboutLoaded: false });
}

export async function loadPrivacy(): Promise<void> {
  patch({ privacyLoaded: true, privacyNotice: null });
  try {
    patch({ dataPath: await commands.direct.getAppDataPath() });
  } catch {
    patch({ dataPath: 'Unavailable', privacyNotice: { kind: 'error', text: 'Could not load app data path.' } });
  }
}

export async function loadAbout(): Promise<void> {
  patch({ aboutLoaded: true });
  try {
    patch({ version: await commands.direct.getAppVersion() });
  } catch {
    patch({ version: 'Unknown' });
  }
}

export async function loadAccountService(): Promise<void> {
  if (panelState.current.accountService !== null) return;
  try {
    patch({ accountService: (await commands.platformIsConfigured()) !== false });
  } catch {
    patch({ accountService: true });
  }
}

export async function openDataFolder(): Promise<void> {
  patch({ privacyNotice: null });
  try {
    await commands.direct.openAppDataFolder();
  } catch {
    patch({ privacyNotice: { kind: 'error', text: 'Could not open app data folder.' } });
  }
}

export async function exportAllData(): Promise<void> {
  patch({ privacyNotice: null, busy: 'export' });
  try {
    // A change still waiting for its autosave belongs in the export.
    await settleAllAutosaves();
    const document = await commands.direct.exportAllData();
    const outcome = await saveJsonDownload(exportFileName('velmora-export-'), document);
    // Only a written file is an export; a cancelled dialog says nothing.
    if (outcome.outcome === 'saved') patch({ privacyNotice: { kind: 'success', text: exportedText(outcome) } });
    else if (outcome.outcome === 'failed') patch({ privacyNotice: { kind: 'error', text: 'Could not export data.' } });
  } catch (e) {
    patch({ privacyNotice: { kind: 'error', text: errorText(e, 'Could not export data.') } });
  } finally {
    patch({ busy: '' });
  }
}

export interface DeleteHooks {
  // Resolves to the user's answer; nothing is deleted before a yes.
  confirm: (text: string) => boolean | Promise<boolean>;
  clearStorage: () => void;
  reload: () => void;
}

export async function deleteEverything(hooks: DeleteHooks): Promise<void> {
  if (!(await hooks.confirm('Delete all conversations and memory data? This cannot be undone.'))) return;
  patch({ privacyNotice: null, busy: 'delete' });
  try {
    await commands.direct.deleteAllData();
  } catch (e) {
    // The back end's reason follows the fixed text: a keyring that kept the keys says how to
    // remove them.
    const reason = rejectionText(e, '');
    const text = reason ? `Could not delete all data. ${reason}` : 'Could not delete all data.';
    patch({ privacyNotice: { kind: 'error', text }, busy: '' });
    return;
  }
  // Before the stores are reset: no autosave or unload flush may write into the wiped store.
  stopAllAutosaves();
  settings.reset();
  try {
    hooks.clearStorage();
  } catch {
    // A storage that cannot be cleared is left as it is.
  }
  hooks.reload();
}
