import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge, Rejection, settle, type FakeBridge, type Handler } from '../../../tests/fake_bridge';
import { defaultSettings, settings } from '../stores/settings.svelte';
import { correctShownMs, flashMs, LearnController, shakeMs } from './learn_page';
import { courseComplete } from './roadmap';
import type { DashboardView, LessonView, ModeTurnResponse } from './records';

const stored = { ...defaultSettings(), companionName: 'Ada', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const session = (modeKey: string) => ({
  id: 'session-1',
  mode: 'learn',
  modeKey,
  title: 'Hola, me llamo...',
  status: 'in_progress',
  startedAt: 't',
  updatedAt: 't',
  lastInteractionAt: 't',
});

function dashboard(active: string | null = null): DashboardView {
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

function respond(uiState: ModeTurnResponse['uiState'], extra: Partial<ModeTurnResponse> = {}): ModeTurnResponse {
  return { session: null, uiState, assistantFeedback: null, memoryCandidates: [], nextActions: [], modeStatus: 'limited', ...extra };
}

const lessonAt = (step: string, counts = { correctCount: 0, mistakeCount: 0 }): LessonView => ({
  kind: 'learning-session',
  step,
  ...counts,
  lesson: { id: 'es-a1-1', title: 'Hola, me llamo...' },
});

const queue = (lemmas: string[]) =>
  respond({ kind: 'review-queue', items: lemmas.map((l) => ({ vocabularyId: 'spanish-' + l, lemma: l, translation: l })), emptyCopy: 'none due' });

function backEnd(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_saved_settings: () => stored,
    save_settings: (a) => a.payload,
    get_learning_dashboard: () => respond(dashboard()),
    get_review_queue: () => queue(['hola']),
    start_learning_session: () => respond(lessonAt('teach'), { session: session('es-a1-1') }),
    ...overrides,
  };
}

let fake: FakeBridge;
let page: LearnController;
let navigated: string[];

async function open(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge(backEnd(overrides));
  navigated = [];
  page = new LearnController({ navigate: (to) => navigated.push(to) });
  await page.start();
  await settle();
}

// Starts the first lesson and moves the fake's lesson to the given step.
async function inLesson(step: string) {
  fake.handlers.set('start_learning_session', () => respond(lessonAt(step), { session: session('es-a1-1') }));
  await page.startLesson();
  fake.calls.length = 0;
}

const commandNames = () => fake.calls.map((c) => c.cmd);

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
});

