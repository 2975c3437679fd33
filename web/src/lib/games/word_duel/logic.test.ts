import { describe, expect, it } from 'vitest';

import { answerWords, extraGuessWords } from '../content/word_duel';
import { ManualClock } from '../../manual_clock';
import { seededRandom } from '../random';
import {
  WordDuelGame,
  closingLine,
  evaluateGuess,
  gameKeyFromPress,
  guessLine,
  mergeKeyboard,
  sessionSummary,
  type Cell,
  type KeyPress,
  type LetterState,
  type WordDuelResult,
} from './logic';

const C = 'correct';
const P = 'present';
const A = 'absent';

function cells(word: string, states: LetterState[]): Cell[] {
  return states.map((state, i) => ({ letter: word[i], state }));
}

// A game whose hidden word is known: the draw takes the only answer.
function gameFor(hidden: string) {
  const clock = new ManualClock();
  const results: WordDuelResult[] = [];
  const game = new WordDuelGame({
    words: [...answerWords, ...extraGuessWords],
    answers: [hidden],
    clock,
    onComplete: (result) => results.push(result),
  });
  const type = (text: string) => {
    for (const key of text) game.press(key);
  };
  const guess = (word: string) => {
    type(word);
    game.press('enter');
  };
  return { game, clock, results, type, guess };
}

describe('evaluating a guess', () => {
  it.each([
    ['apple', 'paper', [P, P, C, P, A]],
    ['bloom', 'books', [C, P, C, A, A]],
    ['apple', 'apple', [C, C, C, C, C]],
    ['crane', 'bloom', [A, A, A, A, A]],
    ['speed', 'geese', [A, P, C, P, A]],
    ['abbey', 'babes', [P, P, C, C, A]],
    ['stand', 'sassy', [C, P, A, A, A]],
  ] as const)('hidden %s, guess %s', (hidden, guess, expected) => {
    expect(evaluateGuess(guess, hidden)).toEqual(expected);
  });
});

describe('keyboard colours', () => {
  it.each([
    ['present stays present after an absent', [P], [A], P],
    ['correct stays correct after a present', [C], [P], C],
    ['correct stays correct after an absent', [C], [A], C],
    ['present turns correct', [P], [C], C],
    ['absent turns present', [A], [P], P],
    ['absent turns correct', [A], [C], C],
  ] as const)('%s', (_name, first, second, expected) => {
    let colours = mergeKeyboard({}, cells('e', [...first]));
    colours = mergeKeyboard(colours, cells('e', [...second]));
    expect(colours.e).toBe(expected);
  });

  it('takes the best colour of a letter repeated in one row', () => {
    // hidden "apple", guess "paper": the second p is correct after the first is present.
    const colours = mergeKeyboard({}, cells('paper', [P, P, C, P, A]));
    expect(colours).toEqual({ p: C, a: P, e: P, r: A });
  });

  it('keeps a letter present when a later guess shows it absent elsewhere', () => {
    const { game, guess } = gameFor('apple');
    guess('paper');
    guess('salad');
    // The second a of "salad" finds no a left in "apple".
    expect(game.state.rows[1].map((c) => c.state)).toEqual([A, P, P, A, A]);
    expect(game.state.keyboard).toMatchObject({ a: P, p: C, l: P, s: A, d: A });
  });
});

describe('companion line after a guess', () => {
  it.each([
    ['four correct', [C, C, C, C, A], 1, 'So close — one letter away.'],
    ['three correct', [C, C, C, P, P], 5, 'Three locked in. You can see it forming.'],
    [
      'nothing on the first guess',
      [A, A, A, A, A],
      1,
      "Clean elimination. Now we know what it isn't.",
    ],
    ['nothing later', [A, A, A, A, A], 2, 'Nothing there — but that narrows it down.'],
    ['three present', [P, P, P, A, A], 4, 'Right letters, wrong spots. Rearrange.'],
    ['late with one correct', [C, P, P, A, A], 4, 'Getting tight. Trust what you know.'],
    ['two correct', [C, C, A, A, A], 4, 'Good — the shape is forming.'],
    ['two present', [C, P, P, A, A], 3, 'Letters are in there. Shuffle them around.'],
    ['one present', [P, A, A, A, A], 2, null],
    ['one correct', [C, A, A, A, A], 3, null],
  ] as const)('%s', (_name, states, count, expected) => {
    expect(guessLine(cells('abcde', [...states]), count)).toBe(expected);
  });

  it('keeps the previous line when the rule gives none', () => {
    const { game, guess } = gameFor('apple');
    guess('paper');
    expect(game.state.line).toBe('Letters are in there. Shuffle them around.');
    guess('stand');
    expect(game.state.rows[1].map((c) => c.state)).toEqual([A, A, P, A, A]);
    expect(game.state.line).toBe('Letters are in there. Shuffle them around.');
  });
});

