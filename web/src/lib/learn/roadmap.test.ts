import { describe, expect, it } from 'vitest';

import type { DashboardUnit, DashboardView } from './records';
import {
  levelOpen,
  levelPercent,
  levelTitle,
  lessonOpen,
  nextOpenLesson,
  selectedLessonLocked,
  unitLine,
  unitsOfLevel,
  unitsToOpen,
  lessonRowName,
  otherLessonRunning,
  unitHeaderName,
} from './roadmap';

type Status = 'completed' | 'in_progress' | 'available';

function unit(id: string, cefrLevel: string | undefined, statuses: Status[]): DashboardUnit {
  return {
    id,
    title: `Unit ${id}`,
    cefrLevel,
    lessons: statuses.map((status, i) => ({
      id: `${id}-l${i + 1}`,
      title: `Lesson ${i + 1}`,
      goal: 'goal',
      grammarFocus: 'ser',
      expectedMinutes: 10,
      status,
    })),
  };
}

function dashboard(units: DashboardUnit[]): DashboardView {
  return {
    kind: 'learning-dashboard',
    activeSession: null,
    units,
    notebookPreview: [],
    progress: { completedLessons: 0, totalLessons: 0, reviewCount: 0, savedWords: 0, weakWords: 0, lastSessionSummary: null },
  };
}

// A level of `total` lessons in units of four, the first `done` of them completed.
function level(name: string, done: number, total: number): DashboardUnit[] {
  const statuses: Status[] = Array.from({ length: total }, (_, i) => (i < done ? 'completed' : 'available'));
  const units: DashboardUnit[] = [];
  for (let at = 0; at < total; at += 4) units.push(unit(`${name}-u${at / 4}`, name, statuses.slice(at, at + 4)));
  return units;
}

describe('level locks', () => {
  const cases: { name: string; a1: [number, number]; a2: [number, number]; open: Record<string, boolean>; percents: number[] }[] = [
    { name: '19 of 24 A1 lessons is 79%, A2 stays locked', a1: [19, 24], a2: [0, 8], open: { A2: false, B1: false }, percents: [79, 0, 0] },
    { name: '20 of 24 A1 lessons is 83%, A2 opens', a1: [20, 24], a2: [0, 8], open: { A2: true, B1: false }, percents: [83, 0, 0] },
    { name: 'a share of 79.5% rounds to 80 and opens', a1: [159, 200], a2: [0, 4], open: { A2: true, B1: false }, percents: [80, 0, 0] },
    { name: 'B1 opens from A2 alone, A1 below 80%', a1: [2, 24], a2: [8, 8], open: { A2: false, B1: true }, percents: [8, 100, 0] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const d = dashboard([...level('A1', ...c.a1), ...level('A2', ...c.a2)]);
      expect(levelOpen(d, 'A1'), 'A1').toBe(true);
      expect(levelOpen(d, 'A2'), 'A2').toBe(c.open.A2);
      expect(levelOpen(d, 'B1'), 'B1').toBe(c.open.B1);
      expect(['A1', 'A2', 'B1'].map((l) => levelPercent(d, l))).toEqual(c.percents);
    });
  }

  it('titles an open level by its share and a locked one by what unlocks it', () => {
    const d = dashboard(level('A1', 19, 24));
    expect(levelTitle(d, 'A1')).toBe('A1 — 79% complete');
    expect(levelTitle(d, 'A2')).toBe('Complete 80% of A1 to unlock');
    expect(levelTitle(d, 'B1')).toBe('Complete 80% of A2 to unlock');
  });

  it('a level without units shows 0% and no units; a unit without a level counts as A1', () => {
    const d = dashboard([unit('x', undefined, ['completed', 'available'])]);
    expect(unitsOfLevel(d, 'A1').map((u) => u.id)).toEqual(['x']);
    expect(levelPercent(d, 'A1')).toBe(50);
    expect(unitsOfLevel(d, 'B1')).toEqual([]);
    expect(levelPercent(d, 'B1')).toBe(0);
  });
});

describe('lesson locks', () => {
  const cases: { name: string; units: DashboardUnit[]; unitAt: number; lesson: number; open: boolean }[] = [
    { name: "the first unit's first lesson", units: [unit('a', 'A1', ['available'])], unitAt: 0, lesson: 0, open: true },
    {
      name: "a later unit's first lesson while the unit before is unfinished",
      units: [unit('a', 'A1', ['completed', 'available']), unit('b', 'A1', ['available'])],
      unitAt: 1,
      lesson: 0,
      open: false,
    },
    {
      name: "a later unit's first lesson once the unit before is finished",
      units: [unit('a', 'A1', ['completed', 'completed']), unit('b', 'A1', ['available'])],
      unitAt: 1,
      lesson: 0,
      open: true,
    },
    {
      name: "the first A2 unit's first lesson, A1's last lesson not done",
      units: [unit('a', 'A1', ['available']), unit('b', 'A2', ['available'])],
      unitAt: 1,
      lesson: 0,
      open: true,
    },
    {
      name: 'a lesson whose predecessor is in progress',
      units: [unit('a', 'A1', ['in_progress', 'available'])],
      unitAt: 0,
      lesson: 1,
      open: false,
    },
    { name: 'a lesson whose predecessor is completed', units: [unit('a', 'A1', ['completed', 'available'])], unitAt: 0, lesson: 1, open: true },
    {
      name: 'a lesson deeper in a unit looks at its own predecessor only',
      units: [unit('a', 'A1', ['available', 'completed', 'available'])],
      unitAt: 0,
      lesson: 2,
      open: true,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const d = dashboard(c.units);
      expect(lessonOpen(d, c.units[c.unitAt], c.lesson)).toBe(c.open);
    });
  }

  it('the detail pane tests the lock only inside the level shown', () => {
    const d = dashboard([unit('a', 'A1', ['available', 'available'])]);
    expect(selectedLessonLocked(d, 'a-l2', 'A1')).toBe(true);
    expect(selectedLessonLocked(d, 'a-l2', 'A2')).toBe(false);
    expect(selectedLessonLocked(d, 'a-l1', 'A1')).toBe(false);
  });
});

