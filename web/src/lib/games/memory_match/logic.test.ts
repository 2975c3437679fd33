import { describe, expect, it } from 'vitest';

import { decks } from '../content/memory_match';
import type { Deck } from '../content/types';
import { ManualClock } from '../../manual_clock';
import { seededRandom } from '../random';
import {
  MemoryMatchGame,
  closingLine,
  missLine,
  pairLine,
  pairPoints,
  pairsInPlay,
  sessionSummary,
  type MemoryMatchResult,
} from './logic';

function play(deck: Deck = decks[0]) {
  const clock = new ManualClock();
  const results: MemoryMatchResult[] = [];
  const game = new MemoryMatchGame({
    clock,
    random: seededRandom(8),
    onComplete: (result) => results.push(result),
  });
  game.deal(deck);
  const places = (key: string) =>
    game.state.board.flatMap((card, i) => (card.matchKey === key ? [i] : []));
  const turnPair = (first: number, second: number) => {
    game.turn(first);
    game.turn(second);
    clock.advance(800);
  };
  const findPair = (index: number) => turnPair(...(places(`pair-${index}`) as [number, number]));
  const miss = () => turnPair(places('pair-0')[0], places('pair-1')[0]);
  return { game, clock, results, findPair, miss, places };
}

describe('scoring and lines', () => {
  it.each([
    [1, 10],
    [2, 20],
    [3, 25],
    [8, 50],
  ])('a pair at combo %i scores %i', (combo, points) => {
    expect(pairPoints(combo)).toBe(points);
  });

  it.each([
    ['the first pair', 1, 8, 1, 'Nice pair!'],
    ['a second pair in a row', 2, 8, 2, 'Two in a row — building momentum.'],
    ['a third pair in a row', 3, 8, 3, 'Three straight. Your memory is warmed up.'],
    ['the fourth pair, whatever the combo', 4, 8, 4, 'Halfway there. Keep that focus.'],
    ['a fifth pair at combo 4', 5, 8, 4, 'Four in a row — you can see the whole board now.'],
    ['a fifth pair at combo 5', 5, 8, 5, 'Unstoppable.'],
    ['a fifth pair after a miss', 5, 8, 1, 'Nice pair!'],
    ['the sixth pair', 6, 8, 6, 'Almost done — finish strong!'],
    ['the seventh pair', 7, 8, 1, 'Almost done — finish strong!'],
    ['the last pair', 8, 8, 8, null],
    ['one of two pairs', 1, 2, 1, 'Halfway there. Keep that focus.'],
    ['two of three pairs (67 %)', 2, 3, 2, 'Two in a row — building momentum.'],
    ['three of four pairs', 3, 4, 1, 'Almost done — finish strong!'],
  ])('after %s', (_name, found, count, combo, line) => {
    expect(pairLine(found, count, combo)).toBe(line);
  });

  it.each([
    [1, 0, 'Mapping the board. That info helps.'],
    [2, 1, 'Mapping the board. That info helps.'],
    [3, 0, "Mental note made. You'll get it next pass."],
    [4, 0, 'Keep flipping — the patterns will click.'],
    [4, 1, "Mental note made. You'll get it next pass."],
  ])('a miss at move %i with %i pairs found', (moves, found, line) => {
    expect(missLine(moves, found)).toBe(line);
  });

  it.each([
    [{ score: 255, moves: 8, combo: 8 }, '8x combo streak! That memory is sharp as a tack.'],
    [{ score: 150, moves: 20, combo: 4 }, '4x combo streak! That memory is sharp as a tack.'],
    [{ score: 150, moves: 12, combo: 3 }, 'Only 12 moves? Impressive efficiency!'],
    [{ score: 130, moves: 13, combo: 3 }, '130 points across 13 moves. Want to beat that score?'],
  ])('closes %o', (result, line) => {
    expect(closingLine(result)).toBe(line);
  });

  it('sums up a game', () => {
    expect(sessionSummary({ score: 255, moves: 8, combo: 8 })).toBe('255 pts in 8 moves');
  });
});