describe('a play of Razo Zize', () => {
  it('opens with the opening line and an empty board', () => {
    const { game } = gameFor('apple');
    expect(game.state).toMatchObject({
      hidden: 'apple',
      guesses: [],
      input: '',
      over: false,
      error: '',
      line: 'Five letters, six tries. Start with a word that uses common letters.',
    });
  });

  it('ignores a sixth letter and a backspace on an empty input', () => {
    const { game, type } = gameFor('apple');
    game.press('backspace');
    expect(game.state.input).toBe('');
    type('paperz');
    expect(game.state.input).toBe('paper');
    game.press('back');
    expect(game.state.input).toBe('pape');
  });

  it.each([
    ['abcde', 'Not in word list'],
    ['abc', 'Not enough letters'],
  ])(
    'refuses %s with "%s", shakes, keeps the letters, and clears on the next letter',
    (text, error) => {
      const { game, clock, type, results } = gameFor('apple');
      type(text);
      game.press('enter');
      expect(game.state).toMatchObject({ error, invalid: true, input: text, guesses: [] });
      clock.advance(399);
      expect(game.state.invalid).toBe(true);
      clock.advance(1);
      expect(game.state.invalid).toBe(false);
      game.press('enter');
      expect(game.state.error).toBe(error);
      game.press('x');
      expect(game.state.error).toBe('');
      expect(game.state.input).toBe(text.length < 5 ? `${text}x` : text);
      expect(results).toEqual([]);
    },
  );

  it('accepts a guess from either list and counts a repeated guess again', () => {
    const { game, guess } = gameFor('apple');
    guess('books');
    guess('books');
    expect(game.state.guesses).toEqual(['books', 'books']);
    expect(game.state.rows).toHaveLength(2);
    expect(game.state.input).toBe('');
  });

  it('wins on the first try and then ignores every key', () => {
    const { game, guess, type, results } = gameFor('apple');
    guess('apple');
    expect(results).toEqual([{ won: true, guesses: 1, word: 'apple' }]);
    expect(game.state).toMatchObject({ over: true, won: true, line: '' });
    const before = game.state;
    type('bloom');
    game.press('enter');
    expect(game.state).toBe(before);
    expect(closingLine(results[0])).toBe("Incredible! 1 guess? You're a word wizard!");
  });

  it('loses after six wrong guesses and raises complete once', () => {
    const { game, guess, results } = gameFor('apple');
    for (const word of ['crane', 'bloom', 'stand', 'books', 'paper', 'speed']) guess(word);
    expect(results).toEqual([{ won: false, guesses: 6, word: 'apple' }]);
    expect(game.state).toMatchObject({ over: true, won: false, line: '' });
    guess('apple');
    expect(results).toHaveLength(1);
  });

  it('starts afresh on play again', () => {
    const { game, guess } = gameFor('apple');
    guess('paper');
    game.press('a');
    game.start();
    expect(game.state).toMatchObject({ guesses: [], rows: [], input: '', keyboard: {} });
    expect(game.state.line).toMatch(/^Five letters/);
  });

  it('reports empty word lists and cannot be won', () => {
    const game = new WordDuelGame({ words: [], answers: [], clock: new ManualClock() });
    expect(game.state).toMatchObject({
      hidden: null,
      error: 'No words available. Please try again later.',
      line: '',
    });
  });

  it('draws from the guess list when there are no answers', () => {
    const game = new WordDuelGame({ words: ['books'], answers: [], clock: new ManualClock() });
    expect(game.state.hidden).toBe('books');
  });

  it('draws the same words for the same seed', () => {
    const hidden = (seed: number) => {
      const game = new WordDuelGame({
        words: [],
        answers: answerWords,
        random: seededRandom(seed),
      });
      const drawn = [game.state.hidden];
      for (let i = 0; i < 4; i++) {
        game.start();
        drawn.push(game.state.hidden);
      }
      return drawn;
    };
    expect(hidden(5)).toEqual(hidden(5));
    expect(new Set(hidden(5)).size).toBeGreaterThan(1);
  });
});

