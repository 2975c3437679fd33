// Razo Zize: guess a hidden five-letter word in six tries.
import type { Cancel, Clock } from '../../clock';
import { windowClock } from '../../clock';
import { guessLines, lines, resultLines } from '../content/word_duel';
import type { RandomSource } from '../random';
import { gameRandom, randomIndex } from '../random';
import { fillTemplate } from '../template';

export const wordLength = 5;
export const maxGuesses = 6;
const shakeMs = 400;

export type LetterState = 'correct' | 'present' | 'absent';

export interface Cell {
  letter: string;
  state: LetterState;
}

// Every letter of the hidden word is used once: exact places first, then the rest left to right.
export function evaluateGuess(guess: string, hidden: string): LetterState[] {
  const states: LetterState[] = Array.from(guess, () => 'absent');
  const used = Array.from(hidden, () => false);
  for (let i = 0; i < guess.length; i++) {
    if (guess[i] === hidden[i]) {
      states[i] = 'correct';
      used[i] = true;
    }
  }
  for (let i = 0; i < guess.length; i++) {
    if (states[i] === 'correct') continue;
    const j = Array.from(hidden).findIndex((letter, k) => !used[k] && letter === guess[i]);
    if (j >= 0) {
      states[i] = 'present';
      used[j] = true;
    }
  }
  return states;
}

export type KeyboardColours = Readonly<Record<string, LetterState>>;

// A key's colour never gets worse: correct stays correct, present never turns absent.
export function mergeKeyboard(colours: KeyboardColours, row: readonly Cell[]): KeyboardColours {
  const next: Record<string, LetterState> = { ...colours };
  for (const { letter, state } of row) {
    if (state === 'correct') next[letter] = 'correct';
    else if (state === 'present') {
      if (next[letter] !== 'correct') next[letter] = 'present';
    } else if (next[letter] === undefined) next[letter] = 'absent';
  }
  return next;
}

// The companion's comment on a guess that does not end the play; null keeps the last one.
export function guessLine(row: readonly Cell[], guessCount: number): string | null {
  const c = row.filter((cell) => cell.state === 'correct').length;
  const p = row.filter((cell) => cell.state === 'present').length;
  if (c >= 4) return guessLines.fourCorrect;
  if (c >= 3) return guessLines.threeCorrect;
  if (c + p === 0) return guessCount === 1 ? guessLines.firstMiss : guessLines.miss;
  if (p >= 3 && c === 0) return guessLines.threePresent;
  if (guessCount >= 4 && c < 2) return guessLines.gettingTight;
  if (c >= 2) return guessLines.twoCorrect;
  if (p >= 2) return guessLines.twoPresent;
  return guessLines.otherwise;
}

export interface WordDuelResult {
  won: boolean;
  guesses: number;
  word: string;
}

function resultRow(result: WordDuelResult) {
  if (!result.won) return resultLines.lost;
  if (result.guesses <= 2) return resultLines.wonInTwo;
  if (result.guesses <= 4) return resultLines.wonInFour;
  return resultLines.wonInSix;
}

// The lines count in "{N} guesses"; a win at the first try reads "1 guess".
function resultText(template: string, result: WordDuelResult): string {
  const text = fillTemplate(template, { N: result.guesses, WORD: result.word.toUpperCase() });
  return result.guesses === 1 ? text.replace(/\b1 guesses\b/, '1 guess') : text;
}

export function closingLine(result: WordDuelResult): string {
  return resultText(resultRow(result).closing, result);
}

export function sessionSummary(result: WordDuelResult): string {
  return resultText(resultRow(result).summary, result);
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  target: EventTarget | KeyTarget | null;
}

export interface KeyTarget {
  tagName?: string;
  isContentEditable?: boolean;
  getAttribute?: (name: string) => string | null;
}

const fieldTags = new Set(['INPUT', 'TEXTAREA', 'SELECT']);
const fieldRoles = new Set(['textbox', 'combobox', 'slider']);
// Controls that act on Enter themselves: Enter on a focused "Play again" must press it. Letters
// mean nothing to them, so those still play (focus often rests on a button after a panel closes).
const controlTags = new Set(['BUTTON', 'A', 'SUMMARY']);
const controlRoles = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'option']);

function roleOf(element: KeyTarget): string {
  return (typeof element.getAttribute === 'function' ? element.getAttribute('role') : null)?.toLowerCase() ?? '';
}

function isField(target: KeyPress['target']): boolean {
  if (target === null || typeof target !== 'object') return false;
  const element = target as KeyTarget;
  if (typeof element.tagName === 'string' && fieldTags.has(element.tagName.toUpperCase())) return true;
  return element.isContentEditable === true || fieldRoles.has(roleOf(element));
}

