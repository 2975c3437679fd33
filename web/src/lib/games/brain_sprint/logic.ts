// Zuzar Odadov: a sprint of quiz questions against the clock, with two lifelines.
import type { Cancel, Clock } from '../../clock';
import { windowClock } from '../../clock';
import {
  answerLines,
  closingLines,
  lines,
  sessionSummary as summaryLine,
} from '../content/brain_sprint';
import type { Question } from '../content/types';
import type { RandomSource } from '../random';
import { gameRandom, shuffled } from '../random';
import { fillTemplate, percentHalfUp } from '../template';

export const questionsPerSprint = 20;
export const defaultRoundDuration = 60;
export const tickMs = 1000;
export const rightPauseMs = 1600;
export const wrongPauseMs = 2400;
export const flashMs = 500;
const missLines: readonly string[] = [answerLines.firstWrong, answerLines.wrong];
export const maxMultiplier = 5;

export function answerPoints(streak: number, secondsLeft: number): number {
  return 10 * Math.min(streak, maxMultiplier) + Math.floor(secondsLeft / 10);
}

// The companion's comment on an answer; null keeps the current line.
export function answerLine(
  right: boolean,
  streak: number,
  secondsLeft: number,
  rightSoFar: number,
): string | null {
  if (!right) return rightSoFar === 0 ? answerLines.firstWrong : answerLines.wrong;
  if (streak === 3) return answerLines.streakThree;
  if (streak === 5) return answerLines.streakFive;
  if (streak >= 7) return answerLines.streakSeven;
  if (secondsLeft <= 10) return answerLines.underPressure;
  return answerLines.otherwise;
}

export interface BrainSprintResult {
  score: number;
  correct: number;
  total: number;
  streak: number;
}

export function closingLine(result: BrainSprintResult): string {
  const accuracy = percentHalfUp(result.correct, result.total);
  const template =
    accuracy >= 90
      ? closingLines.atLeast90
      : accuracy >= 70
        ? closingLines.atLeast70
        : accuracy >= 50
          ? closingLines.atLeast50
          : closingLines.below50;
  return fillTemplate(template, { ...result, A: accuracy });
}

export function sessionSummary(result: BrainSprintResult): string {
  return fillTemplate(summaryLine, { ...result });
}

export type Flash = 'right' | 'wrong' | null;

export interface BrainSprintState {
  questions: readonly Question[];
  index: number;
  points: number;
  correct: number;
  streak: number;
  bestStreak: number;
  secondsLeft: number;
  running: boolean;
  finished: boolean;
  chosen: string | null;
  answered: boolean;
  showExplanation: boolean;
  removed: readonly string[];
  fiftyFiftyUsed: boolean;
  skipUsed: boolean;
  flash: Flash;
  line: string;
}

export interface BrainSprintOptions {
  questions: readonly Question[];
  roundDuration?: number;
  random?: RandomSource;
  clock?: Clock;
  onChange?: (state: BrainSprintState) => void;
  onComplete?: (result: BrainSprintResult) => void;
}

export class BrainSprintGame {
  private current!: BrainSprintState;
  private readonly options: BrainSprintOptions;
  private readonly duration: number;
  private readonly random: RandomSource;
  private readonly clock: Clock;
  private stopClock: Cancel | null = null;
  private cancelAdvance: Cancel | null = null;
  private cancelFlash: Cancel | null = null;

  constructor(options: BrainSprintOptions) {
    this.options = options;
    this.duration = options.roundDuration ?? defaultRoundDuration;
    this.random = options.random ?? gameRandom;
    this.clock = options.clock ?? windowClock;
    this.start();
  }

  get state(): BrainSprintState {
    return this.current;
  }

  get question(): Question | undefined {
    return this.current.questions[this.current.index];
  }

  // A new sprint, when the game opens and on "Sprint again".
  start(): void {
    this.stopTimers();
    this.set({
      questions: shuffled(this.options.questions, this.random).slice(0, questionsPerSprint),
      index: 0,
      points: 0,
      correct: 0,
      streak: 0,
      bestStreak: 0,
      secondsLeft: this.duration,
      running: true,
      finished: false,
      chosen: null,
      answered: false,
      showExplanation: false,
      removed: [],
      fiftyFiftyUsed: false,
      skipUsed: false,
      flash: null,
      line: lines.opening,
    });
    this.stopClock = this.clock.every(tickMs, () => this.tick());
  }