afterEach(() => {
  page?.unmount();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('load', () => {
  it('reads the settings, then the dashboard and the review queue', async () => {
    await open();
    expect(commandNames()).toEqual(['get_saved_settings', 'get_learning_dashboard', 'get_review_queue']);
    expect(settings.current.companionName).toBe('Ada');
    expect(page.current).toMatchObject({ ready: true, busy: false, error: '', loadedOk: true });
    expect(page.current.dashboard?.units[0].id).toBe('es-u01');
    expect(page.current.reviewView?.items?.map((i) => i.lemma)).toEqual(['hola']);
  });

  it('a failed history read still loads the course', async () => {
    await open({ get_saved_settings: () => new Rejection('database is locked') });
    expect(page.current).toMatchObject({ ready: true, loadedOk: false, error: '' });
    expect(page.current.dashboard).not.toBeNull();
  });

  it("a failed load shows the page's own text and keeps what was on screen; Try again loads anew", async () => {
    await open();
    fake.handlers.set('get_review_queue', () => new Rejection('no such table'));
    await page.load();
    expect(page.current.error).toBe('Could not load Learn.');
    expect(page.current.dashboard).not.toBeNull();
    expect(page.current.reviewView?.items).toHaveLength(1);
    fake.handlers.set('get_review_queue', () => queue([]));
    await page.load();
    expect(page.current.error).toBe('');
    expect(page.current.reviewView?.items).toEqual([]);
  });
});

describe('applying answers', () => {
  it('a review view leaves the dashboard and the lesson view as they were', async () => {
    await open();
    const before = page.current.dashboard;
    page.apply(queue(['soy']));
    expect(page.current.dashboard).toBe(before);
    expect(page.current.reviewView?.items?.[0].lemma).toBe('soy');
  });

  it('a lesson view replaces the dashboard and selects its lesson; a dashboard ends it', async () => {
    await open();
    page.selectLesson('es-a1-2');
    await page.startLesson();
    expect(fake.callsOf('start_learning_session')).toEqual([{ request: { lessonId: 'es-a1-2' } }]);
    expect(page.current.dashboard).toBeNull();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
    expect(page.current.session?.id).toBe('session-1');
    await page.load();
    expect(page.current.lessonView).toBeNull();
  });

  it('starting a second lesson brings the dashboard back with the running lesson selected and open', async () => {
    await open({ start_learning_session: () => respond(dashboard('es-a1-1'), { session: session('es-a1-1') }) });
    page.toggleUnit('es-u01');
    expect(page.current.openUnits.has('es-u01')).toBe(true);
    await page.startLesson('es-a1-2');
    expect(page.current.lessonView).toBeNull();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
    // Closing the unit of the lesson in progress opens it again at once.
    page.toggleUnit('es-u01');
    expect(page.current.openUnits.has('es-u01')).toBe(true);
  });

  it("a refused start shows the course's reason beside the running lesson, until another is chosen", async () => {
    const reason = 'A lesson is already in progress. Resume or leave it first so the current thread does not disappear.';
    await open({
      start_learning_session: () =>
        respond(dashboard('es-a1-1'), { session: session('es-a1-1'), assistantFeedback: { text: reason, source: 'limited', latencyMs: null } }),
    });
    await page.startLesson('es-a1-2');
    expect(page.current).toMatchObject({ notice: reason, selectedLessonId: 'es-a1-1', error: '', lessonView: null });
    page.selectLesson('es-a1-2');
    expect(page.current.notice).toBe('');
  });

  it('a start that opens the lesson leaves no notice', async () => {
    await open();
    await page.startLesson('es-a1-1');
    expect(page.current.notice).toBe('');
    expect(page.current.lessonView).not.toBeNull();
  });

  it('a failed start shows its text', async () => {
    await open({ start_learning_session: () => new Rejection('Unknown lesson id: x') });
    await page.startLesson('x');
    expect(page.current.error).toBe('Could not start the lesson.');
  });
});

describe('rating a review item', () => {
  it('rates, then reloads the queue and the dashboard in that order', async () => {
    await open();
    fake.calls.length = 0;
    fake.handlers.set('rate_review_item', () => respond({ kind: 'review-rating' }));
    fake.handlers.set('get_review_queue', () => queue([]));
    fake.handlers.set('get_learning_dashboard', () => respond(dashboard(), { modeStatus: 'live' }));
    await page.rate('spanish-hola', 'hard');
    expect(fake.calls).toEqual([
      { cmd: 'rate_review_item', args: { request: { vocabularyId: 'spanish-hola', rating: 'hard' } } },
      { cmd: 'get_review_queue', args: {} },
      { cmd: 'get_learning_dashboard', args: {} },
    ]);
    expect(page.current.reviewView).toMatchObject({ kind: 'review-queue', items: [] });
    expect(page.current).toMatchObject({ modeStatus: 'live', busy: false, error: '' });
  });

  it('a failed rating shows its text and reloads nothing', async () => {
    await open({ rate_review_item: () => new Rejection('Could not load vocabulary item') });
    fake.calls.length = 0;
    await page.rate('spanish-x', 'good');
    expect(commandNames()).toEqual(['rate_review_item']);
    expect(page.current.error).toBe('Could not update the review.');
    expect(page.current.reviewView?.items).toHaveLength(1);
  });
});

describe('lesson actions', () => {
  it('a right answer shows "correct" and flashes; the line clears after two seconds', async () => {
    await open();
    await inLesson('listening');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    page.setField('listeningAnswer', ' Ana ');
    await page.submitAnswer('submit-listening');
    expect(fake.callsOf('submit_learning_turn')).toEqual([
      { request: { sessionId: 'session-1', action: 'submit-listening', payload: { answer: ' Ana ' } } },
    ]);
    expect(page.current).toMatchObject({ answerResult: 'correct', flash: true, listeningAnswer: '' });
    await vi.advanceTimersByTimeAsync(flashMs);
    expect(page.current.flash).toBe(false);
    await vi.advanceTimersByTimeAsync(correctShownMs - flashMs - 1);
    expect(page.current.answerResult).toBe('correct');
    await vi.advanceTimersByTimeAsync(1);
    expect(page.current.answerResult).toBeNull();
  });

  it('a wrong answer shakes and keeps its line until the next action', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.setField('guidedAnswer', 'estoy');
    await page.submitAnswer('submit-guided');
    // The wrong answer stays in its field to be mended.
    expect(page.current).toMatchObject({ answerResult: 'wrong', shake: true, guidedAnswer: 'estoy' });
    await vi.advanceTimersByTimeAsync(shakeMs);
    expect(page.current.shake).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.current.answerResult).toBe('wrong');
    page.setField('question', 'why?');
    await page.askHelp();
    expect(fake.callsOf('submit_learning_turn').at(-1)).toEqual({ request: { sessionId: 'session-1', action: 'ask-help', payload: { question: 'why?' } } });
    expect(page.current).toMatchObject({ question: '', answerResult: null });
  });

  it('a wrong answer sent again unchanged is not counted again; a mended one is sent', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.setField('guidedAnswer', 'estoy');
    await page.submitAnswer('submit-guided');
    await page.submitAnswer('submit-guided');
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(1);
    page.setField('guidedAnswer', 'soy');
    await page.submitAnswer('submit-guided');
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(2);
  });

  it.each([
    ['continue', () => page.send('continue', {})],
    ['ask-help', () => (page.setField('question', 'why?'), page.askHelp())],
  ])('"%s" after a wrong answer clears its line', async (_name, act) => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided'), { session: session('es-a1-1') }));
    page.setField('guidedAnswer', 'estoy');
    await page.submitAnswer('submit-guided');
    expect(page.current.answerResult).toBe('wrong');
    await act();
    expect(page.current.answerResult).toBeNull();
  });

  it('while a reply is pending no second request goes out, from any path', async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', () => new Promise((resolve) => (release = resolve)));
    page.setField('guidedAnswer', 'soy');
    const first = page.submitAnswer('submit-guided');
    page.setField('guidedAnswer', 'soy');
    page.setField('question', 'why?');
    page.setField('productionAnswer', 'Soy Ana.');
    await Promise.all([
      page.submitAnswer('submit-guided'),
      page.submitAnswer('submit-production'),
      page.askHelp(),
      page.send('continue', {}),
      page.finish(),
      page.leave(),
      page.startLesson('es-a1-2'),
    ]);
    expect(commandNames()).toEqual(['submit_learning_turn']);
    release(respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    await first;
    expect(page.current).toMatchObject({ busy: false, answerResult: 'correct' });
    expect(page.current.lessonView?.correctCount).toBe(1);
    // Once the reply is in, the next answer goes out as usual.
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('comprehension'), { session: session('es-a1-1') }));
    page.setField('comprehensionChoice', 'Ana');
    await page.submitAnswer('submit-comprehension');
    expect(commandNames()).toEqual(['submit_learning_turn', 'submit_learning_turn']);
  });

  it('a help question waiting for the tutor holds back no answer, continue or leave', async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((resolve) => (release = resolve));
      return respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') });
    });
    page.setField('question', 'why soy?');
    const helped = page.askHelp();
    await settle();
    expect(page.current).toMatchObject({ asking: true, busy: false });
    // A second question waits for the first.
    await page.askHelp();
    page.setField('guidedAnswer', 'soy');
    await page.submitAnswer('submit-guided');
    expect(page.current).toMatchObject({ answerResult: 'correct', asking: true, busy: false });
    expect(page.current.lessonView?.step).toBe('comprehension');
    release(respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1'), assistantFeedback: { text: 'Soy is for who you are.', source: 'live', latencyMs: 900 } }));
    await helped;
    // The reply is shown when it comes; the newer result is not wiped by it.
    expect(page.current).toMatchObject({ asking: false, helpAnswered: true, question: '', answerResult: 'correct' });
    expect(page.current.feedback?.text).toBe('Soy is for who you are.');
    expect(fake.callsOf('submit_learning_turn').map((c) => (c as { request: { action: string } }).request.action)).toEqual(['ask-help', 'submit-guided']);
  });

  it("a late reply takes the place of a wrong answer's line, which pointed at the correction", async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((resolve) => (release = resolve));
      return respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') });
    });
    page.setField('question', 'why soy?');
    const helped = page.askHelp();
    await settle();
    page.setField('guidedAnswer', 'estoy');
    await page.submitAnswer('submit-guided');
    expect(page.current.answerResult).toBe('wrong');
    release(respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1'), assistantFeedback: { text: 'Soy is for who you are.', source: 'live', latencyMs: 900 } }));
    await helped;
    expect(page.current).toMatchObject({ answerResult: null, helpAnswered: true, guidedAnswer: 'estoy' });
  });

  it('a tutor reply that comes after leaving the lesson is dropped', async () => {
    await open();
    await inLesson('guided');
    let refuse: (reason: string) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((_resolve, reject) => (refuse = reject));
      return respond(dashboard());
    });
    page.setField('question', 'why soy?');
    const helped = page.askHelp();
    await settle();
    await page.leave();
    expect(page.current.lessonView).toBeNull();
    refuse('This lesson session has already ended.');
    await helped;
    expect(page.current).toMatchObject({ lessonView: null, error: '', asking: false });
    expect(page.current.dashboard).not.toBeNull();
  });

  it('a blank answer or a blank question is not sent', async () => {
    await open();
    await inLesson('production');
    for (const field of ['listeningAnswer', 'guidedAnswer', 'productionAnswer'] as const) page.setField(field, '   ');
    await page.submitAnswer('submit-listening');
    await page.submitAnswer('submit-guided');
    await page.submitAnswer('submit-production');
    await page.submitAnswer('submit-comprehension');
    page.setField('question', '  \n');
    await page.askHelp();
    expect(fake.calls).toEqual([]);
  });

  it('nothing is sent without a session', async () => {
    await open();
    page.setField('guidedAnswer', 'soy');
    await page.submitAnswer('submit-guided');
    await page.finish();
    expect(fake.callsOf('submit_learning_turn')).toEqual([]);
  });

  it('a failed action shows its text and keeps the typed answer', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => new Rejection('database is locked'));
    page.setField('guidedAnswer', 'soy');
    await page.submitAnswer('submit-guided');
    expect(page.current).toMatchObject({ error: 'Could not continue the lesson.', guidedAnswer: 'soy', answerResult: null, busy: false });
    expect(page.current.lessonView?.step).toBe('guided');
  });

  it('"Finish lesson" sends the rating "good" untouched and opens the celebration', async () => {
    await open();
    await inLesson('recap');
    const candidate = { title: 'Spanish', payload: { summary: 'Spanish lesson Hola: practiced hola.' } };
    fake.handlers.set('submit_learning_turn', () =>
      respond(lessonAt('recap'), { session: session('es-a1-1'), memoryCandidates: [candidate], assistantFeedback: { text: 'Ada is still with you.', source: 'limited', latencyMs: null } }),
    );
    await page.finish();
    expect(fake.callsOf('submit_learning_turn')).toEqual([{ request: { sessionId: 'session-1', action: 'finish', payload: { rating: 'good' } } }]);
    expect(page.current).toMatchObject({ celebration: true, busy: false });
    expect(page.current.memoryCandidates).toEqual([candidate]);
  });

  it('a leave that fails still ends the lesson and loads the dashboard', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => new Rejection('Could not load mode session'));
    await page.leave();
    expect(commandNames()).toEqual(['submit_learning_turn', 'get_learning_dashboard', 'get_review_queue']);
    expect(page.current).toMatchObject({ lessonView: null, error: '' });
    expect(page.current.dashboard).not.toBeNull();
  });

  it('Continue after the celebration loads the dashboard into the language view', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.finish();
    await page.continueAfterCelebration();
    expect(page.current).toMatchObject({ celebration: false, view: 'language', lessonView: null });
    expect(page.current.dashboard).not.toBeNull();
  });

  it('after the celebration the roadmap selects the next open lesson, not the finished one', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.finish();
    const after = dashboard();
    after.units[0].lessons[0].status = 'completed';
    fake.handlers.set('get_learning_dashboard', () => respond(after));
    await page.continueAfterCelebration();
    expect(page.current).toMatchObject({ selectedLessonId: 'es-a1-2', selectedLevel: 'A1' });
  });

  it('after the last lesson the selection stays where it was', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.finish();
    const after = dashboard();
    for (const lesson of after.units[0].lessons) lesson.status = 'completed';
    fake.handlers.set('get_learning_dashboard', () => respond(after));
    await page.continueAfterCelebration();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
  });
});

