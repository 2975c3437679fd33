import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, SettingsAutosave } from '../src/lib/autosave';
import { exportFileName } from '../src/lib/settings/download';
import { deleteEverything, exportAllData, loadPrivacy, panelState, type PanelState } from '../src/lib/settings/panel.svelte';
import { settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from './fake_bridge';

let fake: FakeBridge;

function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    save_settings: (a) => a.payload,
    delete_all_data: () => null,
    export_all_data: () => ({ app_version: '1', conversations: [] }),
    get_app_data_path: () => '/home/u/.local/share/ai.quentrel.velmora',
    ...overrides,
  });
}

function panel(): PanelState {
  return panelState.current;
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('export file names', () => {
  it('carry the UTC date, also just after midnight in a zone ahead of UTC', () => {
    // 00:30 on 3 March at UTC+2 is 22:30 on 2 March in UTC.
    expect(exportFileName('velmora-export-', new Date('2026-03-03T00:30:00+02:00'))).toBe('velmora-export-2026-03-02.json');
  });
});

describe('export all data', () => {
  function withDocument() {
    const clicked: string[] = [];
    const link = { href: '', download: '', style: {}, click: () => clicked.push(link.download), remove: () => {} };
    (globalThis.window as unknown as { document: unknown }).document = {
      createElement: () => link,
      body: { appendChild: () => {} },
    };
    return { clicked, link };
  }

  it.each([
    ['saved', { outcome: 'saved', path: '/tmp/x.json' }, { kind: 'success', text: 'Export complete. Saved to /tmp/x.json' }],
    ['cancelled', { outcome: 'cancelled' }, null],
    ['failed', { outcome: 'failed', error: 'No space left' }, { kind: 'error', text: 'Could not export data.' }],
  ])('a download that was %s', async (_what, outcome, notice) => {
    start();
    const { clicked, link } = withDocument();
    const running = exportAllData();
    await settle();
    expect(clicked).toEqual([exportFileName('velmora-export-')]);
    expect(decodeURIComponent(link.href.replace('data:application/json;charset=utf-8,', ''))).toBe(
      JSON.stringify({ app_version: '1', conversations: [] }, null, 2),
    );
    expect(panel().privacyNotice).toBeNull();
    fake.emit('download-outcome', outcome);
    await running;
    expect(panel().privacyNotice).toEqual(notice);
  });

  it('writes a change still waiting for its autosave before it reads the store', async () => {
    start();
    withDocument();
    const autosave = new SettingsAutosave(() => {});
    autosave.arm(true);
    const unwatch = autosave.watch();
    settings.updateField('companionName', 'Ada');
    const running = exportAllData();
    await settle();
    expect(fake.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'))).toEqual([
      'save_settings',
      'export_all_data',
    ]);
    expect(fake.callsOf('save_settings')[0]).toMatchObject({ payload: { companionName: 'Ada' } });
    fake.emit('download-outcome', { outcome: 'cancelled' });
    await running;
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
    unwatch();
  });

  it('a refused export shows its fixed text and starts no download', async () => {
    start({ export_all_data: () => new Rejection('database is locked') });
    const { clicked } = withDocument();
    await exportAllData();
    expect(clicked).toEqual([]);
    expect(panel().privacyNotice).toEqual({ kind: 'error', text: 'Could not export data.' });
  });
});

describe('delete everything', () => {
  it('cancelled in the dialog calls nothing', async () => {
    start();
    const reload = vi.fn();
    await deleteEverything({ confirm: () => false, clearStorage: vi.fn(), reload });
    expect(fake.calls).toEqual([]);
    expect(reload).not.toHaveBeenCalled();
  });

  it('a failed deletion resets nothing', async () => {
    start({ delete_all_data: () => new Rejection('busy') });
    settings.updateField('companionName', 'Ada');
    const clearStorage = vi.fn();
    await deleteEverything({ confirm: () => true, clearStorage, reload: vi.fn() });
    expect(settings.current.companionName).toBe('Ada');
    expect(clearStorage).not.toHaveBeenCalled();
    expect(panel().privacyNotice).toEqual({ kind: 'error', text: 'Could not delete all data. busy' });
  });

  it('a keyring that kept the keys is named after the fixed text, with how to remove them', async () => {
    const kept = 'The API keys are still in the keyring: remove them with `secret-tool clear service com.quentrel.velmora`.';
    start({ delete_all_data: () => new Rejection(kept) });
    const reload = vi.fn();
    await deleteEverything({ confirm: () => true, clearStorage: vi.fn(), reload });
    expect(reload).not.toHaveBeenCalled();
    expect(panel().privacyNotice).toEqual({ kind: 'error', text: `Could not delete all data. ${kept}` });
  });

  // Stopping the autosaves holds for the rest of the page's life: no later case here saves.
  it('stops every autosave, a pending one included, before the stores are reset', async () => {
    start();
    const autosave = new SettingsAutosave(() => {});
    autosave.arm(true);
    const unwatch = autosave.watch();
    settings.updateField('companionName', 'Ada');
    const order: string[] = [];
    await deleteEverything({
      confirm: () => true,
      clearStorage: () => order.push('storage'),
      reload: () => order.push('reload'),
    });
    autosave.flush();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    expect(fake.callsOf('save_settings')).toEqual([]);
    expect(settings.current.companionName).toBe('Zudiz');
    expect(order).toEqual(['storage', 'reload']);
    autosave.arm(true);
    expect(autosave.isArmed).toBe(false);
    unwatch();
  });
});

describe('privacy section', () => {
  it('a failed data-folder request reads Unavailable with its notice', async () => {
    start({ get_app_data_path: () => new Rejection('no') });
    await loadPrivacy();
    expect(panel()).toMatchObject({ dataPath: 'Unavailable', privacyNotice: { kind: 'error', text: 'Could not load app data path.' } });
  });
});
