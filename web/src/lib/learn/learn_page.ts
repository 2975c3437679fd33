// The learn page's behaviour: its load, the course's answers applied to the screen, the lesson's
// actions and the hand-off to chat. The Svelte page only renders this state.

import { get, writable } from 'svelte/store';

import { SettingsAutosave } from '../autosave';
import * as commands from '../commands';
import { readSavedSettings } from '../stored_settings';
import { settings } from '../stores/settings.svelte';
import { guides, type Rating } from './content';
import { answerSteps, isSubmit, stepOf } from './lesson';
import {
  courseAnswer,
  isDashboard,
  isReviewView,
  type CourseAnswer,
  type DashboardView,
  type LessonView,
  type MemoryCandidate,
  type ModeFeedback,
  type ModeSessionSummary,
  type ReviewView,
} from './records';
import { findLesson, firstOpenLesson, levels, nextOpenLesson, unitLevel, unitsToOpen } from './roadmap';

export type LearnTab = 'learn' | 'reviews' | 'notebook' | 'progress';
export type LearnView = 'hub' | 'language-picker' | 'language' | 'ai-foundations';
export type AnswerResult = 'correct' | 'wrong' | null;

export const flashMs = 600;
export const shakeMs = 500;
export const correctShownMs = 2000;
export const handoffFallback = 'Want to keep going?';
export const leaveQuestion = 'Your answers in this lesson are counted. Press "Leave lesson" again to leave it.';

// Answers were sent in this lesson, so leaving it by one stray press would lose a lesson under way.
export function answersCounted(view: LessonView | null): boolean {
  return (view?.correctCount ?? 0) + (view?.mistakeCount ?? 0) > 0;
}

export interface LearnState {
  settingsOpen: boolean;
  busy: boolean;
  error: string;
  tab: LearnTab;
  view: LearnView;
  dashboard: DashboardView | null;
  lessonView: LessonView | null;
  reviewView: ReviewView | null;
  session: ModeSessionSummary | null;
  feedback: ModeFeedback | null;
  memoryCandidates: MemoryCandidate[];
  modeStatus: string;
  selectedLessonId: string;
  selectedLevel: string;
  openUnits: Set<string>;
  selectedGuideId: string;
  ready: boolean;
  // The history read succeeded, so the settings in the store are the stored ones.
  loadedOk: boolean;
  listeningAnswer: string;
  guidedAnswer: string;
  comprehensionChoice: string;
  productionAnswer: string;
  rating: Rating;
  question: string;
  answerResult: AnswerResult;
  shake: boolean;
  flash: boolean;
  celebration: boolean;
  // A line from the course that is no error, such as why a lesson did not start.
  notice: string;
  // "Leave lesson" was pressed once after answers were counted; the next press leaves.
  leaveAsked: boolean;
  // A help question waits for the tutor; the lesson goes on meanwhile.
  asking: boolean;
  // The tutor's reply to the last help question came in and is the companion's line.
  helpAnswered: boolean;
}

type AnswerField = 'listeningAnswer' | 'guidedAnswer' | 'comprehensionChoice' | 'productionAnswer';

const answerFields: Record<keyof typeof answerSteps, AnswerField> = {
  'submit-listening': 'listeningAnswer',
  'submit-guided': 'guidedAnswer',
  'submit-comprehension': 'comprehensionChoice',
  'submit-production': 'productionAnswer',
};

export interface LearnHooks {
  navigate: (path: string) => void;
}

export function initialLearnState(): LearnState {
  return {
    settingsOpen: false,
    busy: false,
    error: '',
    tab: 'learn',
    view: 'hub',
    dashboard: null,
    lessonView: null,
    reviewView: null,
    session: null,
    feedback: null,
    memoryCandidates: [],
    modeStatus: 'limited',
    selectedLessonId: 'es-a1-1',
    selectedLevel: levels[0],
    openUnits: new Set(),
    selectedGuideId: guides[0].id,
    ready: false,
    loadedOk: false,
    listeningAnswer: '',
    guidedAnswer: '',
    comprehensionChoice: '',
    productionAnswer: '',
    rating: 'good',
    question: '',
    answerResult: null,
    shake: false,
    flash: false,
    celebration: false,
    notice: '',
    leaveAsked: false,
    asking: false,
    helpAnswered: false,
  };
}

