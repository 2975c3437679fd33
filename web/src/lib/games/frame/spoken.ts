// What the games say in words where the board says it in colour: the names of tiles, keys and
// cards, and the line a screen reader hears after each guess or answer.

import type { Cell, KeyboardColours, LetterState } from '../word_duel/logic';

export const letterStateWords: Record<LetterState, string> = {
  correct: 'right spot',
  present: 'wrong spot',
  absent: 'not in word',
};

export function cellName(cell: Cell): string {
  return `${cell.letter.toUpperCase()}, ${letterStateWords[cell.state]}`;
}

export function keyName(key: string, colours: KeyboardColours): string {
  if (key === 'enter') return 'Enter';
  if (key === 'back') return 'Backspace';
  const state = colours[key];
  return state ? `${key.toUpperCase()}, ${letterStateWords[state]}` : key.toUpperCase();
}

export function guessNews(row: readonly Cell[], guessNumber: number): string {
  return `Guess ${guessNumber}: ${row.map(cellName).join('; ')}.`;
}

export interface CardFace {
  text: string;
  faceUp: boolean;
  matched: boolean;
}

export function cardName(place: number, total: number, card: CardFace): string {
  const where = `Card ${place + 1} of ${total}`;
  if (card.matched) return `${where}, ${card.text}, matched`;
  return card.faceUp ? `${where}, ${card.text}` : `${where}, face down`;
}

export function pairNews(first: string, second: string, matched: boolean): string {
  return matched ? `Match: ${first} and ${second}.` : `No match: ${first} and ${second}.`;
}

export function answerNews(chosen: string, answer: string): string {
  return chosen === answer ? `Right: ${answer}.` : `Wrong: ${chosen}. The answer is ${answer}.`;
}

// A quiz answer and why: the explanation is shown under the card as well.
export function answerWithReason(chosen: string, answer: string, explanation: string): string {
  return `${answerNews(chosen, answer)} ${explanation}`.trim();
}

// The end of a game in words, then the companion's closing line once the page has it.
export function endNews(result: string, closing: string): string {
  return closing === '' ? result : `${result} ${closing}`;
}

export function sprintNews(score: number, correct: number, total: number, bestStreak: number): string {
  return `Sprint Complete! ${score} points, ${correct}/${total} correct, best streak ${bestStreak}x.`;
}

export function pairsNews(points: number, moves: number, bestCombo: number): string {
  return `All pairs found! ${points} points, ${moves} moves, ${bestCombo}x best combo.`;
}

export function endingNews(title: string, text: string): string {
  return `${title}. ${text}`;
}

// A face made of emoji alone (no letters or digits) is drawn large on its card.
export function emojiOnly(text: string): boolean {
  const trimmed = text.trim();
  return /\p{Extended_Pictographic}/u.test(trimmed) && !/[\p{L}\p{N}]/u.test(trimmed);
}
