// The learn page's wiring: where the learner is (selection), what the course answered (course),
// the lesson's turns, help questions and the settings layer, and one summary of their state.
// The Svelte page renders the parts and calls them.

import type { Rating } from './content';
import { Course } from './course.svelte';
import { HelpQuestion } from './help.svelte';
import { LessonTurns, type AnswerResult } from './lesson_turns.svelte';
import type { DashboardView, LessonView, MemoryCandidate, ModeFeedback, ModeSessionSummary, ReviewView } from './records';
import { Selection, type LearnTab, type LearnView } from './selection.svelte';
import { SettingsLayer } from './settings_layer.svelte';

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
  notice: string;
  leaveAsked: boolean;
  asking: boolean;
  helpAnswered: boolean;
}

export interface LearnHooks {
  navigate: (path: string) => void;
}

export class LearnController {
  readonly selection: Selection;
  readonly course: Course;
  readonly lesson: LessonTurns;
  readonly help: HelpQuestion;
  readonly settingsLayer: SettingsLayer;
  private stopWatch: (() => void) | undefined;
  private gone = false;

  constructor(hooks: Partial<LearnHooks> = {}) {
    const { navigate } = { navigate: () => {}, ...hooks } as LearnHooks;
    this.selection = new Selection({
      dashboard: () => this.course.dashboard,
      picked: () => (this.course.notice = ''),
    });
    this.course = new Course(this.selection, navigate);
    this.lesson = new LessonTurns({
      course: this.course,
      selection: this.selection,
      turnStarted: () => (this.help.answered = false),
    });
    this.help = new HelpQuestion(this.course, this.lesson);
    this.settingsLayer = new SettingsLayer(this.course, () => this.gone);
  }

  get current(): LearnState {
    const { selection, course, lesson, help, settingsLayer } = this;
    return {
      settingsOpen: settingsLayer.open,
      busy: course.busy,
      error: course.error,
      tab: selection.tab,
      view: selection.view,
      dashboard: course.dashboard,
      lessonView: course.lessonView,
      reviewView: course.reviewView,
      session: course.session,
      feedback: course.feedback,
      memoryCandidates: course.memoryCandidates,
      modeStatus: course.modeStatus,
      selectedLessonId: selection.lessonId,
      selectedLevel: selection.level,
      openUnits: selection.openUnits,
      selectedGuideId: selection.guideId,
      ready: course.ready,
      loadedOk: settingsLayer.loadedOk,
      listeningAnswer: lesson.listeningAnswer,
      guidedAnswer: lesson.guidedAnswer,
      comprehensionChoice: lesson.comprehensionChoice,
      productionAnswer: lesson.productionAnswer,
      rating: lesson.rating,
      question: help.question,
      answerResult: lesson.answerResult,
      shake: lesson.shake,
      flash: lesson.flash,
      celebration: lesson.celebration,
      notice: course.notice,
      leaveAsked: lesson.leaveAsked,
      asking: help.asking,
      helpAnswered: help.answered,
    };
  }

  get isArmed(): boolean {
    return this.settingsLayer.autosave.isArmed;
  }

  async start(): Promise<void> {
    this.stopWatch = this.settingsLayer.autosave.watch();
    await this.settingsLayer.read();
    if (this.gone) return;
    await this.course.load();
    this.course.ready = true;
  }

  unmount(): void {
    this.gone = true;
    this.stopWatch?.();
    this.settingsLayer.autosave.flush();
    this.lesson.dispose();
  }
}
