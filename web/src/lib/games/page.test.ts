import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from '../../../tests/fake_bridge';
import { defaultSettings, settings } from '../stores/settings.svelte';
import { GamesPageController, wizardShown } from './page.svelte';
import { gamesRecordKey, GamesRecordStore, type RecordStorage } from './record';

const stored = { ...defaultSettings(), companionName: 'Ada', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };

function backEnd(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_saved_settings: () => stored,
    get_games_dashboard: () => ({ kind: 'games-dashboard', modeStatus: 'live' }),
    save_settings: (a) => a.payload,
    ...overrides,
  };
}

function memoryStorage(initial: Record<string, string> = {}): RecordStorage & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (k) => values.get(k) ?? null,
    setItem: (k, v) => void values.set(k, v),
  };
}

const fixedSessions = { newId: () => 'session-id', now: () => new Date('2025-01-31T18:04:05.123Z') };

let fake: FakeBridge;

function page(storage = memoryStorage()) {
  return new GamesPageController({ records: new GamesRecordStore(storage), sessions: fixedSessions });
}

async function mounted(overrides: Record<string, Handler> = {}, storage = memoryStorage()) {
  fake = installFakeBridge(backEnd(overrides));
  const controller = page(storage);
  await controller.mount();
  await settle();
  return controller;
}

const commandNames = () => fake.calls.map((c) => c.cmd);

beforeEach(() => settings.reset());
afterEach(() => vi.unstubAllGlobals());

describe('games page start-up', () => {
  it('reads the record, loads the settings, then takes the mode status', async () => {
    const storage = memoryStorage({ [gamesRecordKey]: JSON.stringify({ stats: { 'word-duel': { played: 3 } } }) });
    const controller = await mounted({}, storage);
    expect(commandNames()).toEqual(['get_saved_settings', 'get_games_dashboard']);
    expect(settings.current.companionName).toBe('Ada');
    expect(controller.current).toMatchObject({ loaded: true, loadedOk: true, modeStatus: 'live' });
    expect(controller.records.record.stats['word-duel']).toEqual({ played: 3 });
  });

  it('shows the limited state until the dashboard answers', async () => {
    let answer: (value: unknown) => void = () => {};
    fake = installFakeBridge(backEnd({ get_games_dashboard: () => new Promise((resolve) => (answer = resolve)) }));
    const controller = page();
    const mounting = controller.mount();
    await settle();
    expect(controller.current).toMatchObject({ modeStatus: 'limited', loaded: false });
    answer({ modeStatus: 'live' });
    await mounting;
    expect(controller.current).toMatchObject({ modeStatus: 'live', loaded: true });
  });

  it.each<[string, Handler]>([
    ['fails', () => new Rejection('no dashboard')],
    ['answers limited', () => ({ modeStatus: 'limited' })],
    ['answers something else', () => ({ modeStatus: 'LIVE' })],
  ])('keeps the limited state when the dashboard %s', async (_name, dashboard) => {
    const controller = await mounted({ get_games_dashboard: dashboard });
    expect(controller.current).toMatchObject({ modeStatus: 'limited', loaded: true, loadedOk: true });
  });

  it('still takes the status and ends the load when the history fails, keeping the store', async () => {
    settings.updateField('companionName', 'Kept');
    const controller = await mounted({ get_saved_settings: () => new Rejection('database is locked') });
    expect(commandNames()).toEqual(['get_saved_settings', 'get_games_dashboard']);
    expect(controller.current).toMatchObject({ loaded: true, loadedOk: false, modeStatus: 'live' });
    expect(settings.current.companionName).toBe('Kept');
  });
});

