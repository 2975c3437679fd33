// A lesson's turns: answers graded and shown, one request at a time, finishing and leaving.
import { describe, expect, it, vi } from 'vitest';

import { Rejection } from '../../../tests/fake_bridge';
import { commandNames, dashboard, fake, inLesson, learnFixture, lessonAt, open, page, respond, session } from '../../../tests/learn_fixture';
import { correctShownMs, flashMs, shakeMs } from './lesson_turns.svelte';

learnFixture();

describe('lesson actions', () => {
  it('a right answer shows "correct" and flashes; the line clears after two seconds', async () => {
    await open();
    await inLesson('listening');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    page.lesson.setField('listeningAnswer', ' Ana ');
    await page.lesson.submitAnswer('submit-listening');
    expect(fake.callsOf('submit_learning_turn')).toEqual([
      { request: { sessionId: 'session-1', action: 'submit-listening', payload: { answer: ' Ana ' } } },
    ]);
    expect(page.current).toMatchObject({ answerResult: 'correct', flash: true, listeningAnswer: '' });
    await vi.advanceTimersByTimeAsync(flashMs);
    expect(page.current.flash).toBe(false);
    await vi.advanceTimersByTimeAsync(correctShownMs - flashMs - 1);
    expect(page.current.answerResult).toBe('correct');
    await vi.advanceTimersByTimeAsync(1);
    expect(page.current.answerResult).toBeNull();
  });

  it('a wrong answer shakes and keeps its line until the next action', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.lesson.setField('guidedAnswer', 'estoy');
    await page.lesson.submitAnswer('submit-guided');
    // The wrong answer stays in its field to be mended.
    expect(page.current).toMatchObject({ answerResult: 'wrong', shake: true, guidedAnswer: 'estoy' });
    await vi.advanceTimersByTimeAsync(shakeMs);
    expect(page.current.shake).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.current.answerResult).toBe('wrong');
    page.help.question = 'why?';
    await page.help.ask();
    expect(fake.callsOf('submit_learning_turn').at(-1)).toEqual({ request: { sessionId: 'session-1', action: 'ask-help', payload: { question: 'why?' } } });
    expect(page.current).toMatchObject({ question: '', answerResult: null });
  });

  it('a wrong answer sent again unchanged is not counted again; a mended one is sent', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 0, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.lesson.setField('guidedAnswer', 'estoy');
    await page.lesson.submitAnswer('submit-guided');
    await page.lesson.submitAnswer('submit-guided');
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(1);
    page.lesson.setField('guidedAnswer', 'soy');
    await page.lesson.submitAnswer('submit-guided');
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(2);
  });

  it.each([
    ['continue', () => page.lesson.send('continue', {})],
    ['ask-help', () => ((page.help.question = 'why?'), page.help.ask())],
  ])('"%s" after a wrong answer clears its line', async (_name, act) => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided'), { session: session('es-a1-1') }));
    page.lesson.setField('guidedAnswer', 'estoy');
    await page.lesson.submitAnswer('submit-guided');
    expect(page.current.answerResult).toBe('wrong');
    await act();
    expect(page.current.answerResult).toBeNull();
  });

  it('while a reply is pending no second request goes out, from any path', async () => {
    await open();
    await inLesson('guided');
    let release: (value: unknown) => void = () => {};
    fake.handlers.set('submit_learning_turn', () => new Promise((resolve) => (release = resolve)));
    page.lesson.setField('guidedAnswer', 'soy');
    const first = page.lesson.submitAnswer('submit-guided');
    page.lesson.setField('guidedAnswer', 'soy');
    page.help.question = 'why?';
    page.lesson.setField('productionAnswer', 'Soy Ana.');
    await Promise.all([
      page.lesson.submitAnswer('submit-guided'),
      page.lesson.submitAnswer('submit-production'),
      page.help.ask(),
      page.lesson.send('continue', {}),
      page.lesson.finish(),
      page.lesson.leave(),
      page.lesson.start('es-a1-2'),
    ]);
    expect(commandNames()).toEqual(['submit_learning_turn']);
    release(respond(lessonAt('comprehension', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    await first;
    expect(page.current).toMatchObject({ busy: false, answerResult: 'correct' });
    expect(page.current.lessonView?.correctCount).toBe(1);
    // Once the reply is in, the next answer goes out as usual.
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('comprehension'), { session: session('es-a1-1') }));
    page.lesson.setField('comprehensionChoice', 'Ana');
    await page.lesson.submitAnswer('submit-comprehension');
    expect(commandNames()).toEqual(['submit_learning_turn', 'submit_learning_turn']);
  });

  it('a blank answer or a blank question is not sent', async () => {
    await open();
    await inLesson('production');
    for (const field of ['listeningAnswer', 'guidedAnswer', 'productionAnswer'] as const) page.lesson.setField(field, '   ');
    await page.lesson.submitAnswer('submit-listening');
    await page.lesson.submitAnswer('submit-guided');
    await page.lesson.submitAnswer('submit-production');
    await page.lesson.submitAnswer('submit-comprehension');
    page.help.question = '  \n';
    await page.help.ask();
    expect(fake.calls).toEqual([]);
  });

  it('nothing is sent without a session', async () => {
    await open();
    page.lesson.setField('guidedAnswer', 'soy');
    await page.lesson.submitAnswer('submit-guided');
    await page.lesson.finish();
    expect(fake.callsOf('submit_learning_turn')).toEqual([]);
  });

  it('a failed action shows its text and keeps the typed answer', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => new Rejection('database is locked'));
    page.lesson.setField('guidedAnswer', 'soy');
    await page.lesson.submitAnswer('submit-guided');
    expect(page.current).toMatchObject({ error: 'Could not continue the lesson.', guidedAnswer: 'soy', answerResult: null, busy: false });
    expect(page.current.lessonView?.step).toBe('guided');
  });

  it('"Finish lesson" sends the rating "good" untouched and opens the celebration', async () => {
    await open();
    await inLesson('recap');
    const candidate = { title: 'Spanish', payload: { summary: 'Spanish lesson Hola: practiced hola.' } };
    fake.handlers.set('submit_learning_turn', () =>
      respond(lessonAt('recap'), { session: session('es-a1-1'), memoryCandidates: [candidate], assistantFeedback: { text: 'Ada is still with you.', source: 'limited', latencyMs: null } }),
    );
    await page.lesson.finish();
    expect(fake.callsOf('submit_learning_turn')).toEqual([{ request: { sessionId: 'session-1', action: 'finish', payload: { rating: 'good' } } }]);
    expect(page.current).toMatchObject({ celebration: true, busy: false });
    expect(page.current.memoryCandidates).toEqual([candidate]);
  });

  it('a leave that fails still ends the lesson and loads the dashboard', async () => {
    await open();
    await inLesson('guided');
    fake.handlers.set('submit_learning_turn', () => new Rejection('Could not load mode session'));
    await page.lesson.leave();
    expect(commandNames()).toEqual(['submit_learning_turn', 'get_learning_dashboard', 'get_review_queue']);
    expect(page.current).toMatchObject({ lessonView: null, error: '' });
    expect(page.current.dashboard).not.toBeNull();
  });

  it('Continue after the celebration loads the dashboard into the language view', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.lesson.finish();
    await page.lesson.continueAfterCelebration();
    expect(page.current).toMatchObject({ celebration: false, view: 'language', lessonView: null });
    expect(page.current.dashboard).not.toBeNull();
  });

  it('after the celebration the roadmap selects the next open lesson, not the finished one', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.lesson.finish();
    const after = dashboard();
    after.units[0].lessons[0].status = 'completed';
    fake.handlers.set('get_learning_dashboard', () => respond(after));
    await page.lesson.continueAfterCelebration();
    expect(page.current).toMatchObject({ selectedLessonId: 'es-a1-2', selectedLevel: 'A1' });
  });

  it('after the last lesson the selection stays where it was', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.lesson.finish();
    const after = dashboard();
    for (const lesson of after.units[0].lessons) lesson.status = 'completed';
    fake.handlers.set('get_learning_dashboard', () => respond(after));
    await page.lesson.continueAfterCelebration();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
  });
});

