// The course's answers as the learn page reads them. Every learning command answers with one
// mode turn response; its uiState's kind says which screen it feeds.

import type * as answers from '../../generated/command-results';

export type ModeSessionSummary = answers.ModeSessionSummary;
export type ModeFeedback = answers.ModeFeedback;
// A learning command's answer as it arrives.
export type CourseAnswer = answers.ModeTurnResponse;

export interface SessionMemoryPayload {
  summary: string;
  [key: string]: unknown;
}

// The back end builds a candidate's payload as free JSON: a memory request for the hand-off.
export interface MemoryCandidate extends answers.ModeMemoryCandidate {
  payload: SessionMemoryPayload;
}

export interface DashboardLesson {
  id: string;
  title: string;
  goal: string;
  grammarFocus: string;
  expectedMinutes: number;
  status: string;
}

export interface DashboardUnit {
  id: string;
  title?: string;
  cefrLevel?: string;
  lessons: DashboardLesson[];
}

export interface NotebookRow {
  vocabularyId?: string;
  lemma: string;
  translation: string;
  masteryLevel: number;
  reviewCount: number;
}

export interface CourseProgress {
  completedLessons: number;
  totalLessons: number;
  reviewCount: number;
  savedWords: number;
  weakWords: number;
  lastSessionSummary: string | null;
}

export interface DashboardView {
  kind: 'learning-dashboard';
  activeSession: ModeSessionSummary | null;
  course?: { title?: string };
  units: DashboardUnit[];
  notebookPreview: NotebookRow[];
  progress: CourseProgress;
}

export interface ReviewItem {
  vocabularyId: string;
  lemma: string;
  translation: string;
}

export interface ReviewView {
  kind: 'review-queue' | 'review-rating';
  items?: ReviewItem[];
  emptyCopy?: string;
}

export interface LessonWord {
  lemma: string;
  translation: string;
  ipa?: string;
}

export interface LessonContent {
  id: string;
  title: string;
  grammarFocus: string;
  teachTitle: string;
  teachExplanation: string;
  exampleSpanish: string;
  exampleEnglish: string;
  vocabulary: LessonWord[];
  listeningLine: string | null;
  listeningQuestion: string | null;
  guidedPrompt: string;
  comprehensionPrompt: string;
  comprehensionOptions: string[];
  productionPrompt: string;
  recap: string;
}

export interface LessonView {
  kind: string;
  step?: string;
  progressPercent?: number;
  correctCount?: number;
  mistakeCount?: number;
  weakWords?: string[];
  lastFeedback?: string | null;
  statusCopy?: string;
  lesson?: Partial<LessonContent>;
}

export type UiState = DashboardView | ReviewView | LessonView;

// The back end builds uiState as free JSON, one shape per screen; the page reads it as those
// screens' views.
export interface ModeTurnResponse extends CourseAnswer {
  uiState: UiState;
  memoryCandidates: MemoryCandidate[];
}

// A course answer as the page reads it: the one place its free JSON takes the views' types.
export function courseAnswer(answer: CourseAnswer): ModeTurnResponse {
  return answer as ModeTurnResponse;
}

export function isDashboard(ui: UiState | null | undefined): ui is DashboardView {
  return ui?.kind === 'learning-dashboard';
}

export function isReviewView(ui: UiState | null | undefined): ui is ReviewView {
  return ui?.kind === 'review-queue' || ui?.kind === 'review-rating';
}