describe('settings panel and wizard over the games page', () => {
  it('saves the whole record when the panel closes, once the load succeeded', async () => {
    const controller = await mounted();
    controller.openSettings();
    settings.updateField('companionName', 'Nova');
    expect(fake.callsOf('save_settings')).toEqual([]);
    controller.closeSettings();
    await settle();
    expect(controller.current.settingsOpen).toBe(false);
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { companionName: string }).companionName)).toEqual(['Nova']);
  });

  it('never saves over the stored settings after a failed load', async () => {
    const controller = await mounted({ get_saved_settings: () => new Rejection('database is locked') });
    controller.openSettings();
    controller.closeSettings();
    await controller.completeSetup();
    await settle();
    expect(fake.callsOf('save_settings')).toEqual([]);
  });

  it('does not report a failed save when the panel closes', async () => {
    const controller = await mounted({ save_settings: () => new Rejection('disk full') });
    controller.closeSettings();
    await settle();
    expect(controller.current.error).toBe('');
  });

  it('on completion saves, loads the settings again and refreshes the status, in that order', async () => {
    const controller = await mounted();
    fake.calls.length = 0;
    await controller.completeSetup();
    expect(commandNames()).toEqual(['save_settings', 'get_saved_settings', 'get_games_dashboard']);
  });

  it('opens the wizard only once the load has finished and setup is not complete', async () => {
    const incomplete = { ...stored, setupComplete: false };
    let answer: (value: unknown) => void = () => {};
    fake = installFakeBridge(backEnd({ get_saved_settings: () => new Promise((resolve) => (answer = resolve)) }));
    const controller = page();
    const mounting = controller.mount();
    await settle();
    expect(wizardShown(controller.current, settings.current.setupComplete)).toBe(false);
    answer(incomplete);
    await mounting;
    expect(wizardShown(controller.current, settings.current.setupComplete)).toBe(true);
    expect(wizardShown(controller.current, true)).toBe(false);
  });
});

describe('open game and local record', () => {
  const win = { gameId: 'word-duel' as const, result: { won: true, guesses: 3, word: 'apple' } };

  it('opening a game clears the closing line and the error and counts a play', async () => {
    const storage = memoryStorage();
    const controller = await mounted({}, storage);
    controller.openGame('word-duel');
    controller.complete(win);
    expect(controller.current.companionFeedback).not.toBe('');
    controller.openGame('brain-sprint');
    expect(controller.current).toMatchObject({ openGameId: 'brain-sprint', companionFeedback: '', error: '' });
    const written = JSON.parse(storage.values.get(gamesRecordKey) ?? '{}');
    expect(written.lastPlayedGame).toBe('brain-sprint');
    expect(written.stats['brain-sprint']).toEqual({ played: 1, completed: 0 });
  });

  it('a finished play sets the closing line and records its session', async () => {
    const storage = memoryStorage();
    const controller = await mounted({}, storage);
    controller.openGame('word-duel');
    controller.complete(win);
    expect(controller.current.companionFeedback).toBe('Nice work! 3 guesses is solid.');
    const written = JSON.parse(storage.values.get(gamesRecordKey) ?? '{}');
    expect(written.recentSessions).toEqual([
      {
        id: 'session-id',
        gameId: 'word-duel',
        title: 'Razo Zize',
        summary: 'Won in 3 guesses — APPLE',
        opener: 'Nice work! 3 guesses is solid.',
        completedAt: '2025-01-31T18:04:05.123Z',
        memory: { summary: 'Nice work! 3 guesses is solid.' },
      },
    ]);
  });

  it('one opening and three plays in place count one played and three completed', async () => {
    const controller = await mounted();
    controller.openGame('word-duel');
    for (let i = 0; i < 3; i++) controller.complete(win);
    expect(controller.records.record.stats['word-duel']).toEqual({ played: 1, completed: 3 });
  });

  it('leaving a game records nothing and clears the closing line', async () => {
    const storage = memoryStorage();
    const controller = await mounted({}, storage);
    controller.openGame('memory-match');
    controller.complete({ gameId: 'memory-match', result: { score: 255, moves: 8, combo: 8 } });
    const before = storage.values.get(gamesRecordKey);
    controller.backToPicker();
    expect(controller.current).toMatchObject({ openGameId: null, companionFeedback: '' });
    expect(storage.values.get(gamesRecordKey)).toBe(before);
  });

  it('sends no move, score or result to the back end', async () => {
    const controller = await mounted();
    fake.calls.length = 0;
    controller.openGame('story-forge');
    controller.complete({ gameId: 'story-forge', result: { endingTitle: 'The Beacon', steps: 3 } });
    controller.backToPicker();
    await settle();
    expect(fake.calls).toEqual([]);
  });
});
