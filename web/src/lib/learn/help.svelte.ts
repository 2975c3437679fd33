// A help question to the tutor during a lesson. The tutor may take minutes: the question waits on
// its own, the lesson's buttons stay live, and the reply is shown when it comes, unless the
// lesson it belongs to has ended.

import * as commands from '../commands';
import type { Course } from './course.svelte';
import type { LessonTurns } from './lesson_turns.svelte';
import { courseAnswer } from './records';

export class HelpQuestion {
  question = $state.raw('');
  // A question waits for the tutor; the lesson goes on meanwhile.
  asking = $state.raw(false);
  // The tutor's reply to the last question came in and is the companion's line.
  answered = $state.raw(false);

  constructor(
    private readonly course: Course,
    private readonly lesson: LessonTurns,
  ) {}

  async ask(): Promise<void> {
    const { course, lesson, question } = this;
    const session = course.session;
    if (!session?.id || !question.trim() || course.busy || this.asking || lesson.celebration) return;
    const round = lesson.turnRound;
    this.asking = true;
    course.error = '';
    lesson.leaveAsked = false;
    this.answered = false;
    try {
      const response = courseAnswer(await commands.submitLearningTurn(session.id, 'ask-help', { question }));
      if (!this.stillIn(session.id)) return;
      course.apply(response);
      this.question = '';
      this.answered = true;
      // The reply takes the companion's line: a wrong answer's line, which pointed at the
      // correction there, goes; a newer right answer's line stays out its two seconds.
      if (lesson.turnRound === round || lesson.answerResult === 'wrong') lesson.clearResult();
    } catch {
      if (this.stillIn(session.id)) course.error = 'Could not get help.';
    } finally {
      this.asking = false;
    }
  }

  // The lesson of that session is still on screen and running.
  private stillIn(sessionId: string): boolean {
    const { lessonView, session } = this.course;
    return lessonView !== null && session?.id === sessionId && !this.lesson.celebration;
  }
}