describe("the lesson's end and leaving it", () => {
  it('a second finish while the celebration shows sends nothing and shows no error', async () => {
    await open();
    await inLesson('recap');
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('recap'), { session: session('es-a1-1') }));
    await page.lesson.finish();
    fake.handlers.set('submit_learning_turn', () => new Rejection('Session already completed'));
    await page.lesson.finish();
    await page.lesson.leave();
    expect(fake.callsOf('submit_learning_turn')).toHaveLength(1);
    expect(page.current).toMatchObject({ celebration: true, error: '' });
  });

  it.each([
    ['no answer counted yet', { correctCount: 0, mistakeCount: 0 }, 1],
    ['a right answer counted', { correctCount: 1, mistakeCount: 0 }, 2],
    ['a mistake counted', { correctCount: 0, mistakeCount: 1 }, 2],
  ])('%s: "Leave lesson" leaves after the given presses', async (_name, counts, presses) => {
    await open();
    fake.handlers.set('start_learning_session', () => respond(lessonAt('guided', counts), { session: session('es-a1-1') }));
    await page.lesson.start();
    fake.calls.length = 0;
    fake.handlers.set('submit_learning_turn', () => respond(dashboard()));
    for (let i = 1; i < presses; i++) {
      await page.lesson.leave();
      expect(page.current).toMatchObject({ leaveAsked: true });
      expect(fake.callsOf('submit_learning_turn')).toEqual([]);
    }
    await page.lesson.leave();
    expect(fake.callsOf('submit_learning_turn')).toEqual([{ request: { sessionId: 'session-1', action: 'leave-session', payload: {} } }]);
    expect(page.current).toMatchObject({ lessonView: null, leaveAsked: false });
  });

  it('any other action takes the question to leave back', async () => {
    await open();
    fake.handlers.set('start_learning_session', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 0 }), { session: session('es-a1-1') }));
    await page.lesson.start();
    await page.lesson.leave();
    fake.handlers.set('submit_learning_turn', () => respond(lessonAt('guided', { correctCount: 1, mistakeCount: 1 }), { session: session('es-a1-1') }));
    page.lesson.setField('guidedAnswer', 'eres');
    await page.lesson.submitAnswer('submit-guided');
    expect(page.current.leaveAsked).toBe(false);
    fake.calls.length = 0;
    await page.lesson.leave();
    expect(fake.callsOf('submit_learning_turn')).toEqual([]);
  });
});