function isControl(target: KeyPress['target']): boolean {
  if (target === null || typeof target !== 'object') return false;
  const element = target as KeyTarget;
  // The on-screen keys keep the focus after a click; Enter there still sends the guess.
  if (typeof element.getAttribute === 'function' && element.getAttribute('data-key') !== null) return false;
  if (typeof element.tagName === 'string' && controlTags.has(element.tagName.toUpperCase())) return true;
  return controlRoles.has(roleOf(element));
}

// The window-wide listener's filter: the key to play, or null to leave the press to the page.
// Keys typed into a field, Enter on a button or link, every key while the settings panel or the
// wizard is open, and every key once the play is over stay with the page.
export function gameKeyFromPress(press: KeyPress, overlayOpen: boolean, over = false): string | null {
  if (overlayOpen || over || isField(press.target)) return null;
  if (press.ctrlKey || press.altKey || press.metaKey) return null;
  const key = press.key.toLowerCase();
  if (key === 'enter' && isControl(press.target)) return null;
  if (key === 'enter' || key === 'backspace' || /^[a-z]$/.test(key)) return key;
  return null;
}

export interface WordDuelState {
  hidden: string | null;
  guesses: readonly string[];
  rows: readonly (readonly Cell[])[];
  input: string;
  over: boolean;
  won: boolean;
  error: string;
  invalid: boolean;
  keyboard: KeyboardColours;
  line: string;
}

export interface WordDuelOptions {
  words: readonly string[];
  answers: readonly string[];
  random?: RandomSource;
  clock?: Clock;
  onChange?: (state: WordDuelState) => void;
  onComplete?: (result: WordDuelResult) => void;
}

export class WordDuelGame {
  private current!: WordDuelState;
  private readonly accepted: ReadonlySet<string>;
  private readonly options: WordDuelOptions;
  private readonly random: RandomSource;
  private readonly clock: Clock;
  private stopShake: Cancel | null = null;

  constructor(options: WordDuelOptions) {
    this.options = options;
    this.accepted = new Set([...options.words, ...options.answers]);
    this.random = options.random ?? gameRandom;
    this.clock = options.clock ?? windowClock;
    this.start();
  }

  get state(): WordDuelState {
    return this.current;
  }

  // A new play, when the game opens and on "Play again"; a replay may draw the same word.
  start(): void {
    this.cancelShake();
    const { answers, words } = this.options;
    const pool = answers.length > 0 ? answers : words;
    const fresh: WordDuelState = {
      hidden: null,
      guesses: [],
      rows: [],
      input: '',
      over: false,
      won: false,
      error: '',
      invalid: false,
      keyboard: {},
      line: '',
    };
    if (pool.length === 0) fresh.error = lines.noWords;
    else {
      fresh.hidden = pool[randomIndex(pool.length, this.random)];
      fresh.line = lines.opening;
    }
    this.set(fresh);
  }

  // A physical key already filtered by gameKeyFromPress, or an on-screen key ("back" included).
  press(key: string): void {
    const state = this.current;
    if (state.over) return;
    const name = key === 'back' ? 'backspace' : key;
    const error = state.error !== '' && name !== 'enter' ? '' : state.error;
    if (name === 'enter') return this.submit();
    if (name === 'backspace') return this.set({ ...state, error, input: state.input.slice(0, -1) });
    if (/^[a-z]$/.test(name) && state.input.length < wordLength) {
      return this.set({ ...state, error, input: state.input + name });
    }
    if (error !== state.error) this.set({ ...state, error });
  }

  dispose(): void {
    this.cancelShake();
  }

  private submit(): void {
    const state = this.current;
    if (state.input.length !== wordLength) return this.refuse(lines.notEnoughLetters);
    if (!this.accepted.has(state.input)) return this.refuse(lines.notInWordList);
    const guess = state.input;
    const states = evaluateGuess(guess, state.hidden ?? '');
    const row = states.map((s, i) => ({ letter: guess[i], state: s }));
    const guesses = [...state.guesses, guess];
    const won = guess === state.hidden;
    const over = won || guesses.length >= maxGuesses;
    const line = over ? '' : (guessLine(row, guesses.length) ?? state.line);
    this.set({
      ...state,
      error: '',
      guesses,
      rows: [...state.rows, row],
      keyboard: mergeKeyboard(state.keyboard, row),
      over,
      won,
      line,
      input: '',
    });
    if (over) {
      this.options.onComplete?.({ won, guesses: guesses.length, word: state.hidden ?? '' });
    }
  }

  private refuse(error: string): void {
    this.cancelShake();
    this.set({ ...this.current, error, invalid: true });
    this.stopShake = this.clock.after(shakeMs, () => {
      this.stopShake = null;
      this.set({ ...this.current, invalid: false });
    });
  }

  private cancelShake(): void {
    this.stopShake?.();
    this.stopShake = null;
  }

  private set(state: WordDuelState): void {
    this.current = state;
    this.options.onChange?.(state);
  }
}