  answer(option: string): void {
    const state = this.current;
    const question = this.question;
    if (state.answered || !state.running || !question) return;
    const right = option === question.answer;
    const next = { ...state, chosen: option, answered: true, showExplanation: true };
    if (right) {
      next.correct += 1;
      next.streak += 1;
      next.bestStreak = Math.max(next.bestStreak, next.streak);
      next.points += answerPoints(next.streak, state.secondsLeft);
    } else next.streak = 0;
    // A right answer that earns no line of its own does not keep a line about a miss.
    const kept = right && missLines.includes(state.line) ? '' : state.line;
    next.line = answerLine(right, next.streak, state.secondsLeft, state.correct) ?? kept;
    next.flash = right ? 'right' : 'wrong';
    this.set(next);
    this.cancelFlash?.();
    this.cancelFlash = this.clock.after(flashMs, () => {
      this.cancelFlash = null;
      this.set({ ...this.current, flash: null });
    });
    this.cancelAdvance = this.clock.after(right ? rightPauseMs : wrongPauseMs, () => {
      this.cancelAdvance = null;
      this.advance();
    });
  }

  fiftyFifty(): void {
    const state = this.current;
    const question = this.question;
    if (!this.lifelineOpen(state.fiftyFiftyUsed) || !question) return;
    const wrong = question.options.filter((option) => option !== question.answer);
    this.set({
      ...state,
      fiftyFiftyUsed: true,
      removed: shuffled(wrong, this.random).slice(0, 2),
      line: lines.fiftyFifty,
    });
  }

  skip(): void {
    const state = this.current;
    if (!this.lifelineOpen(state.skipUsed)) return;
    this.set({ ...state, skipUsed: true, line: lines.skip });
    this.advance();
  }

  // Closing the game: no tick or advance may act on it afterwards.
  dispose(): void {
    this.stopTimers();
  }

  private lifelineOpen(used: boolean): boolean {
    return !used && !this.current.answered && this.current.running;
  }

  private tick(): void {
    const state = this.current;
    const secondsLeft = state.secondsLeft - 1;
    const line =
      secondsLeft === 10 && !state.line.includes('seconds') ? lines.tenSeconds : state.line;
    this.set({ ...state, secondsLeft, line });
    if (secondsLeft <= 0) this.finish();
  }

  private advance(): void {
    const state = this.current;
    if (state.finished) return;
    const index = state.index + 1;
    this.set({
      ...state,
      chosen: null,
      answered: false,
      showExplanation: false,
      removed: [],
      index,
    });
    if (index >= state.questions.length) this.finish();
  }

  private finish(): void {
    const state = this.current;
    if (state.finished) return;
    this.stopClock?.();
    this.stopClock = null;
    this.cancelAdvance?.();
    this.cancelAdvance = null;
    // An answer whose pause the clock cut short still counts.
    const total = state.index + (state.answered ? 1 : 0);
    this.set({ ...state, finished: true, running: false, line: '' });
    this.options.onComplete?.({
      score: state.points,
      correct: state.correct,
      total,
      streak: state.bestStreak,
    });
  }

  private stopTimers(): void {
    for (const cancel of [this.stopClock, this.cancelAdvance, this.cancelFlash]) cancel?.();
    this.stopClock = this.cancelAdvance = this.cancelFlash = null;
  }

  private set(state: BrainSprintState): void {
    this.current = state;
    this.options.onChange?.(state);
  }
}

// The card's category chip: "general-knowledge" shows as "GENERAL KNOWLEDGE".
export function categoryChip(category: string): string {
  return category.replace('-', ' ').toUpperCase();
}

export type ClockTone = 'success' | 'warning' | 'error';

export function clockTone(secondsLeft: number): ClockTone {
  if (secondsLeft > 20) return 'success';
  return secondsLeft > 10 ? 'warning' : 'error';
}
