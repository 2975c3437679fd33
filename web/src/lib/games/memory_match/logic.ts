// Memory Match: turn cards two at a time to find a deck's pairs; unbroken runs score more.
import type { Cancel, Clock } from '../../clock';
import { windowClock } from '../../clock';
import {
  closingLines,
  lines,
  missLines,
  pairLines,
  sessionSummary as summaryLine,
} from '../content/memory_match';
import type { Deck } from '../content/types';
import type { RandomSource } from '../random';
import { gameRandom, shuffled } from '../random';
import { fillTemplate, percentHalfUp } from '../template';

export const maxPairs = 8;
export const columns = 4;
export const settleMs = 800;

export function pairsInPlay(deck: Deck): number {
  return Math.min(deck.cards.length, maxPairs);
}

export function pairPoints(combo: number): number {
  return 10 + (combo > 1 ? 5 * combo : 0);
}

// The companion's comment on a found pair; null keeps the current line.
export function pairLine(pairsFound: number, pairCount: number, combo: number): string | null {
  const found = percentHalfUp(pairsFound, pairCount);
  if (found === 100) return pairLines.allFound;
  if (found >= 75) return pairLines.almostDone;
  if (found === 50) return pairLines.halfway;
  if (combo >= 5) return pairLines.comboFive;
  if (combo === 4) return pairLines.comboFour;
  if (combo === 3) return pairLines.comboThree;
  if (combo === 2) return pairLines.comboTwo;
  return pairLines.otherwise;
}

export function missLine(moves: number, pairsFound: number): string {
  if (moves <= 2) return missLines.early;
  if (pairsFound === 0 && moves >= 4) return missLines.noPairYet;
  return missLines.otherwise;
}

export interface MemoryMatchResult {
  score: number;
  moves: number;
  combo: number;
}

export function closingLine(result: MemoryMatchResult): string {
  const template =
    result.combo >= 4
      ? closingLines.bigCombo
      : result.moves <= 12
        ? closingLines.fewMoves
        : closingLines.otherwise;
  return fillTemplate(template, { ...result });
}

export function sessionSummary(result: MemoryMatchResult): string {
  return fillTemplate(summaryLine, { ...result });
}

export interface BoardCard {
  pairIndex: number;
  text: string;
  matchKey: string;
  faceUp: boolean;
  matched: boolean;
}

export function dealBoard(deck: Deck, random: RandomSource): BoardCard[] {
  const cards = deck.cards.slice(0, maxPairs).flatMap((card, i) =>
    [card.front, card.back].map((text) => ({
      pairIndex: i,
      text,
      matchKey: `pair-${i}`,
      faceUp: false,
      matched: false,
    })),
  );
  return shuffled(cards, random);
}

export interface MemoryMatchState {
  deck: Deck | null;
  board: readonly BoardCard[];
  // Places on the board of the face-up cards not yet settled.
  open: readonly number[];
  points: number;
  moves: number;
  pairsFound: number;
  combo: number;
  bestCombo: number;
  finished: boolean;
  locked: boolean;
  pairCount: number;
  line: string;
}

export interface MemoryMatchOptions {
  random?: RandomSource;
  clock?: Clock;
  onChange?: (state: MemoryMatchState) => void;
  onComplete?: (result: MemoryMatchResult) => void;
}

const library: MemoryMatchState = {
  deck: null,
  board: [],
  open: [],
  points: 0,
  moves: 0,
  pairsFound: 0,
  combo: 0,
  bestCombo: 0,
  finished: false,
  locked: false,
  pairCount: 0,
  line: '',
};

export class MemoryMatchGame {
  private current: MemoryMatchState = library;
  private readonly options: MemoryMatchOptions;
  private readonly random: RandomSource;
  private readonly clock: Clock;
  private cancelSettle: Cancel | null = null;

  constructor(options: MemoryMatchOptions = {}) {
    this.options = options;
    this.random = options.random ?? gameRandom;
    this.clock = options.clock ?? windowClock;
  }

  get state(): MemoryMatchState {
    return this.current;
  }

  // A deck from the library, or "Play again" with the same deck.
  deal(deck: Deck): void {
    this.stopSettle();
    this.set({
      ...library,
      deck,
      board: dealBoard(deck, this.random),
      pairCount: pairsInPlay(deck),
      line: lines.opening,
    });
  }

  // A click on the card at this place of the board.
  turn(place: number): void {
    const state = this.current;
    const card = state.board[place];
    if (state.locked || !card || card.faceUp || card.matched || state.open.length >= 2) return;
    const board = state.board.map((c, i) => (i === place ? { ...c, faceUp: true } : c));
    const open = [...state.open, place];
    if (open.length < 2) return this.set({ ...state, board, open });
    this.set({ ...state, board, open, locked: true, moves: state.moves + 1 });
    this.cancelSettle = this.clock.after(settleMs, () => {
      this.cancelSettle = null;
      this.settle();
    });
  }

  // "Pick another deck".
  backToLibrary(): void {
    this.stopSettle();
    this.set(library);
  }

  dispose(): void {
    this.stopSettle();
  }

  private settle(): void {
    const state = this.current;
    const [a, b] = state.open;
    const next = { ...state, open: [], locked: false };
    if (state.board[a].matchKey === state.board[b].matchKey) {
      next.board = state.board.map((c, i) => (i === a || i === b ? { ...c, matched: true } : c));
      next.pairsFound += 1;
      next.combo += 1;
      next.bestCombo = Math.max(next.bestCombo, next.combo);
      next.points += pairPoints(next.combo);
      next.line = pairLine(next.pairsFound, next.pairCount, next.combo) ?? state.line;
      next.finished = next.pairsFound >= next.pairCount;
    } else {
      next.board = state.board.map((c, i) => (i === a || i === b ? { ...c, faceUp: false } : c));
      next.combo = 0;
      next.line = missLine(next.moves, next.pairsFound);
    }
    this.set(next);
    if (next.finished) {
      this.options.onComplete?.({ score: next.points, moves: next.moves, combo: next.bestCombo });
    }
  }

  private stopSettle(): void {
    this.cancelSettle?.();
    this.cancelSettle = null;
  }

  private set(state: MemoryMatchState): void {
    this.current = state;
    this.options.onChange?.(state);
  }
}
