// The learn page over a scripted back end: stored settings, a course of one unit with two lessons
// and a review queue. Call `learnFixture()` at the top of a test file for its hooks; `page`,
// `fake` and `navigated` are the ones `open` made.
import { afterEach, beforeEach, vi } from 'vitest';

import { LearnController } from '../src/lib/learn/learn_page';
import type { DashboardView, LessonView, ModeTurnResponse } from '../src/lib/learn/records';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge, settle, type FakeBridge, type Handler } from './fake_bridge';

export const stored = { ...defaultSettings(), companionName: 'Ada', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
export const session = (modeKey: string) => ({
  id: 'session-1',
  mode: 'learn',
  modeKey,
  title: 'Hola, me llamo...',
  status: 'in_progress',
  startedAt: 't',
  updatedAt: 't',
  lastInteractionAt: 't',
});

export function dashboard(active: string | null = null): DashboardView {
  return {
    kind: 'learning-dashboard',
    activeSession: active ? session(active) : null,
    units: [
      {
        id: 'es-u01',
        title: 'First words',
        cefrLevel: 'A1',
        lessons: [
          { id: 'es-a1-1', title: 'Hola', goal: 'g', grammarFocus: 'ser', expectedMinutes: 10, status: active === 'es-a1-1' ? 'in_progress' : 'available' },
          { id: 'es-a1-2', title: 'Soy', goal: 'g', grammarFocus: 'ser', expectedMinutes: 10, status: 'available' },
        ],
      },
    ],
    notebookPreview: [],
    progress: { completedLessons: 0, totalLessons: 68, reviewCount: 0, savedWords: 0, weakWords: 0, lastSessionSummary: null },
  };
}

export function respond(uiState: ModeTurnResponse['uiState'], extra: Partial<ModeTurnResponse> = {}): ModeTurnResponse {
  return { session: null, uiState, assistantFeedback: null, memoryCandidates: [], nextActions: [], modeStatus: 'limited', ...extra };
}

export const lessonAt = (step: string, counts = { correctCount: 0, mistakeCount: 0 }): LessonView => ({
  kind: 'learning-session',
  step,
  ...counts,
  lesson: { id: 'es-a1-1', title: 'Hola, me llamo...' },
});

export const queue = (lemmas: string[]) =>
  respond({ kind: 'review-queue', items: lemmas.map((l) => ({ vocabularyId: 'spanish-' + l, lemma: l, translation: l })), emptyCopy: 'none due' });

export function backEnd(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_saved_settings: () => stored,
    save_settings: (a) => a.payload,
    get_learning_dashboard: () => respond(dashboard()),
    get_review_queue: () => queue(['hola']),
    start_learning_session: () => respond(lessonAt('teach'), { session: session('es-a1-1') }),
    ...overrides,
  };
}

export let fake: FakeBridge;
export let page: LearnController;
export let navigated: string[];

export async function open(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge(backEnd(overrides));
  navigated = [];
  page = new LearnController({ navigate: (to) => navigated.push(to) });
  await page.start();
  await settle();
}

// Starts the first lesson and moves the fake's lesson to the given step.
export async function inLesson(step: string) {
  fake.handlers.set('start_learning_session', () => respond(lessonAt(step), { session: session('es-a1-1') }));
  await page.lesson.start();
  fake.calls.length = 0;
}

export const commandNames = () => fake.calls.map((c) => c.cmd);

export function learnFixture(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    settings.reset();
  });

  afterEach(() => {
    page?.unmount();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
}
