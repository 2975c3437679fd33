import { describe, expect, it } from 'vitest';

import { questionBank } from '../content/quiz_bank';
import type { Question } from '../content/types';
import { ManualClock } from '../../manual_clock';
import { seededRandom } from '../random';
import {
  categoryChip,
  clockTone,
  BrainSprintGame,
  answerLine,
  answerPoints,
  closingLine,
  sessionSummary,
  type BrainSprintResult,
} from './logic';

const bank: Question[] = Array.from({ length: 25 }, (_, i) => ({
  id: `q${i}`,
  category: 'logic',
  prompt: `Question ${i}?`,
  options: [`wrong ${i}a`, `right ${i}`, `wrong ${i}b`, `wrong ${i}c`],
  answer: `right ${i}`,
  explanation: `Because ${i}.`,
}));

function sprint(questions: readonly Question[] = bank) {
  const clock = new ManualClock();
  const results: BrainSprintResult[] = [];
  const game = new BrainSprintGame({
    questions,
    clock,
    random: seededRandom(11),
    onComplete: (result) => results.push(result),
  });
  const right = () => game.answer(game.question!.answer);
  const wrong = () => game.answer(game.question!.options.find((o) => o !== game.question!.answer)!);
  return { game, clock, results, right, wrong };
}

describe('scoring an answer', () => {
  it.each([
    ['the first right answer with 58 seconds left', 1, 58, 15],
    ['the fifth in a row with 31 seconds left', 5, 31, 53],
    ['the sixth in a row stops at five times', 6, 31, 53],
    ['the tenth in a row with a full clock', 10, 60, 56],
    ['a right answer in the last seconds', 2, 9, 20],
  ])('%s', (_name, streak, secondsLeft, points) => {
    expect(answerPoints(streak, secondsLeft)).toBe(points);
  });

  it('scores 15 for a first right answer two ticks in', () => {
    const { game, clock, right } = sprint();
    clock.advance(2000);
    right();
    expect(game.state).toMatchObject({ points: 15, correct: 1, streak: 1, bestStreak: 1 });
  });

  it('grows the multiplier with the streak up to five and resets it on a miss', () => {
    const { game, clock, right, wrong } = sprint();
    const gains: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = game.state.points;
      right();
      gains.push(game.state.points - before);
      clock.advance(1600);
    }
    // Ticks during the pauses: 60, 59, 57, 56, 54, 52 seconds left at the answers.
    expect(gains).toEqual([16, 25, 35, 45, 55, 55]);
    wrong();
    expect(game.state).toMatchObject({ streak: 0, bestStreak: 6, correct: 6 });
  });
});

describe('companion line after an answer', () => {
  it.each([
    ['a third right in a row', true, 3, 40, 2, "Three in a row — you're heating up."],
    ['a fifth right in a row', true, 5, 40, 4, 'Five streak! That multiplier is maxed.'],
    ['a seventh right in a row', true, 7, 5, 6, 'Unstoppable.'],
    ['a sixth right in a row late', true, 6, 10, 5, 'Quick hands under pressure.'],
    ['a fifth right in a row late', true, 5, 3, 4, 'Five streak! That multiplier is maxed.'],
    ['a right answer with time to spare', true, 1, 11, 0, null],
    ['a first miss of the sprint', false, 0, 50, 0, "Shake it off — next one's yours."],
    ['a miss after a right answer', false, 0, 50, 1, 'Streak reset. Build it back.'],
  ])('%s', (_name, right, streak, secondsLeft, rightBefore, line) => {
    expect(answerLine(right, streak, secondsLeft, rightBefore)).toBe(line);
  });

  it('tells a first miss from a later one in play', () => {
    const { game, clock, right, wrong } = sprint();
    wrong();
    expect(game.state.line).toBe("Shake it off — next one's yours.");
    clock.advance(2400);
    right();
    // The miss's line would contradict the right answer.
    expect(game.state.line).toBe('');
    clock.advance(1600);
    wrong();
    expect(game.state.line).toBe('Streak reset. Build it back.');
    clock.advance(2400);
    right();
    expect(game.state.line).toBe('');
  });

  it('keeps a line that is not about a miss after a right answer without one', () => {
    const { game, clock, right } = sprint();
    game.fiftyFifty();
    expect(game.state.line).toBe('Two gone — better odds now.');
    right();
    expect(game.state.line).toBe('Two gone — better odds now.');
    clock.advance(1600);
  });
});

