import { describe, expect, it } from 'vitest';

import { answerNews, cardName, cellName, emojiOnly, guessNews, keyName, pairNews } from './spoken';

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