describe("the lesson's end and leaving it", () => {
  it('a second finish while the celebration shows sends nothing and shows no error', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.finish();
    fake.handlers.set('submit_learning_turn', () => new Rejection('Session already completed'));
    await page.finish();
    await page.leave();
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(1);
    expect(page.current).toMatchObject({ celebration: true, error: '' });
  });

  it.each([
    ['no answer counted yet', { correctCount: 0, mistakeCount: 0 }, 1],
    ['a right answer counted', { correctCount: 1, mistakeCount: 0 }, 2],
    ['a mistake counted', { correctCount: 0, mistakeCount: 1 }, 2],
  ])('%s: "Leave lesson" leaves after the given presses', async (_name, counts, presses) => {
    await open();
    fake.handlers.set('start_learning_session', () => respond(lessonAt('guided', counts), { session: session('es-a1-1') }));
    await page.startLesson();
    fake.calls.length = 0;
    fake.handlers.set('submit_learning_turn', () => respond(dashboard()));
    for (let i = 1; i < presses; i++) {
      await page.leave();
      expect(page.current).toMatchObject({ leaveAsked: true });
      expect(fake.callsOf('submit_learning_turn')).toEqual([]);
    }
    await page.leave();
    expect(fake.callsOf('submit_learning_turn')).toEqual([{ request: { sessionId: 'session-1', action: 'leave-session', payload: {} } }]);
    expect(page.current).toMatchObject({ lessonView: null, leaveAsked: false });
  });

  it('any other action takes the question to leave back', async () => {
    await open();
    fake.handlers.set('start_learning_session', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    await page.startLesson();
    await page.leave();
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.setField('guidedAnswer', 'eres');
    await page.submitAnswer('submit-guided');
    expect(page.current.leaveAsked).toBe(false);
    fake.calls.length = 0;
    await page.leave();
    expect(fake.callsOf('submit_learning_turn')).toEqual([]);
  });
});