describe('closing line and session summary', () => {
  it.each([
    [true, 1, "Incredible! 1 guess? You're a word wizard!", 'Won in 1 guess — APPLE'],
    [true, 2, "Incredible! 2 guesses? You're a word wizard!", 'Won in 2 guesses — APPLE'],
    [true, 3, 'Nice work! 3 guesses is solid.', 'Won in 3 guesses — APPLE'],
    [true, 4, 'Nice work! 4 guesses is solid.', 'Won in 4 guesses — APPLE'],
    [true, 5, 'Phew, just made it! The word APPLE was tricky.', 'Won in 5 guesses — APPLE'],
    [true, 6, 'Phew, just made it! The word APPLE was tricky.', 'Won in 6 guesses — APPLE'],
    [
      false,
      6,
      'Tough one! APPLE would have stumped me too. Try again?',
      'Lost in 6 guesses — APPLE',
    ],
  ])('won %s in %i', (won, guesses, closing, summary) => {
    const result = { won, guesses, word: 'apple' };
    expect(closingLine(result)).toBe(closing);
    expect(sessionSummary(result)).toBe(summary);
  });
});

describe('the window-wide key filter', () => {
  const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    target: null,
    ...extra,
  });

  it.each([
    ['a letter', press('a'), false, 'a'],
    ['an upper-case letter', press('Q'), false, 'q'],
    ['Enter', press('Enter'), false, 'enter'],
    ['Backspace', press('Backspace'), false, 'backspace'],
    ['Ctrl+R', press('r', { ctrlKey: true }), false, null],
    ['Alt+A', press('a', { altKey: true }), false, null],
    ['Meta+A', press('a', { metaKey: true }), false, null],
    ['Escape', press('Escape'), false, null],
    ['a digit', press('1'), false, null],
    ['a letter on the body', press('a', { target: { tagName: 'BODY' } }), false, 'a'],
    ['a letter in an input', press('a', { target: { tagName: 'INPUT' } }), false, null],
    ['Enter in a text area', press('Enter', { target: { tagName: 'TEXTAREA' } }), false, null],
    ['a letter in a select', press('a', { target: { tagName: 'select' } }), false, null],
    ['a letter in editable text', press('a', { target: { isContentEditable: true } }), false, null],
    ['a letter with the panel or wizard open', press('a'), true, null],
    ['Enter with the panel or wizard open', press('Enter'), true, null],
    ['Enter on a focused button', press('Enter', { target: { tagName: 'BUTTON' } }), false, null],
    // Letters mean nothing to a button: focus rests on one after the settings panel closes.
    ['a letter on a focused button', press('a', { target: { tagName: 'button' } }), false, 'a'],
    ['Backspace on a focused button', press('Backspace', { target: { tagName: 'BUTTON' } }), false, 'backspace'],
    ['Enter on a link', press('Enter', { target: { tagName: 'A' } }), false, null],
    ['Enter on an element acting as a button', press('Enter', { target: { tagName: 'DIV', getAttribute: (n) => (n === 'role' ? 'button' : null) } }), false, null],
    ['a letter on a plain element with no role', press('a', { target: { tagName: 'DIV', getAttribute: () => null } }), false, 'a'],
    // The on-screen keys keep the focus after a click, so Enter there sends the guess.
    ['Enter on a focused on-screen key', press('Enter', { target: { tagName: 'BUTTON', getAttribute: (n) => (n === 'data-key' ? 'q' : null) } }), false, 'enter'],
  ])('%s', (_name, event, overlayOpen, expected) => {
    expect(gameKeyFromPress(event, overlayOpen)).toBe(expected);
  });

  it.each([
    ['Enter', 'Enter'],
    ['a letter', 'a'],
    ['Backspace', 'Backspace'],
  ])('%s once the play is over is left to the page', (_name, key) => {
    expect(gameKeyFromPress(press(key), false, true)).toBeNull();
    expect(gameKeyFromPress(press(key), false, false)).not.toBeNull();
  });
});
