// The quiz bank: generated prompts joined with their options, answers and explanations.
import { quizAnswers } from './quiz_answers';
import { givenDetails, questionPrompts } from './quiz_prompts';
import type { Question } from './types';

export const questionBank: readonly Question[] = questionPrompts.flatMap((prompt) => {
  const details = givenDetails[prompt.id] ?? quizAnswers[prompt.id];
  return details ? [{ ...prompt, ...details }] : [];
});