describe('where the roadmap opens', () => {
  function course(done: number, active: string | null = null): DashboardView {
    const ids = ['es-a1-1', 'es-a1-2', 'es-a2-1', 'es-a2-2'];
    const view = dashboard(active);
    view.units = [
      { id: 'u-a1', title: 'A1 unit', cefrLevel: 'A1', lessons: [] },
      { id: 'u-a2', title: 'A2 unit', cefrLevel: 'A2', lessons: [] },
    ];
    ids.forEach((id, i) => {
      const status = i < done ? 'completed' : id === active ? 'in_progress' : 'available';
      view.units[i < 2 ? 0 : 1].lessons.push({ id, title: id, goal: 'g', grammarFocus: 'f', expectedMinutes: 5, status });
    });
    return view;
  }

  it.each([
    ['a new learner', 0, null, 'es-a1-1', 'A1'],
    ['a learner one lesson in', 1, null, 'es-a1-2', 'A1'],
    ['a learner past the first level', 2, null, 'es-a2-1', 'A2'],
    ['a learner with a lesson running', 2, 'es-a2-2', 'es-a2-2', 'A2'],
    ['a learner who finished the course', 4, null, 'es-a1-1', 'A1'],
  ])('%s: the first open lesson and its level', async (_name, done, active, lesson, level) => {
    await open({ get_learning_dashboard: () => respond(course(done, active)) });
    expect(page.current).toMatchObject({ selectedLessonId: lesson, selectedLevel: level });
    expect(courseComplete(page.current.dashboard)).toBe(done === 4);
  });

  it("a later load keeps the learner's own choice", async () => {
    await open({ get_learning_dashboard: () => respond(course(2)) });
    page.selectLevel('A1');
    page.selectLesson('es-a1-1');
    await page.load();
    expect(page.current).toMatchObject({ selectedLessonId: 'es-a1-1', selectedLevel: 'A1' });
  });
});

