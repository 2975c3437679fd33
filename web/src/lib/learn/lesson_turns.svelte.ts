// The running lesson's turns: starting it, the typed answers and how each was graded, the
// rating, finishing with the celebration, and leaving it.

import * as commands from '../commands';
import type { Rating } from './content';
import type { Course } from './course.svelte';
import { answerSteps, isSubmit, stepOf } from './lesson';
import { courseAnswer, isDashboard, type LessonView } from './records';
import { nextOpenLesson, unitLevel } from './roadmap';
import type { Selection } from './selection.svelte';

export type AnswerResult = 'correct' | 'wrong' | null;
export type AnswerField = 'listeningAnswer' | 'guidedAnswer' | 'comprehensionChoice' | 'productionAnswer';

export const flashMs = 600;
export const shakeMs = 500;
export const correctShownMs = 2000;
export const leaveQuestion = 'Your answers in this lesson are counted. Press "Leave lesson" again to leave it.';

// Answers were sent in this lesson, so leaving it by one stray press would lose a lesson under way.
export function answersCounted(view: LessonView | null): boolean {
  return (view?.correctCount ?? 0) + (view?.mistakeCount ?? 0) > 0;
}

const answerFields: Record<keyof typeof answerSteps, AnswerField> = {
  'submit-listening': 'listeningAnswer',
  'submit-guided': 'guidedAnswer',
  'submit-comprehension': 'comprehensionChoice',
  'submit-production': 'productionAnswer',
};

export interface LessonHost {
  course: Course;
  selection: Selection;
  // A turn goes out: the last help reply is no longer the companion's line.
  turnStarted: () => void;
}

export class LessonTurns {
  listeningAnswer = $state.raw('');
  guidedAnswer = $state.raw('');
  comprehensionChoice = $state.raw('');
  productionAnswer = $state.raw('');
  rating = $state.raw<Rating>('good');
  answerResult = $state.raw<AnswerResult>(null);
  shake = $state.raw(false);
  flash = $state.raw(false);
  celebration = $state.raw(false);
  // "Leave lesson" was pressed once after answers were counted; the next press leaves.
  leaveAsked = $state.raw(false);
  // Counts the lesson's turns, so a late help reply knows whether anything happened meanwhile.
  turnRound = 0;
  #resultRound = 0;
  // The answer just graded wrong, kept in its field: sent again unchanged (a second Enter) it
  // would only count another mistake.
  #wrongAnswer: { action: string; answer: string } | null = null;
  #timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly host: LessonHost) {}

  setField<K extends AnswerField | 'rating'>(field: K, value: LessonTurns[K]): void {
    (this as LessonTurns)[field] = value;
  }

  async start(lessonId?: string): Promise<void> {
    const { course, selection } = this.host;
    if (course.busy) return;
    const id = lessonId ?? selection.lessonId;
    selection.chosen = true;
    course.notice = '';
    this.leaveAsked = false;
    for (const field of Object.values(answerFields)) this[field] = '';
    await course.request('Could not start the lesson.', async () => {
      const response = courseAnswer(await commands.startLearningSession(id));
      course.apply(response);
      // The course answers a start it refuses (another lesson is running) with the dashboard
      // and its reason; without the reason the selection would just jump.
      if (isDashboard(response.uiState)) course.notice = response.assistantFeedback?.text ?? '';
    });
  }

  // One request at a time: a second Enter or click while a reply is pending would be graded
  // (and paid for) again.
  // While the celebration is shown the lesson is over: a second "finish" (Enter on the button
  // behind the overlay) would only be refused.
  async send(action: string, payload: Record<string, unknown> = {}): Promise<void> {
    const { course } = this.host;
    const sessionId = course.session?.id;
    if (!sessionId || course.busy || this.celebration) return;
    this.leaveAsked = false;
    this.host.turnStarted();
    this.turnRound++;
    const before = stepOf(course.lessonView);
    await course.request('Could not continue the lesson.', async () => {
      course.apply(await commands.submitLearningTurn(sessionId, action, payload));
      if (action === 'finish') {
        this.celebration = true;
        return;
      }
      if (isSubmit(action)) {
        // The course moves on only after a right answer. A wrong one stays in its field, so the
        // learner mends it instead of typing it again.
        const lessonView = course.lessonView;
        const correct = lessonView === null || stepOf(lessonView) !== before;
        if (correct) this[answerFields[action]] = '';
        this.#wrongAnswer = correct ? null : { action, answer: String(payload.answer ?? '') };
        this.showResult(correct);
      } else {
        this.#wrongAnswer = null;
        this.clearResult();
      }
    });
  }

  clearResult(): void {
    this.#resultRound++;
    this.answerResult = null;
  }

  private showResult(correct: boolean): void {
    const round = ++this.#resultRound;
    if (correct) {
      this.answerResult = 'correct';
      this.flash = true;
      this.later(flashMs, () => (this.flash = false));
      this.later(correctShownMs, () => {
        if (this.#resultRound === round && this.answerResult === 'correct') this.answerResult = null;
      });
    } else {
      this.answerResult = 'wrong';
      this.shake = true;
      this.later(shakeMs, () => (this.shake = false));
    }
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      run();
    }, ms);
    this.#timers.add(timer);
  }

  // Answers travel as typed; only an all-blank one stays home.
  submitAnswer(action: keyof typeof answerSteps): Promise<void> {
    const answer = this[answerFields[action]];
    if (!answer.trim()) return Promise.resolve();
    const wrong = this.#wrongAnswer;
    if (wrong && wrong.action === action && wrong.answer === answer && this.answerResult === 'wrong') return Promise.resolve();
    return this.send(action, { answer });
  }

  finish(): Promise<void> {
    return this.send('finish', { rating: this.rating });
  }

  async leave(): Promise<void> {
    const { course } = this.host;
    if (course.busy || this.celebration) return;
    if (answersCounted(course.lessonView) && !this.leaveAsked) {
      this.leaveAsked = true;
      return;
    }
    await this.send('leave-session', {});
    // A failed leave must not keep the learner inside the lesson.
    if (course.lessonView && course.error) {
      course.lessonView = null;
      course.error = '';
      await course.load();
    }
  }

  async continueAfterCelebration(): Promise<void> {
    const { course, selection } = this.host;
    const finished = course.lessonView?.lesson?.id ?? selection.lessonId;
    selection.chosen = true;
    this.celebration = false;
    selection.view = 'language';
    await course.load();
    // The roadmap moves on to what comes next instead of offering the finished lesson again.
    const { dashboard } = course;
    if (!dashboard || dashboard.activeSession) return;
    const next = nextOpenLesson(dashboard, finished);
    if (next) {
      selection.follow(next.lesson.id);
      selection.level = unitLevel(next.unit);
    }
  }

  dispose(): void {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
  }
}
