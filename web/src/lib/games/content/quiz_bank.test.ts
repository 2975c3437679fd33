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

  it('keeps every generated prompt but the mended ones', () => {
    const mended = ['q017', 'q027', 'q045', 'q053', 'q060', 'q061', 'q070', 'q100'];
    expect(questionBank.map((q) => [q.id, q.category])).toEqual(questionPrompts.map((q) => [q.id, q.category]));
    expect(questionBank.filter((q, i) => q.prompt !== questionPrompts[i].prompt).map((q) => q.id)).toEqual(mended);
  });

  it.each([
    ['q001', 'What planet is known as the Red Planet?'],
    ['q061', 'Which word means both "to fasten" and "a flash of lightning"?'],
    ['q071', 'What word can follow "fire," "base," and "soft"?'],
    ['q079', 'What is half of 2 + 2?'],
    [
      'q081',
      'A bat and ball cost $1.10 total. The bat costs $1 more than the ball. How much is the ball?',
    ],
    ['q100', 'In "The Iron Giant", what is the name of the boy who befriends the robot?'],
    ['q027', 'Counting its overseas territories, which country uses the most time zones?'],
    ['q045', 'Counting native and second-language speakers together, which language is the most widely spoken?'],
    ['q060', 'Which of these words can be typed using only the top row of a QWERTY keyboard?'],
    ['q017', 'By UN estimates, which country has the most people?'],
    ['q053', 'By the count taught in most English-speaking countries, how many continents are there?'],
    ['q070', 'Which of these words ends in "-mt"?'],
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

  it('writes out each question once: q001 and q006 from the generated text, the other 98 by hand', () => {
    expect(Object.keys(givenDetails)).toEqual(['q001', 'q006', 'q069', 'q072']);
    const handWritten = Object.keys(quizAnswers).sort();
    expect(handWritten).toEqual(ids.filter((id) => id !== 'q001' && id !== 'q006'));
  });

  // A player who always picks one place must not gain: each place holds about a quarter of the
  // answers, over the bank and within each category.
  it('spreads the answer over the four places', () => {
    const spread = (questions: readonly (typeof questionBank)[number][]) => {
      const count = [0, 0, 0, 0];
      for (const q of questions) count[q.options.indexOf(q.answer)] += 1;
      return count;
    };
    for (const n of spread(questionBank)) expect(n).toBeGreaterThanOrEqual(22), expect(n).toBeLessThanOrEqual(28);
    for (const category of new Set(questionBank.map((q) => q.category))) {
      const questions = questionBank.filter((q) => q.category === category);
      const quarter = questions.length / 4;
      for (const n of spread(questions)) {
        expect(n, category).toBeGreaterThanOrEqual(Math.floor(quarter) - 1);
        expect(n, category).toBeLessThanOrEqual(Math.ceil(quarter) + 1);
      }
    }
  });

  it.each([
    ['q001', ['Venus', 'Mars', 'Jupiter', 'Saturn'], 'Mars'],
    ['q006', ['300,000 km/s', '150,000 km/s', '500,000 km/s', '1,000,000 km/s'], '300,000 km/s'],
  ])('%s keeps its generated options and answer', (id, options, answer) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect([q.options, q.answer]).toEqual([options, answer]);
  });

  // Sesquipedalophobia is a real word for the same fear; "Do." and "Be." are as short as "Go.".
  it.each([
    ['q069', 'Sesquipedalophobia', 'Hippopotomonstrosesquippedaliophobia'],
    ['q072', '"Do."', '"Go."'],
    ['q072', '"Be."', '"Go."'],
    // Half of the sum 2 + 2 is 2: a reading that must not find its answer offered.
    ['q079', '2', '3'],
  ])('%s no longer offers %s beside its answer %s', (id, second, answer) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect(q.answer).toBe(answer);
    expect(q.options).not.toContain(second);
  });

  // Two questions must not teach two counts of the continents.
  it('q057 leaves the continents to q053', () => {
    const rings = questionBank.find((q) => q.id === 'q057')!;
    expect(rings.answer).toBe('5');
    expect(`${rings.prompt} ${rings.explanation}`).not.toMatch(/continent/i);
    expect(questionBank.find((q) => q.id === 'q053')!.answer).toBe('7');
  });

  it('q072 offers one one-word sentence only', () => {
    const q = questionBank.find((question) => question.id === 'q072')!;
    expect(q.options.filter((o) => !o.includes(' '))).toEqual([q.answer]);
  });

  it('keeps the generated explanations', () => {
    expect(givenDetails.q006.explanation).toBe(
      'Light travels at roughly 299,792 km per second in a vacuum.',
    );
  });

  it.each([
    ['q061', 'Bolt', /lightning/],
    ['q060', 'Typewriter', /top row/],
    ['q100', 'Hogarth', /Hogarth/],
    // Usual precedence: half of 2, then add 2.
    ['q079', '3', /order of operations/],
    // Questions on a changing fact or a criterion name the criterion they follow.
    ['q013', 'Saturn', /confirmed/],
    ['q017', 'India', /United Nations/],
    ['q045', 'English', /native/],
    ['q027', 'France', /overseas/],
    ['q098', 'Minecraft', /copies/],
  ])('%s answers %s and says how it reads the prompt', (id, answer, reading) => {
    const q = questionBank.find((question) => question.id === id)!;
    expect(q.answer).toBe(answer);
    expect(q.explanation).toMatch(reading);
  });
});
