// The course's answers applied to the page, review ratings and the hand-off to chat.
import { describe, expect, it } from 'vitest';

import { Rejection } from '../../../tests/fake_bridge';
import { commandNames, dashboard, fake, inLesson, learnFixture, lessonAt, navigated, open, page, queue, respond, session } from '../../../tests/learn_fixture';

learnFixture();

describe('applying answers', () => {
  it('a review view leaves the dashboard and the lesson view as they were', async () => {
    await open();
    const before = page.current.dashboard;
    page.course.apply(queue(['soy']));
    expect(page.current.dashboard).toBe(before);
    expect(page.current.reviewView?.items?.[0].lemma).toBe('soy');
  });

  it('a lesson view replaces the dashboard and selects its lesson; a dashboard ends it', async () => {
    await open();
    page.selection.selectLesson('es-a1-2');
    await page.lesson.start();
    expect(fake.callsOf('start_learning_session')).toEqual([{ request: { lessonId: 'es-a1-2' } }]);
    expect(page.current.dashboard).toBeNull();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
    expect(page.current.session?.id).toBe('session-1');
    await page.course.load();
    expect(page.current.lessonView).toBeNull();
  });

  it('starting a second lesson brings the dashboard back with the running lesson selected and open', async () => {
    await open({ start_learning_session: () => respond(dashboard('es-a1-1'), { session: session('es-a1-1') }) });
    page.selection.toggleUnit('es-u01');
    expect(page.current.openUnits.has('es-u01')).toBe(true);
    await page.lesson.start('es-a1-2');
    expect(page.current.lessonView).toBeNull();
    expect(page.current.selectedLessonId).toBe('es-a1-1');
    // Closing the unit of the lesson in progress opens it again at once.
    page.selection.toggleUnit('es-u01');
    expect(page.current.openUnits.has('es-u01')).toBe(true);
  });

  it("a refused start shows the course's reason beside the running lesson, until another is chosen", async () => {
    const reason = 'A lesson is already in progress. Resume or leave it first so the current thread does not disappear.';
    await open({
      start_learning_session: () =>
        respond(dashboard('es-a1-1'), { session: session('es-a1-1'), assistantFeedback: { text: reason, source: 'limited', latencyMs: null } }),
    });
    await page.lesson.start('es-a1-2');
    expect(page.current).toMatchObject({ notice: reason, selectedLessonId: 'es-a1-1', error: '', lessonView: null });
    page.selection.selectLesson('es-a1-2');
    expect(page.current.notice).toBe('');
  });

  it('a start that opens the lesson leaves no notice', async () => {
    await open();
    await page.lesson.start('es-a1-1');
    expect(page.current.notice).toBe('');
    expect(page.current.lessonView).not.toBeNull();
  });

  it('a failed start shows its text', async () => {
    await open({ start_learning_session: () => new Rejection('Unknown lesson id: x') });
    await page.lesson.start('x');
    expect(page.current.error).toBe('Could not start the lesson.');
  });
});

describe('rating a review item', () => {
  it('rates, then reloads the queue and the dashboard in that order', async () => {
    await open();
    fake.calls.length = 0;
    fake.handlers.set('rate_review_item', () => respond({ kind: 'review-rating' }));
    fake.handlers.set('get_review_queue', () => queue([]));
    fake.handlers.set('get_learning_dashboard', () => respond(dashboard(), { modeStatus: 'live' }));
    await page.course.rate('spanish-hola', 'hard');
    expect(fake.calls).toEqual([
      { cmd: 'rate_review_item', args: { request: { vocabularyId: 'spanish-hola', rating: 'hard' } } },
      { cmd: 'get_review_queue', args: {} },
      { cmd: 'get_learning_dashboard', args: {} },
    ]);
    expect(page.current.reviewView).toMatchObject({ kind: 'review-queue', items: [] });
    expect(page.current).toMatchObject({ modeStatus: 'live', busy: false, error: '' });
  });

  it('a failed rating shows its text and reloads nothing', async () => {
    await open({ rate_review_item: () => new Rejection('Could not load vocabulary item') });
    fake.calls.length = 0;
    await page.course.rate('spanish-x', 'good');
    expect(commandNames()).toEqual(['rate_review_item']);
    expect(page.current.error).toBe('Could not update the review.');
    expect(page.current.reviewView?.items).toHaveLength(1);
  });
});

describe('hand-off to chat', () => {
  const candidate = { title: 'Spanish', payload: { summary: 'Spanish lesson Hola.', importance: 74 } };

  async function finished(feedback: string | null) {
    await open({
      record_session_memory: () => null,
      create_conversation: () => ({ id: 'conv 9', title: 'Spanish' }),
      submit_learning_turn: () =>
        respond(lessonAt('recap'), {
          session: session('es-a1-1'),
          memoryCandidates: [candidate],
          assistantFeedback: feedback === null ? null : { text: feedback, source: 'limited', latencyMs: null },
        }),
    });
    await inLesson('recap');
    await page.lesson.finish();
    fake.calls.length = 0;
  }

  it('records the memory, opens a conversation with the opener and goes to it', async () => {
    await finished('Ada is still with you from that Spanish lesson.');
    await page.course.handoff();
    expect(fake.calls).toEqual([
      { cmd: 'record_session_memory', args: { request: candidate.payload } },
      { cmd: 'create_conversation', args: { request: { title: 'Spanish', initialMessage: 'Ada is still with you from that Spanish lesson.' } } },
    ]);
    expect(navigated).toEqual(['/chat?conversation=conv%209']);
  });

  it('opens with "Want to keep going?" when there is no feedback', async () => {
    await finished(null);
    await page.course.handoff();
    expect(fake.callsOf('create_conversation')[0]).toEqual({ request: { title: 'Spanish', initialMessage: 'Want to keep going?' } });
  });

  it('a failure stays on the page with its text', async () => {
    await finished('x');
    fake.handlers.set('record_session_memory', () => new Rejection('Embedding request failed: 500'));
    await page.course.handoff();
    expect(commandNames()).toEqual(['record_session_memory']);
    expect(navigated).toEqual([]);
    expect(page.current).toMatchObject({ error: 'Could not open the chat handoff.', busy: false });
  });
});
