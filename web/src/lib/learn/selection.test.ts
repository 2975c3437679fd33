// Where the roadmap opens, and what a later load keeps of the learner's choice.
import { describe, expect, it } from 'vitest';

import { dashboard, learnFixture, open, page, respond } from '../../../tests/learn_fixture';
import { courseComplete } from './roadmap';
import type { DashboardView } from './records';

learnFixture();

describe('where the roadmap opens', () => {
  function course(done: number, active: string | null = null): DashboardView {
    const ids = ['es-a1-1', 'es-a1-2', 'es-a2-1', 'es-a2-2'];
    const view = dashboard(active);
    view.units = [
      { id: 'u-a1', title: 'A1 unit', cefrLevel: 'A1', lessons: [] },
      { id: 'u-a2', title: 'A2 unit', cefrLevel: 'A2', lessons: [] },
    ];
    ids.forEach((id, i) => {
      const status = i < done ? 'completed' : id === active ? 'in_progress' : 'available';
      view.units[i < 2 ? 0 : 1].lessons.push({ id, title: id, goal: 'g', grammarFocus: 'f', expectedMinutes: 5, status });
    });
    return view;
  }

  it.each([
    ['a new learner', 0, null, 'es-a1-1', 'A1'],
    ['a learner one lesson in', 1, null, 'es-a1-2', 'A1'],
    ['a learner past the first level', 2, null, 'es-a2-1', 'A2'],
    ['a learner with a lesson running', 2, 'es-a2-2', 'es-a2-2', 'A2'],
    ['a learner who finished the course', 4, null, 'es-a1-1', 'A1'],
  ])('%s: the first open lesson and its level', async (_name, done, active, lesson, level) => {
    await open({ get_learning_dashboard: () => respond(course(done, active)) });
    expect(page.current).toMatchObject({ selectedLessonId: lesson, selectedLevel: level });
    expect(courseComplete(page.current.dashboard)).toBe(done === 4);
  });

  it("a later load keeps the learner's own choice", async () => {
    await open({ get_learning_dashboard: () => respond(course(2)) });
    page.selection.selectLevel('A1');
    page.selection.selectLesson('es-a1-1');
    await page.course.load();
    expect(page.current).toMatchObject({ selectedLessonId: 'es-a1-1', selectedLevel: 'A1' });
  });
});
