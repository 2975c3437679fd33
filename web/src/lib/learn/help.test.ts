// Help questions to the tutor, which may answer long after the lesson moved on.
import { describe, expect, it } from 'vitest';

import { settle } from '../../../tests/fake_bridge';
import { dashboard, fake, inLesson, learnFixture, lessonAt, open, page, respond, session } from '../../../tests/learn_fixture';

learnFixture();

describe('help questions', () => {
  it('a help question waiting for the tutor holds back no answer, continue or leave', async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((resolve) => (release = resolve));
      return respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') });
    });
    page.help.question = 'why soy?';
    const helped = page.help.ask();
    await settle();
    expect(page.current).toMatchObject({ asking: true, busy: false });
    // A second question waits for the first.
    await page.help.ask();
    page.lesson.setField('guidedAnswer', 'soy');
    await page.lesson.submitAnswer('submit-guided');
    expect(page.current).toMatchObject({ answerResult: 'correct', asking: true, busy: false });
    expect(page.current.lessonView?.step).toBe('comprehension');
    release(respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1'), assistantFeedback: { text: 'Soy is for who you are.', source: 'live', latencyMs: 900 } }));
    await helped;
    // The reply is shown when it comes; the newer result is not wiped by it.
    expect(page.current).toMatchObject({ asking: false, helpAnswered: true, question: '', answerResult: 'correct' });
    expect(page.current.feedback?.text).toBe('Soy is for who you are.');
    expect(fake.callsOf('submit_learning_turn').map((c) => (c as { request: { action: string } }).request.action)).toEqual(['ask-help', 'submit-guided']);
  });

  it("a late reply takes the place of a wrong answer's line, which pointed at the correction", async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((resolve) => (release = resolve));
      return respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') });
    });
    page.help.question = 'why soy?';
    const helped = page.help.ask();
    await settle();
    page.lesson.setField('guidedAnswer', 'estoy');
    await page.lesson.submitAnswer('submit-guided');
    expect(page.current.answerResult).toBe('wrong');
    release(respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1'), assistantFeedback: { text: 'Soy is for who you are.', source: 'live', latencyMs: 900 } }));
    await helped;
    expect(page.current).toMatchObject({ answerResult: null, helpAnswered: true, guidedAnswer: 'estoy' });
  });

  it('a tutor reply that comes after leaving the lesson is dropped', async () => {
    await open();
    await inLesson('guided');
    let refuse: (reason: string) => void = () => {};
    fake.handlers.set('submit_learning_turn', (args) => {
      const { action } = (args as { request: { action: string } }).request;
      if (action === 'ask-help') return new Promise((_resolve, reject) => (refuse = reject));
      return respond(dashboard());
    });
    page.help.question = 'why soy?';
    const helped = page.help.ask();
    await settle();
    await page.lesson.leave();
    expect(page.current.lessonView).toBeNull();
    refuse('This lesson session has already ended.');
    await helped;
    expect(page.current).toMatchObject({ lessonView: null, error: '', asking: false });
    expect(page.current.dashboard).not.toBeNull();
  });
});
