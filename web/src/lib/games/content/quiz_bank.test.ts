import { describe, expect, it } from 'vitest';

import { questionBank } from './quiz_bank';
import { quizAnswers } from './quiz_answers';
import { givenDetails, questionPrompts } from './quiz_prompts';

const ids = Array.from({ length: 100 }, (_v, i) => `q${String(i + 1).padStart(3, '0')}`);

describe('quiz bank', () => {
  it('holds q001 to q100 in order', () => {
    expect(questionBank.map((q) => q.id)).toEqual(ids);
  });

  it('has the stated number of questions per category, in stored order', () => {
    const counts: [string, number][] = [];
    for (const q of questionBank) {
      const last = counts.at(-1);
      if (last?.[0] === q.category) last[1] += 1;
      else counts.push([q.category, 1]);
    }
    expect(counts).toEqual([
      ['science', 15],
      ['geography', 14],
      ['history', 14],
      ['general-knowledge', 15],
      ['word-play', 14],
      ['logic', 14],
      ['pop-culture', 14],
    ]);
  });

  it('keeps every prompt exactly as generated', () => {
    expect(questionBank.map((q) => [q.id, q.category, q.prompt])).toEqual(
      questionPrompts.map((q) => [q.id, q.category, q.prompt]),
    );
  });

  it.each([
    ['q001', 'What planet is known as the Red Planet?'],
    ['q061', 'Which word means both "to fasten" and "a baby sheep"?'],
    ['q071', 'What word can follow "fire," "base," and "soft"?'],
    ['q079', 'What is half of 2 + 2?'],
    [
      'q081',
      'A bat and ball cost $1.10 total. The bat costs $1 more than the ball. How much is the ball?',
    ],
    ['q100', 'What is the name of the robot in "The Iron Giant"?'],
  ])('%s reads %s', (id, prompt) => {
    expect(questionBank.find((q) => q.id === id)?.prompt).toBe(prompt);
  });

  it.each(ids)('%s has four distinct options, the answer among them, and an explanation', (id) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect(q.options).toHaveLength(4);
    expect(new Set(q.options.map((o) => o.trim().toLowerCase())).size).toBe(4);
    expect(q.options.every((o) => o.trim() !== '')).toBe(true);
    expect(q.options).toContain(q.answer);
    expect(q.explanation.trim()).not.toBe('');
  });

  it('writes out each question once: four from the generated text, the other 96 by hand', () => {
    expect(Object.keys(givenDetails)).toEqual(['q001', 'q006', 'q069', 'q072']);
    const handWritten = Object.keys(quizAnswers).sort();
    expect(handWritten).toEqual(ids.filter((id) => !(id in givenDetails)));
  });

  it.each([
    ['q001', ['Venus', 'Mars', 'Jupiter', 'Saturn'], 'Mars'],
    ['q006', ['300,000 km/s', '150,000 km/s', '500,000 km/s', '1,000,000 km/s'], '300,000 km/s'],
    [
      'q069',
      ['Sesquipedalophobia', 'Hippopotomonstrosesquippedaliophobia', 'Logophobia', 'Verbophobia'],
      'Hippopotomonstrosesquippedaliophobia',
    ],
    ['q072', ['"Go."', '"I am."', '"Do."', '"Be."'], '"Go."'],
  ])('%s keeps its generated options and answer', (id, options, answer) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect([q.options, q.answer]).toEqual([options, answer]);
  });

  it('keeps the generated explanations', () => {
    expect(givenDetails.q072.explanation).toBe(
      '"Go" is a complete imperative sentence with an implied subject (you).',
    );
    expect(givenDetails.q006.explanation).toBe(
      'Light travels at roughly 299,792 km per second in a vacuum.',
    );
  });

  it.each([
    // No word means both; only the sheep half has an answer.
    ['q061', 'Lamb', /baby sheep/],
    // Usual precedence: half of 2, then add 2.
    ['q079', '3', /order of operations/],
    // Questions on a changing fact or a criterion name the criterion they follow.
    ['q013', 'Saturn', /confirmed/],
    ['q017', 'India', /United Nations/],
    ['q045', 'English', /native/],
    ['q098', 'Minecraft', /copies/],
  ])('%s answers %s and says how it reads the prompt', (id, answer, reading) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect(q.answer).toBe(answer);
    expect(q.explanation).toMatch(reading);
  });
});