describe('hand-off to chat', () => {
  const candidate = { title: 'Spanish', payload: { summary: 'Spanish lesson Hola.', importance: 74 } };

  async function finished(feedback: string | null) {
    await open({
      record_session_memory: () => null,
      create_conversation: () => ({ id: 'conv 9', title: 'Spanish' }),
      submit_learning_turn: () =>
        respond(lessonAt('recap'), {
          session: session('es-a1-1'),
          memoryCandidates: [candidate],
          assistantFeedback: feedback === null ? null : { text: feedback, source: 'limited', latencyMs: null },
        }),
    });
    await inLesson('recap');
    await page.finish();
    fake.calls.length = 0;
  }

  it('records the memory, opens a conversation with the opener and goes to it', async () => {
    await finished('Ada is still with you from that Spanish lesson.');
    await page.handoff();
    expect(fake.calls).toEqual([
      { cmd: 'record_session_memory', args: { request: candidate.payload } },
      { cmd: 'create_conversation', args: { request: { title: 'Spanish', initialMessage: 'Ada is still with you from that Spanish lesson.' } } },
    ]);
    expect(navigated).toEqual(['/chat?conversation=conv%209']);
  });

  it('opens with "Want to keep going?" when there is no feedback', async () => {
    await finished(null);
    await page.handoff();
    expect(fake.callsOf('create_conversation')[0]).toEqual({ request: { title: 'Spanish', initialMessage: 'Want to keep going?' } });
  });

  it('a failure stays on the page with its text', async () => {
    await finished('x');
    fake.handlers.set('record_session_memory', () => new Rejection('Embedding request failed: 500'));
    await page.handoff();
    expect(commandNames()).toEqual(['record_session_memory']);
    expect(navigated).toEqual([]);
    expect(page.current).toMatchObject({ error: 'Could not open the chat handoff.', busy: false });
  });
});

describe('settings over the learn page', () => {
  it('closing the panel saves the settings after a good load', async () => {
    await open();
    fake.calls.length = 0;
    page.openSettings();
    settings.updateField('companionName', 'Bea');
    page.closeSettings();
    await settle();
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { companionName: string }).companionName)).toEqual(['Bea']);
  });

  it('saves nothing when the page could not read the stored settings', async () => {
    await open({ get_saved_settings: () => new Rejection('database is locked') });
    settings.updateField('companionName', 'Bea');
    page.closeSettings();
    await vi.advanceTimersByTimeAsync(2000);
    page.unmount();
    expect(fake.callsOf('save_settings')).toEqual([]);
  });

  it('finishing the wizard saves, reads the settings back and loads again', async () => {
    await open();
    fake.calls.length = 0;
    await page.completeWizard();
    expect(commandNames()).toEqual(['save_settings', 'get_saved_settings', 'get_learning_dashboard', 'get_review_queue']);
  });
});
