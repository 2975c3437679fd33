// What the course last answered (the dashboard, the lesson, the review queue, the session and
// its feedback), the page's one request at a time with its failure text, and the requests that
// only read or rate: the load, a review rating and the hand-off to chat.

import * as commands from '../commands';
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
import type { Rating } from './content';
import type { Selection } from './selection.svelte';

export const handoffFallback = 'Want to keep going?';

export class Course {
  busy = $state.raw(false);
  error = $state.raw('');
  // A line from the course that is no error, such as why a lesson did not start.
  notice = $state.raw('');
  // The first load has ended.
  ready = $state.raw(false);
  dashboard = $state.raw<DashboardView | null>(null);
  lessonView = $state.raw<LessonView | null>(null);
  reviewView = $state.raw<ReviewView | null>(null);
  session = $state.raw<ModeSessionSummary | null>(null);
  feedback = $state.raw<ModeFeedback | null>(null);
  memoryCandidates = $state.raw<MemoryCandidate[]>([]);
  modeStatus = $state.raw('limited');

  constructor(
    private readonly selection: Selection,
    private readonly navigate: (path: string) => void,
  ) {}

  // Runs one request with the page busy; a failure shows `failure` instead of the back end's text.
  async request(failure: string, work: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = '';
    try {
      await work();
    } catch {
      this.error = failure;
    } finally {
      this.busy = false;
    }
  }

  load(): Promise<void> {
    return this.request('Could not load Learn.', async () => {
      this.apply(await commands.getLearningDashboard());
      this.selection.place();
      const queue = courseAnswer(await commands.getReviewQueue());
      this.reviewView = queue.uiState as ReviewView;
    });
  }

  apply(answer: CourseAnswer): void {
    const response = courseAnswer(answer);
    this.session = response.session ?? null;
    this.feedback = response.assistantFeedback ?? null;
    this.memoryCandidates = response.memoryCandidates ?? [];
    this.modeStatus = response.modeStatus;
    const ui = response.uiState;
    if (isReviewView(ui)) {
      this.reviewView = ui;
      return;
    }
    if (isDashboard(ui)) {
      this.dashboard = ui;
      this.lessonView = null;
    } else {
      this.lessonView = ui;
      this.dashboard = null;
    }
    const lessonId = isDashboard(ui) ? ui.activeSession?.modeKey : ui.lesson?.id;
    if (lessonId) this.selection.follow(lessonId);
    else this.selection.keepOpen();
  }

  rate(vocabularyId: string, rating: Rating): Promise<void> {
    return this.request('Could not update the review.', async () => {
      await commands.rateReviewItem(vocabularyId, rating);
      const queue = courseAnswer(await commands.getReviewQueue());
      this.reviewView = queue.uiState as ReviewView;
      this.apply(await commands.getLearningDashboard());
    });
  }

  async handoff(): Promise<void> {
    const candidate = this.memoryCandidates[0];
    if (!candidate || this.busy) return;
    const opening = this.feedback?.text || handoffFallback;
    await this.request('Could not open the chat handoff.', async () => {
      await commands.recordSessionMemory(candidate.payload);
      const created = await commands.createConversation(candidate.title, opening);
      this.navigate('/chat?conversation=' + encodeURIComponent(created.id));
    });
  }
}