describe('dealing', () => {
  it('lays the first eight cards of a deck twice over, face down', () => {
    const { game } = play();
    const { board } = game.state;
    expect(board).toHaveLength(16);
    expect(game.state.pairCount).toBe(8);
    expect(board.every((c) => !c.faceUp && !c.matched)).toBe(true);
    const texts = decks[0].cards.slice(0, 8).flatMap((c) => [c.front, c.back]);
    expect(board.map((c) => c.text).sort()).toEqual(texts.sort());
    for (const card of board) {
      const deckCard = decks[0].cards[card.pairIndex];
      expect(card.matchKey).toBe(`pair-${card.pairIndex}`);
      expect([deckCard.front, deckCard.back]).toContain(card.text);
    }
    expect(game.state.line).toBe('Flip two cards to start. Trust your first instinct.');
  });

  it('deals the same board for the same seed, and shuffles it', () => {
    const deal = (seed: number) => {
      const game = new MemoryMatchGame({ clock: new ManualClock(), random: seededRandom(seed) });
      game.deal(decks[2]);
      return game.state.board.map((c) => c.text);
    };
    expect(deal(4)).toEqual(deal(4));
    expect(deal(4)).not.toEqual(deal(5));
  });

  it('plays every card of a small deck', () => {
    const small = { ...decks[1], cards: decks[1].cards.slice(0, 3) };
    expect(pairsInPlay(small)).toBe(3);
    expect(decks.map(pairsInPlay)).toEqual([8, 8, 8]);
    const { game } = play(small);
    expect(game.state).toMatchObject({ pairCount: 3 });
    expect(game.state.board).toHaveLength(6);
  });
});

describe('a game of Memory Match', () => {
  it('scores 255 for eight pairs in eight moves', () => {
    const { game, results, findPair } = play();
    const lines: string[] = [];
    for (let i = 0; i < 8; i++) {
      findPair(i);
      lines.push(game.state.line);
    }
    expect(results).toEqual([{ score: 255, moves: 8, combo: 8 }]);
    expect(game.state).toMatchObject({ finished: true, pairsFound: 8, bestCombo: 8, points: 255 });
    expect(lines).toEqual([
      'Nice pair!',
      'Two in a row — building momentum.',
      'Three straight. Your memory is warmed up.',
      'Halfway there. Keep that focus.',
      'Unstoppable.',
      'Almost done — finish strong!',
      'Almost done — finish strong!',
      'Almost done — finish strong!',
    ]);
    expect(closingLine(results[0])).toBe('8x combo streak! That memory is sharp as a tack.');
  });

  it('turns a missed pair back and breaks the combo', () => {
    const { game, clock, findPair, places } = play();
    findPair(0);
    findPair(1);
    const [a] = places('pair-2');
    const [b] = places('pair-3');
    game.turn(a);
    game.turn(b);
    expect(game.state).toMatchObject({ locked: true, moves: 3, open: [a, b] });
    clock.advance(800);
    expect(game.state).toMatchObject({ locked: false, open: [], combo: 0, bestCombo: 2 });
    expect(game.state.board[a].faceUp).toBe(false);
    expect(game.state.line).toBe("Mental note made. You'll get it next pass.");
    findPair(2);
    expect(game.state).toMatchObject({ points: 10 + 20 + 10, combo: 1 });
  });

  it.each([
    [1, 'Mapping the board. That info helps.'],
    [2, 'Mapping the board. That info helps.'],
    [3, "Mental note made. You'll get it next pass."],
    [4, 'Keep flipping — the patterns will click.'],
  ])('answers a miss at move %i without a pair with its line', (moves, line) => {
    const { game, miss } = play();
    for (let i = 0; i < moves; i++) miss();
    expect(game.state).toMatchObject({ moves, pairsFound: 0, line });
  });

  it('turns a card once when clicked twice, and no third card during the settle', () => {
    const { game, places } = play();
    const [a] = places('pair-0');
    const [b] = places('pair-1');
    const [c] = places('pair-2');
    game.turn(a);
    game.turn(a);
    expect(game.state).toMatchObject({ open: [a], moves: 0, locked: false });
    game.turn(b);
    game.turn(c);
    expect(game.state.open).toEqual([a, b]);
    expect(game.state.board[c].faceUp).toBe(false);
    expect(game.state.moves).toBe(1);
  });

  it('ignores a click on a matched card', () => {
    const { game, findPair, places } = play();
    findPair(0);
    game.turn(places('pair-0')[0]);
    expect(game.state.open).toEqual([]);
  });

  it('drops a pending settle on leaving for the library', () => {
    const { game, clock, places } = play();
    game.turn(places('pair-0')[0]);
    game.turn(places('pair-0')[1]);
    game.backToLibrary();
    clock.advance(800);
    expect(game.state).toMatchObject({ deck: null, board: [], pairsFound: 0, line: '' });
    expect(clock.pending).toBe(0);
  });

  it('deals afresh on "Play again"', () => {
    const { game, results, findPair } = play();
    for (let i = 0; i < 8; i++) findPair(i);
    game.deal(decks[0]);
    expect(game.state).toMatchObject({ finished: false, points: 0, moves: 0, pairsFound: 0 });
    expect(results).toHaveLength(1);
  });
});
