import { describe, expect, it } from 'vitest';

import { completeGame, type GameCompletion } from './completion';

const source = {
  newId: () => '2f1b6c1e-9f0a-4d8e-8a52-0c7e2a9b4d31',
  now: () => new Date(Date.UTC(2025, 0, 31, 18, 4, 5, 123)),
};

describe('completing a game', () => {
  it.each<[GameCompletion, string, string, string]>([
    [
      { gameId: 'word-duel', result: { won: true, guesses: 3, word: 'bloom' } },
      'Razo Zize',
      'Nice work! 3 guesses is solid.',
      'Won in 3 guesses — BLOOM',
    ],
    [
      { gameId: 'brain-sprint', result: { score: 53, correct: 5, total: 6, streak: 5 } },
      'Zuzar Odadov',
      '5 out of 6 right — solid knowledge base!',
      '5/6 correct, 53 pts',
    ],
    [
      { gameId: 'story-forge', result: { endingTitle: 'Lights Out', steps: 4 } },
      'Vazaz Uzaze',
      '"Lights Out" in 4 steps. Every choice shaped your path!',
      'Reached "Lights Out" in 4 steps',
    ],
    [
      { gameId: 'memory-match', result: { score: 255, moves: 8, combo: 8 } },
      'Memory Match',
      '8x combo streak! That memory is sharp as a tack.',
      '255 pts in 8 moves',
    ],
  ])('%o', (completion, title, closingLine, summary) => {
    expect(completeGame(completion, source)).toEqual({
      closingLine,
      session: {
        id: '2f1b6c1e-9f0a-4d8e-8a52-0c7e2a9b4d31',
        gameId: completion.gameId,
        title,
        summary,
        opener: closingLine,
        completedAt: '2025-01-31T18:04:05.123Z',
        memory: { summary: closingLine },
      },
    });
  });
});
