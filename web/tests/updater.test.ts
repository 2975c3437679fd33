import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { checkForUpdate, checkIntervalMs, downloadAndInstall, restartApp, startUpdateChecker, stopUpdateChecker, updateStatus } from '../src/lib/updater.svelte';
import { installFakeBridge, Rejection, settle, type FakeBridge } from './fake_bridge';

const offered = { rid: 7, currentVersion: '0.0.7', version: '0.2.0', date: null, body: '', rawJson: {} };

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  updateStatus.set({ state: 'idle' });
});
afterEach(() => {
  stopUpdateChecker();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Plays the download's channel messages, then lets the call complete.
function downloadPlays(messages: unknown[], seen: unknown[]) {
  return () => {
    const id = Number(String(fake.callsOf('plugin:updater|download_and_install')[0].onEvent).split(':')[1]);
    for (const m of messages) {
      fake.channels.get(id)!(m);
      seen.push(updateStatus.current);
    }
    return null;
  };
}

describe('update check', () => {
  it.each([
    ['no update', () => null, { state: 'idle' }],
    ['an update', () => offered, { state: 'available', version: '0.2.0' }],
    ['a build without updates', () => new Rejection('Updates are not available in this build.'), { state: 'idle' }],
  ])('%s', async (_, check, expected) => {
    updateStatus.set({ state: 'available', version: 'old' });
    installFakeBridge({ 'plugin:updater|check': check });
    await checkForUpdate();
    expect(updateStatus.current).toEqual(expected);
  });

  it('a failed check warns and leaves the state', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBridge({ 'plugin:updater|check': () => new Rejection('feed down') });
    updateStatus.set({ state: 'available', version: '0.2.0' });
    await checkForUpdate();
    expect(updateStatus.current).toEqual({ state: 'available', version: '0.2.0' });
    expect(warn).toHaveBeenCalledWith('Update check failed:', 'feed down');
  });

  it('keeps a single interval however often it is started', async () => {
    fake = installFakeBridge({ 'plugin:updater|check': () => null });
    startUpdateChecker();
    startUpdateChecker();
    await settle();
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(checkIntervalMs);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(3);
    expect(fake.callsOf('plugin:updater|check')[0]).toEqual({});
  });
});

describe('download and install', () => {
  it('reports progress from the channel and ends ready', async () => {
    const seen: unknown[] = [];
    fake = installFakeBridge({ 'plugin:updater|check': () => offered });
    fake.handlers.set('plugin:updater|download_and_install', downloadPlays([
      { event: 'Started', data: { contentLength: 200 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Progress', data: { chunkLength: 250 } },
      { event: 'Finished' },
    ], seen));
    await downloadAndInstall();
    expect(fake.callsOf('plugin:updater|download_and_install')[0]).toEqual({ onEvent: '__CHANNEL__:1', rid: 7 });
    expect(seen).toEqual([
      { state: 'downloading', version: '0.2.0', progress: 0 },
      { state: 'downloading', version: '0.2.0', progress: 0.25 },
      { state: 'downloading', version: '0.2.0', progress: 1 },
      { state: 'ready', version: '0.2.0' },
    ]);
    expect(updateStatus.current).toEqual({ state: 'ready', version: '0.2.0' });
  });

  it('without a length the bar stays at 0 until finished', async () => {
    const seen: unknown[] = [];
    fake = installFakeBridge({ 'plugin:updater|check': () => offered });
    fake.handlers.set('plugin:updater|download_and_install', downloadPlays([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 50 } },
    ], seen));
    await downloadAndInstall();
    expect(seen[1]).toEqual({ state: 'downloading', version: '0.2.0', progress: 0 });
  });

  it.each([
      [
          'the updater\'s cause',
          new Rejection('failed to install the update: No space left on device'),
          'Update failed: failed to install the update: No space left on device'
      ],
      ['an empty rejection', new Rejection('  '), 'Update failed'],
  ])('a refused download shows "Update failed" with %s, gone after 5 seconds',
     async (_, rejection, message) => {
         installFakeBridge({
             'plugin:updater|check': () => offered,
             'plugin:updater|download_and_install': () => rejection
         });
         await downloadAndInstall();
         expect(updateStatus.current).toEqual({state: 'error', message});
         await vi.advanceTimersByTimeAsync(4999);
         expect(updateStatus.current.state).toBe('error');
         await vi.advanceTimersByTimeAsync(1);
         expect(updateStatus.current).toEqual({state: 'idle'});
     });

  it('an update no longer offered leaves the banner as it was', async () => {
    fake = installFakeBridge({ 'plugin:updater|check': () => null });
    updateStatus.set({ state: 'available', version: '0.2.0' });
    await downloadAndInstall();
    expect(updateStatus.current).toEqual({ state: 'available', version: '0.2.0' });
    expect(fake.callsOf('plugin:updater|download_and_install')).toEqual([]);
  });

  it('restart asks the shell, not the window', async () => {
    fake = installFakeBridge({ 'plugin:process|restart': () => null });
    await restartApp();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:process|restart']);
  });
});