describe('the sprint clock', () => {
  it('ends an unanswered sprint after sixty ticks with nothing counted', () => {
    const { game, clock, results } = sprint();
    clock.advance(59_000);
    expect(game.state).toMatchObject({ secondsLeft: 1, running: true });
    expect(results).toEqual([]);
    clock.advance(1000);
    expect(results).toEqual([{ score: 0, correct: 0, total: 0, streak: 0 }]);
    expect(game.state).toMatchObject({ finished: true, running: false, line: '' });
    expect(closingLine(results[0])).toBe("0/0 — every miss is a lesson. Let's go again!");
    expect(clock.pending).toBe(0);
    clock.advance(10_000);
    expect(results).toHaveLength(1);
  });

  it('keeps the opening line at ten seconds, since it speaks of seconds', () => {
    const { game, clock } = sprint();
    clock.advance(50_000);
    expect(game.state.line).toBe('60 seconds. Trust your gut on the ones you know.');
  });

  it('calls out ten seconds once another line has replaced the opening one', () => {
    const { game, clock, wrong } = sprint();
    wrong();
    clock.advance(49_000);
    expect(game.state.line).toBe("Shake it off — next one's yours.");
    clock.advance(1000);
    expect(game.state).toMatchObject({ secondsLeft: 10, line: 'Ten seconds — go fast.' });
  });

  it('counts an answer whose pause the clock cuts short', () => {
    const { game, clock, results, right } = sprint();
    clock.advance(59_000);
    right();
    clock.advance(1000);
    expect(results).toEqual([{ score: 10, correct: 1, total: 1, streak: 1 }]);
    expect(game.state.index).toBe(0);
  });

  it('ends after the pause of the twentieth answer with a total of 20', () => {
    const { game, clock, results, right, wrong } = sprint();
    for (let i = 0; i < 20; i++) {
      if (i % 2 === 0) {
        right();
        clock.advance(i === 19 ? 1599 : 1600);
      } else {
        wrong();
        clock.advance(i === 19 ? 2399 : 2400);
      }
    }
    expect(results).toEqual([]);
    clock.advance(1);
    expect(results).toHaveLength(1);
    expect(results[0]).toMatchObject({ correct: 10, total: 20, streak: 1 });
    expect(game.state.finished).toBe(true);
  });
});

describe('answering', () => {
  it('refuses a second answer during the pause and answers after the finish', () => {
    const { game, clock, right, wrong } = sprint();
    wrong();
    right();
    expect(game.state).toMatchObject({ correct: 0, answered: true, showExplanation: true });
    clock.advance(2400);
    expect(game.state).toMatchObject({ index: 1, answered: false, chosen: null });
    clock.advance(60_000);
    right();
    expect(game.state.correct).toBe(0);
  });

  it('flashes the card for half a second', () => {
    const { game, clock, right } = sprint();
    right();
    expect(game.state.flash).toBe('right');
    clock.advance(500);
    expect(game.state.flash).toBeNull();
  });
});

