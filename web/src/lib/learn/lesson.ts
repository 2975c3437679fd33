// The lesson view's small rules: the step track, the companion's line and the texts with
// highlighted spans.

import type { LessonView, ModeFeedback } from './records';

export const steps = ['teach', 'listening', 'guided', 'comprehension', 'production', 'recap'] as const;
export type Step = (typeof steps)[number];

export const stepTitles: Record<Step, string> = {
  teach: 'Teach',
  listening: 'Listening',
  guided: 'Guided',
  comprehension: 'Comprehension',
  production: 'Production',
  recap: 'Recap',
};

export function stepOf(view: LessonView | null | undefined): string {
  return view?.step ?? 'teach';
}

// Any step the page does not know shows as the recap, the step that can always be finished.
export function shownStep(view: LessonView | null | undefined): Step {
  const step = stepOf(view);
  return (steps as readonly string[]).includes(step) ? (step as Step) : 'recap';
}

export function thinkingText(step: Step): string {
  if (step === 'teach') return 'Preparing your lesson...';
  if (step === 'recap') return 'Wrapping up...';
  return 'Checking your answer...';
}

export const askingText = 'Asking your tutor…';

// What the lesson waits for, or '' when nothing: the learner's own turn first, then a help
// question, which may take much longer.
export function pendingText(step: Step, busy: boolean, asking: boolean): string {
  if (busy) return thinkingText(step);
  return asking ? askingText : '';
}

export const tutorMissedText = "Your tutor couldn't answer this time, so this is the lesson's own tip. The lesson goes on without it.";

// A live course whose line came from the fallback: the model was asked and did not answer.
export function tutorMissed(feedback: ModeFeedback | null, modeStatus: string): boolean {
  return modeStatus === 'live' && feedback?.source === 'limited';
}

export const answerSteps = {
  'submit-listening': 'listening',
  'submit-guided': 'guided',
  'submit-comprehension': 'comprehension',
  'submit-production': 'production',
} as const;
export type SubmitAction = keyof typeof answerSteps;

export function isSubmit(action: string): action is SubmitAction {
  return action in answerSteps;
}

export function companionNameOf(name: string): string {
  return name || 'Companion';
}

// Tutor lines arrive as "Name: ..." and the hand-off opener speaks of the companion in the third
// person ("Name ... should we ..."); the bubble is the companion talking, so neither reads right.
export function filterCompanionText(text: string, name: string): string {
  const who = companionNameOf(name);
  if (text.startsWith(who + ': ')) return text.slice(who.length + 2);
  if (text.startsWith(who) && text.includes(' should ')) return '';
  return text;
}

export function companionText(feedback: ModeFeedback | null, view: LessonView | null, name: string): string {
  const first = [feedback?.text, view?.lastFeedback, view?.statusCopy].find(
    (t): t is string => typeof t === 'string' && t !== '',
  );
  return first === undefined ? '' : filterCompanionText(first, name);
}

export interface TextPart {
  text: string;
  highlighted: boolean;
}

export function highlightParts(text: string | null | undefined): TextPart[] {
  const parts: TextPart[] = [];
  const source = text ?? '';
  const span = /`([^`]*)`/g;
  let last = 0;
  for (const match of source.matchAll(span)) {
    const at = match.index ?? 0;
    if (at > last) parts.push({ text: source.slice(last, at), highlighted: false });
    parts.push({ text: match[1], highlighted: true });
    last = at + match[0].length;
  }
  if (last < source.length) parts.push({ text: source.slice(last), highlighted: false });
  return parts;
}

export function spokenPrompt(prompt: string): string {
  return prompt.replace(/_+/g, '...');
}

export function celebrationLine(view: LessonView | null): string {
  return `${view?.correctCount ?? 0} correct · ${view?.mistakeCount ?? 0} to review`;
}

// Enter sends from the one-line fields; in the text area Shift+Enter keeps its new line.
export function sendsOnEnter(e: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'isComposing'>, multiline: boolean): boolean {
  if (e.key !== 'Enter' || e.isComposing) return false;
  return !(multiline && e.shiftKey);
}
