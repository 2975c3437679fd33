// Vazaz Uzaze: branching stories whose choices raise named stats.
import type { Cancel, Clock } from '../../clock';
import { windowClock } from '../../clock';
import { choiceLines, lines } from '../content/story_forge';
import type { Story, StoryChoice, StoryNode } from '../content/types';
import { fillTemplate } from '../template';

export const transitionMs = 400;

// Stats in the order they first appear over the nodes, their choices and changes.
export function initialStats(story: Story): Record<string, number> {
  const stats: Record<string, number> = {};
  for (const node of Object.values(story.nodes)) {
    for (const choice of node.choices ?? []) {
      for (const stat of Object.keys(choice.statEffects)) stats[stat] = 0;
    }
  }
  return stats;
}

const firstChoiceLines: Readonly<Record<string, string>> = {
  bravery: choiceLines.firstBravery,
  cunning: choiceLines.firstCunning,
  empathy: choiceLines.firstEmpathy,
  perception: choiceLines.firstPerception,
  intellect: choiceLines.firstIntellect,
  courage: choiceLines.firstCourage,
  trust: choiceLines.firstTrust,
};

const laterChoiceLines: Readonly<Record<string, string>> = {
  bravery: choiceLines.bravery,
  cunning: choiceLines.cunning,
  empathy: choiceLines.empathy,
};

// The companion's comment on a choice, by its strongest change (the first listed wins a tie);
// null keeps the current line. The step count includes this choice.
export function choiceLine(choice: StoryChoice, steps: number): string | null {
  let top: [string, number] | null = null;
  for (const entry of Object.entries(choice.statEffects)) {
    if (top === null || Math.abs(entry[1]) > Math.abs(top[1])) top = entry;
  }
  if (top === null) return null;
  const [stat, change] = top;
  if (steps === 2) return firstChoiceLines[stat] ?? choiceLines.firstOther;
  if (change >= 3) return choiceLines.defining;
  return laterChoiceLines[stat] ?? choiceLines.other;
}

export type NodeKind = 'ending' | 'choices' | 'dead-end';

export function nodeKind(node: StoryNode): NodeKind {
  if (node.isEnding) return 'ending';
  return node.choices && node.choices.length > 0 ? 'choices' : 'dead-end';
}

export function endingTitle(node: StoryNode): string {
  return node.endingTitle || lines.defaultEndingTitle;
}

export interface StoryForgeResult {
  endingTitle: string;
  steps: number;
}

export function closingLine(result: StoryForgeResult): string {
  return `"${result.endingTitle}"` + fillTemplate(lines.closingSuffix, { steps: result.steps });
}

export function sessionSummary(result: StoryForgeResult): string {
  return (
    lines.summaryPrefix +
    `"${result.endingTitle}"` +
    fillTemplate(lines.summarySuffix, { steps: result.steps })
  );
}

export interface StoryForgeState {
  story: Story | null;
  nodeId: string | null;
  steps: number;
  stats: Readonly<Record<string, number>>;
  ended: boolean;
  inTransition: boolean;
  line: string;
}

export interface StoryForgeOptions {
  clock?: Clock;
  onChange?: (state: StoryForgeState) => void;
  onComplete?: (result: StoryForgeResult) => void;
}

const library: StoryForgeState = {
  story: null,
  nodeId: null,
  steps: 0,
  stats: {},
  ended: false,
  inTransition: false,
  line: '',
};

export class StoryForgeGame {
  private current: StoryForgeState = library;
  private readonly options: StoryForgeOptions;
  private readonly clock: Clock;
  private cancelTransition: Cancel | null = null;

  constructor(options: StoryForgeOptions = {}) {
    this.options = options;
    this.clock = options.clock ?? windowClock;
  }

  get state(): StoryForgeState {
    return this.current;
  }

  // The current scene; undefined in the library, or where a choice led to no node.
  get node(): StoryNode | undefined {
    const { story, nodeId } = this.current;
    return story && nodeId !== null ? story.nodes[nodeId] : undefined;
  }

  // A story from its library card, or "Play again" at an end.
  startStory(story: Story): void {
    this.stopTransition();
    this.set({
      story,
      nodeId: story.startNodeId,
      steps: 1,
      stats: initialStats(story),
      ended: false,
      inTransition: false,
      line: lines.opening,
    });
  }

  choose(choice: StoryChoice): void {
    const state = this.current;
    if (state.inTransition || state.story === null) return;
    const stats = { ...state.stats };
    for (const [stat, change] of Object.entries(choice.statEffects)) {
      stats[stat] = (stats[stat] ?? 0) + change;
    }
    const steps = state.steps + 1;
    this.set({
      ...state,
      inTransition: true,
      stats,
      steps,
      line: choiceLine(choice, steps) ?? state.line,
    });
    this.cancelTransition = this.clock.after(transitionMs, () => {
      this.cancelTransition = null;
      this.arrive(choice.nextId);
    });
  }

  // "Choose another story".
  backToLibrary(): void {
    this.stopTransition();
    this.set(library);
  }

  dispose(): void {
    this.stopTransition();
  }

  private arrive(nodeId: string): void {
    const next = { ...this.current, nodeId, inTransition: false };
    const node = next.story?.nodes[nodeId];
    const ending = node !== undefined && nodeKind(node) === 'ending';
    if (ending) {
      next.ended = true;
      next.line = '';
    }
    this.set(next);
    if (ending) this.options.onComplete?.({ endingTitle: endingTitle(node), steps: next.steps });
  }

  private stopTransition(): void {
    this.cancelTransition?.();
    this.cancelTransition = null;
  }

  private set(state: StoryForgeState): void {
    this.current = state;
    this.options.onChange?.(state);
  }
}

// A stat chip: "Cunning: +2", "Bravery: 0".
export function statChip(stat: string, value: number): string {
  const name = stat.charAt(0).toUpperCase() + stat.slice(1);
  return `${name}: ${value > 0 ? '+' : ''}${value}`;
}