describe('lifelines', () => {
  it('50/50 hides two wrong options for the current question only', () => {
    const { game, clock, right } = sprint();
    const question = game.question!;
    game.fiftyFifty();
    const { removed } = game.state;
    expect(removed).toHaveLength(2);
    expect(new Set(removed).size).toBe(2);
    expect(removed).not.toContain(question.answer);
    for (const option of removed) expect(question.options).toContain(option);
    expect(game.state).toMatchObject({ fiftyFiftyUsed: true, line: 'Two gone — better odds now.' });
    right();
    clock.advance(1600);
    expect(game.state.removed).toEqual([]);
    game.fiftyFifty();
    expect(game.state.removed).toEqual([]);
  });

  it('Skip moves on at once, scores nothing, keeps the streak and counts in the total', () => {
    const { game, clock, results, right } = sprint();
    right();
    clock.advance(1600);
    game.skip();
    expect(game.state).toMatchObject({
      index: 2,
      skipUsed: true,
      streak: 1,
      points: 16,
      line: 'Skipped. Save time for the ones you know.',
    });
    game.skip();
    expect(game.state.index).toBe(2);
    clock.advance(60_000);
    expect(results[0]).toMatchObject({ correct: 1, total: 2 });
  });

  it.each([
    ['while an answer is shown', (g: BrainSprintGame) => g.answer(g.question!.answer)],
    ['once the sprint is over', (_g: BrainSprintGame, clock: ManualClock) => clock.advance(60_000)],
  ])('are refused %s', (_name, before) => {
    const { game, clock } = sprint();
    before(game, clock);
    game.fiftyFifty();
    game.skip();
    expect(game.state).toMatchObject({ fiftyFiftyUsed: false, skipUsed: false, index: 0 });
    expect(game.state.removed).toEqual([]);
  });
});

describe('starting a sprint', () => {
  it('draws twenty different questions of the bank, repeatably for one seed', () => {
    const order = (seed: number) =>
      new BrainSprintGame({
        questions: questionBank,
        clock: new ManualClock(),
        random: seededRandom(seed),
      }).state.questions.map((q) => q.id);
    const first = order(21);
    expect(first).toHaveLength(20);
    expect(new Set(first).size).toBe(20);
    expect(order(21)).toEqual(first);
    expect(order(22)).not.toEqual(first);
  });

  it('starts again from zero on "Sprint again", dropping the old clock and pause', () => {
    const { game, clock, results, right } = sprint();
    clock.advance(5000);
    right();
    game.start();
    expect(game.state).toMatchObject({ points: 0, correct: 0, index: 0, secondsLeft: 60 });
    clock.advance(1000);
    expect(game.state).toMatchObject({ secondsLeft: 59, index: 0 });
    expect(results).toEqual([]);
  });

  it('stops every timer when closed', () => {
    const { game, clock, right } = sprint();
    right();
    game.dispose();
    expect(clock.pending).toBe(0);
  });
});

describe('closing line and session summary', () => {
  it.each([
    [
      { score: 420, correct: 18, total: 20, streak: 9 },
      "90% accuracy with a 9x streak? You're on fire!",
    ],
    [
      { score: 300, correct: 179, total: 200, streak: 4 },
      "90% accuracy with a 4x streak? You're on fire!",
    ],
    [
      { score: 200, correct: 17, total: 19, streak: 4 },
      '17 out of 19 right — solid knowledge base!',
    ],
    [
      { score: 200, correct: 139, total: 200, streak: 4 },
      '139 out of 200 right — solid knowledge base!',
    ],
    [
      { score: 100, correct: 99, total: 200, streak: 2 },
      "99/200 — keep at it, you're learning fast.",
    ],
    [{ score: 60, correct: 1, total: 2, streak: 1 }, "1/2 — keep at it, you're learning fast."],
    [
      { score: 60, correct: 3, total: 7, streak: 1 },
      "3/7 — every miss is a lesson. Let's go again!",
    ],
  ])('%o', (result, line) => {
    expect(closingLine(result)).toBe(line);
  });

  it('sums up the sprint', () => {
    expect(sessionSummary({ score: 53, correct: 5, total: 6, streak: 5 })).toBe(
      '5/6 correct, 53 pts',
    );
  });
});

describe('sprint display', () => {
  it.each([
    ['science', 'SCIENCE'],
    ['general-knowledge', 'GENERAL KNOWLEDGE'],
    ['word-play', 'WORD PLAY'],
    ['a-b-c', 'A B-C'],
  ])('shows the category %s as %s', (category, chip) => {
    expect(categoryChip(category)).toBe(chip);
  });

  it.each([
    [60, 'success'],
    [21, 'success'],
    [20, 'warning'],
    [11, 'warning'],
    [10, 'error'],
    [0, 'error'],
  ] as const)('colours the clock bar at %i seconds left as %s', (seconds, tone) => {
    expect(clockTone(seconds)).toBe(tone);
  });
});
