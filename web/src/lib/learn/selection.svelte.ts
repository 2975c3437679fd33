// Where the learner is on the learn page: the tab, the view, the roadmap's level, lesson and open
// units, and the AI guide shown.

import type { DashboardView } from './records';
import { guides } from './content';
import { findLesson, firstOpenLesson, levels, unitLevel, unitsToOpen } from './roadmap';

export type LearnTab = 'learn' | 'reviews' | 'notebook' | 'progress';
export type LearnView = 'hub' | 'language-picker' | 'language' | 'ai-foundations';

export class Selection {
  tab = $state.raw<LearnTab>('learn');
  view = $state.raw<LearnView>('hub');
  level = $state.raw<string>(levels[0]);
  lessonId = $state.raw('es-a1-1');
  openUnits = $state.raw(new Set<string>());
  guideId = $state.raw(guides[0].id);
  // The learner picked a lesson or level; a later load keeps that choice.
  chosen = false;

  constructor(private readonly host: { dashboard: () => DashboardView | null; picked: () => void }) {}

  setTab(tab: LearnTab): void {
    this.tab = tab;
  }

  setView(view: LearnView): void {
    this.view = view;
  }

  selectLevel(level: string): void {
    this.chosen = true;
    this.level = level;
  }

  // Picked by the learner; `follow` is the course's own move to a lesson.
  selectLesson(lessonId: string): void {
    this.chosen = true;
    this.follow(lessonId);
    this.host.picked();
  }

  follow(lessonId: string): void {
    this.lessonId = lessonId;
    this.keepOpen();
  }

  selectGuide(guideId: string): void {
    this.guideId = guideId;
  }

  toggleUnit(unitId: string): void {
    const open = new Set(this.openUnits);
    if (open.has(unitId)) open.delete(unitId);
    else open.add(unitId);
    this.openUnits = open;
    this.keepOpen();
  }

  // Units holding the lesson in progress or the selected lesson always stand open.
  keepOpen(): void {
    this.openUnits = unitsToOpen(this.host.dashboard(), this.lessonId, this.openUnits);
  }

  // The roadmap opens where the learner stands: the running lesson's level, else the first open
  // lesson and its level, unless the learner has picked something already.
  place(): void {
    const dashboard = this.host.dashboard();
    if (!dashboard) return;
    const running = dashboard.activeSession ? findLesson(dashboard, dashboard.activeSession.modeKey) : undefined;
    if (running) {
      this.level = unitLevel(running.unit);
      return;
    }
    if (this.chosen) return;
    const first = firstOpenLesson(dashboard);
    if (first) {
      this.follow(first.lesson.id);
      this.level = unitLevel(first.unit);
    }
  }
}
