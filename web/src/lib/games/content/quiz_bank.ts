// The quiz bank: generated prompts joined with their options, answers and explanations. A
// hand-written entry wins over a generated one: it mends a question with two right answers.
import { quizAnswers } from './quiz_answers';
import { givenDetails, questionPrompts } from './quiz_prompts';
import type { Question } from './types';

export const questionBank: readonly Question[] = questionPrompts.flatMap((prompt) => {
  const details = quizAnswers[prompt.id] ?? givenDetails[prompt.id];
  return details ? [{ ...prompt, ...details }] : [];
});
