// Which levels and lessons of the roadmap may be opened. The back end never locks a lesson; the
// page keeps learners on the path: a level opens at 80% of the one below it, a lesson when the one
// before it is done.

import type { DashboardLesson, DashboardUnit, DashboardView } from './records';

export const levels = ['A1', 'A2', 'B1'] as const;
export const unlockPercent = 80;

export function unitLevel(unit: DashboardUnit): string {
  return unit.cefrLevel || 'A1';
}

export function unitsOfLevel(dashboard: DashboardView | null, level: string): DashboardUnit[] {
  return (dashboard?.units ?? []).filter((u) => unitLevel(u) === level);
}

// Multiplied before dividing, so a share of exactly 79.5% rounds up as written.
function percentOf(done: number, total: number): number {
  return total === 0 ? 0 : Math.round((done * 100) / total);
}

function completedCount(lessons: DashboardLesson[]): number {
  return lessons.filter((l) => l.status === 'completed').length;
}

export function levelPercent(dashboard: DashboardView | null, level: string): number {
  const lessons = unitsOfLevel(dashboard, level).flatMap((u) => u.lessons);
  return percentOf(completedCount(lessons), lessons.length);
}

export function previousLevel(level: string): string | undefined {
  const at = levels.indexOf(level as (typeof levels)[number]);
  return at > 0 ? levels[at - 1] : undefined;
}

export function levelOpen(dashboard: DashboardView | null, level: string): boolean {
  const before = previousLevel(level);
  return before === undefined || levelPercent(dashboard, before) >= unlockPercent;
}

export function levelTitle(dashboard: DashboardView | null, level: string): string {
  if (levelOpen(dashboard, level)) return `${level} — ${levelPercent(dashboard, level)}% complete`;
  return `Complete ${unlockPercent}% of ${previousLevel(level)} to unlock`;
}

export function unitPercent(unit: DashboardUnit): number {
  return percentOf(completedCount(unit.lessons), unit.lessons.length);
}

export function unitTitle(unit: DashboardUnit, position: number): string {
  return unit.title || `Unit ${position + 1}`;
}

export function unitLine(unit: DashboardUnit): string {
  const done = completedCount(unit.lessons);
  const line = `${done}/${unit.lessons.length} lessons`;
  if (unit.lessons.some((l) => l.status === 'in_progress')) return line + ' · in progress';
  if (unit.lessons.length > 0 && done === unit.lessons.length) return line + ' · complete';
  return line;
}

export function unitComplete(unit: DashboardUnit): boolean {
  return unit.lessons.length > 0 && completedCount(unit.lessons) === unit.lessons.length;
}

// A unit's first lesson follows the last lesson of the unit before it in the same level; the first
// unit of a level starts open, since the level's own lock already guards it.
export function lessonOpen(dashboard: DashboardView | null, unit: DashboardUnit, position: number): boolean {
  if (position > 0) return unit.lessons[position - 1]?.status === 'completed';
  const siblings = unitsOfLevel(dashboard, unitLevel(unit));
  const at = siblings.findIndex((u) => u.id === unit.id);
  if (at <= 0) return true;
  const before = siblings[at - 1].lessons;
  return before[before.length - 1]?.status === 'completed';
}

export interface LessonPlace {
  unit: DashboardUnit;
  position: number;
  lesson: DashboardLesson;
}

export function findLesson(dashboard: DashboardView | null, lessonId: string): LessonPlace | undefined {
  for (const unit of dashboard?.units ?? []) {
    const position = unit.lessons.findIndex((l) => l.id === lessonId);
    if (position >= 0) return { unit, position, lesson: unit.lessons[position] };
  }
  return undefined;
}

// The detail pane tests the lock only inside the level being shown.
export function selectedLessonLocked(dashboard: DashboardView | null, lessonId: string, level: string): boolean {
  const place = findLesson(dashboard, lessonId);
  if (!place || unitLevel(place.unit) !== level) return false;
  return !lessonOpen(dashboard, place.unit, place.position);
}

export function unitsToOpen(dashboard: DashboardView | null, selectedLessonId: string, open: Set<string>): Set<string> {
  const next = new Set(open);
  for (const unit of dashboard?.units ?? []) {
    if (unit.lessons.some((l) => l.status === 'in_progress' || l.id === selectedLessonId)) next.add(unit.id);
  }
  return next;
}

// After a finished lesson: the first lesson after it, in course order, that is not done and may
// be opened (its level open too); none when the course holds no such lesson.
export function nextOpenLesson(dashboard: DashboardView | null, afterId: string): LessonPlace | undefined {
  const places = (dashboard?.units ?? []).flatMap((unit) => unit.lessons.map((lesson, position) => ({ unit, position, lesson })));
  const from = places.findIndex((p) => p.lesson.id === afterId);
  return places
    .slice(from + 1)
    .find((p) => p.lesson.status !== 'completed' && levelOpen(dashboard, unitLevel(p.unit)) && lessonOpen(dashboard, p.unit, p.position));
}

// Where a learner coming back starts: the first lesson in course order not done and open.
export function firstOpenLesson(dashboard: DashboardView | null): LessonPlace | undefined {
  return nextOpenLesson(dashboard, '');
}

export function courseComplete(dashboard: DashboardView | null): boolean {
  const lessons = (dashboard?.units ?? []).flatMap((u) => u.lessons);
  return lessons.length > 0 && completedCount(lessons) === lessons.length;
}

export const courseCompleteLine = 'Course complete: every lesson is done. Pick any lesson to go over it again.';

// Names a screen reader says for the roadmap's rows: the visible pieces run together without
// blanks ("A1Introductions"), so each row is named in words, its state once.
export function unitHeaderName(unit: DashboardUnit, position: number): string {
  return `${unitLevel(unit)}: ${unitTitle(unit, position)}, ${unitLine(unit)}, ${unitPercent(unit)}%`;
}

export function lessonRowName(lesson: DashboardLesson, locked: boolean): string {
  const state =
    lesson.status === 'completed' ? 'completed' : lesson.status === 'in_progress' ? 'in progress' : locked ? 'locked' : '';
  const line = `${lesson.title}, ${lesson.grammarFocus} · ${lesson.expectedMinutes} min`;
  return state ? `${line}, ${state}` : line;
}

// The course runs one lesson at a time: the same words it refuses a second start with.
export const otherLessonRunningLine =
  'A lesson is already in progress. Resume or leave it first so the current thread does not disappear.';

// Another lesson than this one is in progress, so this one cannot start now.
export function otherLessonRunning(dashboard: DashboardView | null, lessonId: string): boolean {
  const active = dashboard?.activeSession;
  return !!active && active.modeKey !== lessonId;
}