describe('units', () => {
  it('lines count the lessons and say in progress before complete', () => {
    expect(unitLine(unit('a', 'A1', ['completed', 'in_progress']))).toBe('1/2 lessons · in progress');
    expect(unitLine(unit('a', 'A1', ['completed', 'completed']))).toBe('2/2 lessons · complete');
    expect(unitLine(unit('a', 'A1', ['completed', 'available']))).toBe('1/2 lessons');
    expect(unitLine(unit('a', 'A1', []))).toBe('0/0 lessons');
  });

  it('the units holding the lesson in progress or the selected lesson open again', () => {
    const d = dashboard([unit('a', 'A1', ['available']), unit('b', 'A1', ['in_progress']), unit('c', 'A1', ['available'])]);
    expect([...unitsToOpen(d, 'c-l1', new Set())].sort()).toEqual(['b', 'c']);
    expect([...unitsToOpen(d, 'none', new Set(['a']))].sort()).toEqual(['a', 'b']);
  });
});

describe('the lesson after a finished one', () => {
  const done = (n: number): Status[] => Array.from({ length: n }, () => 'completed');
  it.each([
    ['the next lesson of the unit', [unit('u1', 'A1', ['completed', 'available', 'available'])], 'u1-l1', 'u1-l2'],
    ['the first lesson of the next unit', [unit('u1', 'A1', done(2)), unit('u2', 'A1', ['available', 'available'])], 'u1-l2', 'u2-l1'],
    // Lessons done earlier (out of order, through a resumed session) are passed over.
    ['past lessons already done', [unit('u1', 'A1', ['completed', 'completed', 'completed', 'available'])], 'u1-l1', 'u1-l4'],
    ['the first lesson of the next level once it opens', [unit('u1', 'A1', done(5)), unit('u2', 'A2', ['available'])], 'u1-l5', 'u2-l1'],
    ['none in a level still locked', [unit('u1', 'A1', [...done(3), 'available', 'available']), unit('u2', 'A2', ['available'])], 'u1-l3', 'u1-l4'],
    ['none after the last lesson', [unit('u1', 'A1', done(2))], 'u1-l2', undefined],
  ])('%s', (_name, units, finished, expected) => {
    expect(nextOpenLesson(dashboard(units), finished)?.lesson.id).toBe(expected);
  });

  it('a lesson locked behind an unfinished one is not chosen', () => {
    const units = [unit('u1', 'A1', ['completed', 'available']), unit('u2', 'A1', ['available'])];
    expect(nextOpenLesson(dashboard(units), 'u1-l1')?.lesson.id).toBe('u1-l2');
    // u1-l2 finished out of the picture: the next open one is still found in order.
    expect(nextOpenLesson(dashboard([unit('u1', 'A1', ['completed', 'available', 'available'])]), 'u1-l2')).toBeUndefined();
  });
});

describe('names a screen reader says', () => {
  const u = unit('u1', 'A2', ['completed', 'in_progress', 'available']);
  it.each([
    ['a completed lesson', lessonRowName(u.lessons[0], false), 'Lesson 1, ser · 10 min, completed'],
    ['the lesson in progress', lessonRowName(u.lessons[1], false), 'Lesson 2, ser · 10 min, in progress'],
    ['a locked lesson, its lock once', lessonRowName(u.lessons[2], true), 'Lesson 3, ser · 10 min, locked'],
    ['an open lesson', lessonRowName(u.lessons[2], false), 'Lesson 3, ser · 10 min'],
    ['a unit, its level apart from its title', unitHeaderName(u, 0), 'A2: Unit u1, 1/3 lessons · in progress, 33%'],
  ])('%s', (_name, said, expected) => expect(said).toBe(expected));

  it('offers no start on one lesson while another one runs', () => {
    const running = { ...dashboard([u]), activeSession: { id: 's', mode: 'learn', modeKey: 'u1-l2', title: 't', status: 'in_progress', startedAt: 't', updatedAt: 't', lastInteractionAt: 't' } };
    expect(otherLessonRunning(running, 'u1-l1')).toBe(true);
    expect(otherLessonRunning(running, 'u1-l2')).toBe(false);
    expect(otherLessonRunning(dashboard([u]), 'u1-l1')).toBe(false);
  });
});
