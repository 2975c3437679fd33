import { describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, RootController } from './chat_controller';
import { settings } from './stores/settings.svelte';
import { restartApp } from './updater.svelte';
import { installFakeBridge, Rejection, settle } from '../../tests/fake_bridge';
import { backEnd, fake, root, rootFixture, start, stored, useFake, useRoot } from '../../tests/root_fixture';

rootFixture();

describe('settings autosave', () => {
  it('saves 850 ms after a change once loaded, with the settings as they were then', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs - 1);
    expect(fake.callsOf('save_settings')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const saves = fake.callsOf('save_settings');
    expect(saves).toHaveLength(1);
    expect(saves[0].payload).toMatchObject({ userName: 'Sam', companionName: 'Ada', apiKey: '•••••••• (stored)' });
  });

  it('restarts the wait on every change, so a burst saves once', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    for (const name of ['S', 'Sa', 'Sam']) {
      settings.updateField('userName', name);
      await vi.advanceTimersByTimeAsync(500);
    }
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { userName: string }).userName)).toEqual(['Sam']);
  });

  it('a failed first load shows the toast, saves nothing and deletes no key', async () => {
    await start({ get_start_history: () => new Rejection('database is locked') });
    expect(root.current.toast).toEqual({ kind: 'error', text: 'database is locked' });
    expect(root.current.loaded).toBe(true);
    expect(root.isArmed).toBe(false);
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3);
    root.unmount();
    await root.settingsLayer.close();
    expect(fake.callsOf('save_settings')).toEqual([]);
  });

  it('the next successful load arms it again', async () => {
    let fail = true;
    await start({ get_start_history: () => (fail ? new Rejection('busy') : { settings: stored, conversations: [], messages: [] }) });
    root.unmount();
    fail = false;
    useRoot(new RootController());
    await root.mount();
    await settle();
    expect(root.isArmed).toBe(true);
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings').length).toBeGreaterThan(0);
  });

  it('changes before the load finished are not saved by themselves', async () => {
    let answer: (v: unknown) => void = () => {};
    useFake(installFakeBridge(backEnd({ get_start_history: () => new Promise((r) => (answer = r)) })));
    useRoot(new RootController());
    const mounted = root.mount();
    await settle();
    settings.updateField('userName', 'early');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    expect(fake.callsOf('save_settings')).toEqual([]);
    answer({ settings: stored, conversations: [], messages: [] });
    await mounted;
  });

  it('a restart writes an edit made 100 ms before and awaits the saves in flight first', async () => {
    const answers: (() => void)[] = [];
    await start({
      save_settings: (a) => new Promise((done) => answers.push(() => done(a.payload))),
      'plugin:process|restart': () => null,
    });
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    for (const answer of answers.splice(0)) answer();
    settings.updateField('userName', 'Sam');
    // This save goes out and waits for its answer.
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    settings.updateField('userName', 'Samantha');
    await vi.advanceTimersByTimeAsync(100);
    fake.calls.length = 0;
    let restarted = false;
    const restarting = restartApp().then(() => (restarted = true));
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['save_settings']);
    expect(fake.callsOf('save_settings')[0].payload).toMatchObject({ userName: 'Samantha' });
    answers.shift()!();
    await settle();
    expect(fake.callsOf('plugin:process|restart')).toEqual([]);
    answers.shift()!();
    await restarting;
    expect(restarted).toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['save_settings', 'plugin:process|restart']);
  });

  it('leaving the page within 850 ms of a change still saves it', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    settings.updateField('userName', 'Sam');
    root.unmount();
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { userName: string }).userName)).toEqual(['Sam']);
  });
});