export class LearnController {
  readonly state = writable<LearnState>(initialLearnState());
  private readonly hooks: LearnHooks;
  // Failed background saves are not reported on this page.
  private readonly autosave = new SettingsAutosave(() => {});
  private stopWatch: (() => void) | undefined;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private resultRound = 0;
  // Counts the lesson's turns, so a late help reply knows whether anything happened meanwhile.
  private turnRound = 0;
  // The answer just graded wrong, kept in its field: sent again unchanged (a second Enter) it
  // would only count another mistake.
  private wrongAnswer: { action: string; answer: string } | null = null;
  private gone = false;
  // The learner picked a lesson or level; a later load keeps that choice.
  private chosen = false;

  constructor(hooks: Partial<LearnHooks> = {}) {
    this.hooks = { navigate: () => {}, ...hooks };
  }

  get current(): LearnState {
    return get(this.state);
  }

  get isArmed(): boolean {
    return this.autosave.isArmed;
  }

  private patch(changes: Partial<LearnState>): void {
    this.state.update((s) => {
      const next = { ...s, ...changes };
      // Units holding the lesson in progress or the selected lesson always stand open.
      if ('dashboard' in changes || 'selectedLessonId' in changes || 'openUnits' in changes) {
        next.openUnits = unitsToOpen(next.dashboard, next.selectedLessonId, next.openUnits);
      }
      return next;
    });
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  async start(): Promise<void> {
    this.stopWatch = this.autosave.watch();
    let loadedOk = false;
    try {
      loadedOk = await readSavedSettings(() => !this.gone);
    } catch {
      // The course still loads; only the settings stay unsaved.
    }
    if (this.gone) return;
    this.autosave.arm(loadedOk);
    this.patch({ loadedOk });
    await this.load();
    this.patch({ ready: true });
  }

  unmount(): void {
    this.gone = true;
    this.stopWatch?.();
    this.autosave.flush();
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  async load(): Promise<void> {
    this.patch({ busy: true, error: '' });
    try {
      this.apply(await commands.getLearningDashboard());
      this.placeSelection();
      const queue = courseAnswer(await commands.getReviewQueue());
      this.patch({ reviewView: queue.uiState as ReviewView });
    } catch {
      this.patch({ error: 'Could not load Learn.' });
    } finally {
      this.patch({ busy: false });
    }
  }

  // The roadmap opens where the learner stands: the running lesson's level, else the first open
  // lesson and its level, unless the learner has picked something already.
  private placeSelection(): void {
    const { dashboard } = this.current;
    if (!dashboard) return;
    const running = dashboard.activeSession ? findLesson(dashboard, dashboard.activeSession.modeKey) : undefined;
    if (running) {
      this.patch({ selectedLevel: unitLevel(running.unit) });
      return;
    }
    if (this.chosen) return;
    const first = firstOpenLesson(dashboard);
    if (first) this.patch({ selectedLessonId: first.lesson.id, selectedLevel: unitLevel(first.unit) });
  }

  apply(answer: CourseAnswer): void {
    const response = courseAnswer(answer);
    const changes: Partial<LearnState> = {
      session: response.session ?? null,
      feedback: response.assistantFeedback ?? null,
      memoryCandidates: response.memoryCandidates ?? [],
      modeStatus: response.modeStatus,
    };
    const ui = response.uiState;
    if (isDashboard(ui)) {
      changes.dashboard = ui;
      changes.lessonView = null;
      if (ui.activeSession) changes.selectedLessonId = ui.activeSession.modeKey;
    } else if (isReviewView(ui)) {
      changes.reviewView = ui;
    } else {
      changes.lessonView = ui;
      changes.dashboard = null;
      if (ui.lesson?.id) changes.selectedLessonId = ui.lesson.id;
    }
    this.patch(changes);
  }

  setTab(tab: LearnTab): void {
    this.patch({ tab });
  }

  setView(view: LearnView): void {
    this.patch({ view });
  }

  selectLevel(level: string): void {
    this.chosen = true;
    this.patch({ selectedLevel: level });
  }

  selectLesson(lessonId: string): void {
    this.chosen = true;
    this.patch({ selectedLessonId: lessonId, notice: '' });
  }

  selectGuide(guideId: string): void {
    this.patch({ selectedGuideId: guideId });
  }

  toggleUnit(unitId: string): void {
    const open = new Set(this.current.openUnits);
    if (open.has(unitId)) open.delete(unitId);
    else open.add(unitId);
    this.patch({ openUnits: open });
  }

  setField<K extends AnswerField | 'question' | 'rating'>(field: K, value: LearnState[K]): void {
    this.patch({ [field]: value } as Partial<LearnState>);
  }

  async startLesson(lessonId?: string): Promise<void> {
    if (this.current.busy) return;
    const id = lessonId ?? this.current.selectedLessonId;
    this.chosen = true;
    this.patch({ busy: true, error: '', notice: '', leaveAsked: false, listeningAnswer: '', guidedAnswer: '', comprehensionChoice: '', productionAnswer: '' });
    try {
      const response = courseAnswer(await commands.startLearningSession(id));
      this.apply(response);
      // The course answers a start it refuses (another lesson is running) with the dashboard
      // and its reason; without the reason the selection would just jump.
      if (isDashboard(response.uiState)) this.patch({ notice: response.assistantFeedback?.text ?? '' });
    } catch {
      this.patch({ error: 'Could not start the lesson.' });
    } finally {
      this.patch({ busy: false });
    }
  }

  async rate(vocabularyId: string, rating: Rating): Promise<void> {
    this.patch({ busy: true, error: '' });
    try {
      await commands.rateReviewItem(vocabularyId, rating);
      const queue = courseAnswer(await commands.getReviewQueue());
      this.patch({ reviewView: queue.uiState as ReviewView });
      this.apply(await commands.getLearningDashboard());
    } catch {
      this.patch({ error: 'Could not update the review.' });
    } finally {
      this.patch({ busy: false });
    }
  }

  // One request at a time: a second Enter or click while a reply is pending would be graded
  // (and paid for) again.
  // While the celebration is shown the lesson is over: a second "finish" (Enter on the button
  // behind the overlay) would only be refused.
  async send(action: string, payload: Record<string, unknown> = {}): Promise<void> {
    const sessionId = this.current.session?.id;
    if (!sessionId || this.current.busy || this.current.celebration) return;
    this.patch({ busy: true, error: '', leaveAsked: false, helpAnswered: false });
    this.turnRound++;
    const before = stepOf(this.current.lessonView);
    try {
      this.apply(await commands.submitLearningTurn(sessionId, action, payload));
      if (action === 'finish') {
        this.patch({ celebration: true });
        return;
      }
      if (isSubmit(action)) {
        // The course moves on only after a right answer. A wrong one stays in its field, so the
        // learner mends it instead of typing it again.
        const lessonView = this.current.lessonView;
        const correct = lessonView === null || stepOf(lessonView) !== before;
        if (correct) this.patch({ [answerFields[action]]: '' } as Partial<LearnState>);
        this.wrongAnswer = correct ? null : { action, answer: String(payload.answer ?? '') };
        this.showResult(correct);
      } else {
        this.wrongAnswer = null;
        this.clearResult();
      }
    } catch {
      this.patch({ error: 'Could not continue the lesson.' });
    } finally {
      this.patch({ busy: false });
    }
  }

  private clearResult(): void {
    this.resultRound++;
    this.patch({ answerResult: null });
  }

  private showResult(correct: boolean): void {
    const round = ++this.resultRound;
    if (correct) {
      this.patch({ answerResult: 'correct', flash: true });
      this.later(flashMs, () => this.patch({ flash: false }));
      this.later(correctShownMs, () => {
        if (this.resultRound === round && this.current.answerResult === 'correct') this.patch({ answerResult: null });
      });
    } else {
      this.patch({ answerResult: 'wrong', shake: true });
      this.later(shakeMs, () => this.patch({ shake: false }));
    }
  }

  // Answers travel as typed; only an all-blank one stays home.
  submitAnswer(action: keyof typeof answerSteps): Promise<void> {
    const answer = this.current[answerFields[action]];
    if (!answer.trim()) return Promise.resolve();
    const wrong = this.wrongAnswer;
    if (wrong && wrong.action === action && wrong.answer === answer && this.current.answerResult === 'wrong') return Promise.resolve();
    return this.send(action, { answer });
  }

  finish(): Promise<void> {
    return this.send('finish', { rating: this.current.rating });
  }

  // The tutor may take minutes: the question waits on its own, the lesson's buttons stay live,
  // and the reply is shown when it comes, unless the lesson it belongs to has ended.
  async askHelp(): Promise<void> {
    const { session, question, busy, asking } = this.current;
    if (!session?.id || !question.trim() || busy || asking || this.current.celebration) return;
    const round = this.turnRound;
    this.patch({ asking: true, error: '', leaveAsked: false, helpAnswered: false });
    try {
      const response = courseAnswer(await commands.submitLearningTurn(session.id, 'ask-help', { question }));
      if (!this.stillIn(session.id)) return;
      this.apply(response);
      this.patch({ question: '', helpAnswered: true });
      // The reply takes the companion's line: a wrong answer's line, which pointed at the
      // correction there, goes; a newer right answer's line stays out its two seconds.
      if (this.turnRound === round || this.current.answerResult === 'wrong') this.clearResult();
    } catch {
      if (this.stillIn(session.id)) this.patch({ error: 'Could not get help.' });
    } finally {
      this.patch({ asking: false });
    }
  }

  // The lesson of that session is still on screen and running.
  private stillIn(sessionId: string): boolean {
    const { lessonView, session, celebration } = this.current;
    return lessonView !== null && session?.id === sessionId && !celebration;
  }

  async leave(): Promise<void> {
    if (this.current.busy || this.current.celebration) return;
    if (answersCounted(this.current.lessonView) && !this.current.leaveAsked) {
      this.patch({ leaveAsked: true });
      return;
    }
    await this.send('leave-session', {});
    // A failed leave must not keep the learner inside the lesson.
    if (this.current.lessonView && this.current.error) {
      this.patch({ lessonView: null, error: '' });
      await this.load();
    }
  }

  async continueAfterCelebration(): Promise<void> {
    const finished = this.current.lessonView?.lesson?.id ?? this.current.selectedLessonId;
    this.chosen = true;
    this.patch({ celebration: false, view: 'language' });
    await this.load();
    // The roadmap moves on to what comes next instead of offering the finished lesson again.
    const { dashboard } = this.current;
    if (!dashboard || dashboard.activeSession) return;
    const next = nextOpenLesson(dashboard, finished);
    if (next) this.patch({ selectedLessonId: next.lesson.id, selectedLevel: unitLevel(next.unit) });
  }

  async handoff(): Promise<void> {
    const { memoryCandidates, feedback, busy } = this.current;
    const candidate = memoryCandidates[0];
    if (!candidate || busy) return;
    const opening = feedback?.text || handoffFallback;
    this.patch({ busy: true, error: '' });
    try {
      await commands.recordSessionMemory(candidate.payload);
      const created = await commands.createConversation(candidate.title, opening);
      this.hooks.navigate('/chat?conversation=' + encodeURIComponent(created.id));
    } catch {
      this.patch({ error: 'Could not open the chat handoff.' });
    } finally {
      this.patch({ busy: false });
    }
  }

  openSettings(): void {
    this.patch({ settingsOpen: true });
  }

  closeSettings(): void {
    this.patch({ settingsOpen: false });
    this.autosave.saveNow().catch(() => {});
  }

  async completeWizard(): Promise<void> {
    try {
      await this.autosave.saveNow();
      await readSavedSettings(() => !this.gone);
    } catch {
      // The wizard's own notice reports its failures; the page loads regardless.
    }
    await this.load();
  }
}
