import { describe, expect, it } from 'vitest';

import { askingText, celebrationLine, companionText, filterCompanionText, highlightParts, pendingText, sendsOnEnter, shownStep, spokenPrompt, tutorMissed } from './lesson';
import type { LessonView } from './records';

describe('companion text', () => {
  const cases: { name: string; text: string; companion: string; shown: string }[] = [
    { name: 'a line that begins with the name and a colon loses the prefix', text: 'Zudiz: we are keeping this lesson tight.', companion: 'Zudiz', shown: 'we are keeping this lesson tight.' },
    {
      name: 'a third-person line with " should " is not shown',
      text: 'Zudiz is still with you from that Spanish lesson. Want one more relaxed turn in Spanish, or should we switch back to regular chat?',
      companion: 'Zudiz',
      shown: '',
    },
    { name: 'another text is shown unchanged', text: 'Good ear! You understood the sentence correctly.', companion: 'Zudiz', shown: 'Good ear! You understood the sentence correctly.' },
    { name: 'the name alone is not a prefix without the colon and blank', text: 'Zudiz:no blank', companion: 'Zudiz', shown: 'Zudiz:no blank' },
    { name: "another name's prefix stays", text: 'Ada: hello', companion: 'Zudiz', shown: 'Ada: hello' },
    { name: 'an empty companion name stands for "Companion"', text: 'Companion: hola', companion: '', shown: 'hola' },
  ];
  for (const c of cases) {
    it(c.name, () => expect(filterCompanionText(c.text, c.companion)).toBe(c.shown));
  }

  it('takes the first non-empty of feedback, last feedback and status line, then filters it', () => {
    const view: LessonView = { kind: 'learning-session', lastFeedback: 'last', statusCopy: 'status' };
    const feedback = (text: string) => ({ text, source: 'limited', latencyMs: null });
    expect(companionText(feedback('Zudiz: fresh'), view, 'Zudiz')).toBe('fresh');
    expect(companionText(feedback(''), view, 'Zudiz')).toBe('last');
    expect(companionText(null, { ...view, lastFeedback: null }, 'Zudiz')).toBe('status');
    // A hidden feedback line does not fall back to the older ones.
    expect(companionText(feedback('Zudiz should rest'), view, 'Zudiz')).toBe('');
  });
});

describe('lesson texts', () => {
  it('splits highlighted spans out of their backquotes', () => {
    expect(highlightParts("Use `soy` here, not `estoy`.")).toEqual([
      { text: 'Use ', highlighted: false },
      { text: 'soy', highlighted: true },
      { text: ' here, not ', highlighted: false },
      { text: 'estoy', highlighted: true },
      { text: '.', highlighted: false },
    ]);
    expect(highlightParts('an odd ` stays')).toEqual([{ text: 'an odd ` stays', highlighted: false }]);
    expect(highlightParts(null)).toEqual([]);
  });

  it('speaks a run of underscores as a pause', () => {
    expect(spokenPrompt('Yo ___ Ana y tú _ Leo.')).toBe('Yo ... Ana y tú ... Leo.');
  });

  it('shows an unknown step as the recap and an absent one as the teach step', () => {
    expect(shownStep({ kind: 'learning-session' })).toBe('teach');
    expect(shownStep({ kind: 'learning-session', step: 'guided' })).toBe('guided');
    expect(shownStep({ kind: 'learning-session', step: 'Teach' })).toBe('recap');
  });

  it('counts missing as 0 in the celebration', () => {
    expect(celebrationLine({ kind: 'learning-session', correctCount: 4, mistakeCount: 1 })).toBe('4 correct · 1 to review');
    expect(celebrationLine(null)).toBe('0 correct · 0 to review');
  });

  it('Enter sends, Shift+Enter keeps a new line in the text area only', () => {
    const key = (k: string, shiftKey = false) => ({ key: k, shiftKey, isComposing: false });
    expect(sendsOnEnter(key('Enter'), false)).toBe(true);
    expect(sendsOnEnter(key('Enter', true), false)).toBe(true);
    expect(sendsOnEnter(key('Enter'), true)).toBe(true);
    expect(sendsOnEnter(key('Enter', true), true)).toBe(false);
    expect(sendsOnEnter(key('a'), false)).toBe(false);
  });
});

describe('what the lesson waits for', () => {
  it.each([
    ['guided', true, false, 'Checking your answer...'],
    ['guided', true, true, 'Checking your answer...'],
    ['guided', false, true, askingText],
    ['teach', false, true, askingText],
    ['recap', false, true, askingText],
    ['guided', false, false, ''],
  ] as const)('%s, busy %s, asking %s: "%s"', (step, busy, asking, text) => {
    expect(pendingText(step, busy, asking)).toBe(text);
  });

  it.each([
    ['limited', 'live', true],
    ['live', 'live', false],
    ['limited', 'limited', false],
    [null, 'live', false],
  ] as const)('a %s line under a %s course says the tutor did not answer: %s', (source, modeStatus, missed) => {
    const feedback = source ? { text: 'That is a great question!', source, latencyMs: null } : null;
    expect(tutorMissed(feedback, modeStatus)).toBe(missed);
  });
});
