import { describe, expect, it } from 'vitest';

import { answerNews, answerWithReason, cardName, cellName, emojiOnly, endingNews, endNews, guessNews, keyName, pairNews, pairsNews, sprintNews } from './spoken';

describe('the games in words', () => {
  it('names tiles and keys by their state, as the legend does', () => {
    expect(cellName({ letter: 'c', state: 'correct' })).toBe('C, right spot');
    expect(cellName({ letter: 'r', state: 'present' })).toBe('R, wrong spot');
    expect(cellName({ letter: 'x', state: 'absent' })).toBe('X, not in word');
    const colours = { c: 'correct', r: 'absent' } as const;
    expect(['c', 'r', 'q', 'enter', 'back'].map((k) => keyName(k, colours))).toEqual([
      'C, right spot',
      'R, not in word',
      'Q',
      'Enter',
      'Backspace',
    ]);
  });

  it('announces a guess letter by letter', () => {
    const row = [
      { letter: 'c', state: 'correct' },
      { letter: 'a', state: 'present' },
      { letter: 't', state: 'absent' },
    ] as const;
    expect(guessNews(row, 2)).toBe('Guess 2: C, right spot; A, wrong spot; T, not in word.');
  });

  it.each([
    [{ text: 'Paris', faceUp: false, matched: false }, 'Card 3 of 16, face down'],
    [{ text: 'Paris', faceUp: true, matched: false }, 'Card 3 of 16, Paris'],
    [{ text: 'Paris', faceUp: true, matched: true }, 'Card 3 of 16, Paris, matched'],
  ])('names a card by place and side: %o', (card, name) => {
    expect(cardName(2, 16, card)).toBe(name);
  });

  it('says pairs and answers right or wrong in words', () => {
    expect(pairNews('France', 'Paris', true)).toBe('Match: France and Paris.');
    expect(pairNews('France', 'Tokyo', false)).toBe('No match: France and Tokyo.');
    expect(answerNews('Paris', 'Paris')).toBe('Right: Paris.');
    expect(answerNews('Lyon', 'Paris')).toBe('Wrong: Lyon. The answer is Paris.');
  });

  it.each([
    ['🔥', true],
    ['❄️', true],
    [' 🚀 ', true],
    ['Fire', false],
    ['Au', false],
    ['3 🔥', false],
    ['', false],
  ])('tells an emoji-only face: %s', (text, only) => {
    expect(emojiOnly(text)).toBe(only);
  });
});

describe('the end of a game in words', () => {
  it.each([
    ['a quiz answer with its reason', answerWithReason('Lyon', 'Paris', 'Paris is the capital.'), 'Wrong: Lyon. The answer is Paris. Paris is the capital.'],
    ['a quiz answer without one', answerWithReason('Paris', 'Paris', ''), 'Right: Paris.'],
    ['a sprint', sprintNews(908, 18, 20, 18), 'Sprint Complete! 908 points, 18/20 correct, best streak 18x.'],
    ['a board of pairs', pairsNews(255, 9, 8), 'All pairs found! 255 points, 9 moves, 8x best combo.'],
    ['a story', endingNews('The Beacon', 'The signal was a warning.'), 'The Beacon. The signal was a warning.'],
    ['before the closing line', endNews('All pairs found!', ''), 'All pairs found!'],
    ['with the closing line', endNews('All pairs found!', 'Sharp as a tack.'), 'All pairs found! Sharp as a tack.'],
  ])('%s', (_name, said, expected) => expect(said).toBe(expected));
});
