import { describe, expect, it } from 'vitest';

import type { Story, StoryChoice } from '../content/types';
import { stories } from '../content/story_forge';
import { ManualClock } from '../../manual_clock';
import {
  statChip,
  StoryForgeGame,
  choiceLine,
  closingLine,
  initialStats,
  nodeKind,
  sessionSummary,
  type StoryForgeResult,
} from './logic';

const [lastSignal, vanishingKey] = stories;

function play(story: Story) {
  const clock = new ManualClock();
  const results: StoryForgeResult[] = [];
  const game = new StoryForgeGame({ clock, onComplete: (result) => results.push(result) });
  game.startStory(story);
  const choose = (label: string) => {
    const choice = game.node?.choices?.find((c) => c.label === label);
    if (!choice) throw new Error(`no choice "${label}" at ${game.state.nodeId}`);
    game.choose(choice);
    clock.advance(400);
  };
  return { game, clock, results, choose };
}

const choice = (statEffects: Record<string, number>): StoryChoice => ({
  label: 'x',
  nextId: 'y',
  statEffects,
});

describe('companion line after a choice', () => {
  it.each([
    ['first choice, bravery', { bravery: 2 }, 2, "Bold move. Let's see where courage takes us."],
    ['first choice, cunning', { cunning: 2 }, 2, 'Smart. Thinking before acting pays off.'],
    ['first choice, empathy', { empathy: 1 }, 2, 'Heart first. That says something about you.'],
    [
      'first choice, perception',
      { perception: 2 },
      2,
      'Observant. Details matter in places like this.',
    ],
    ['first choice, intellect', { intellect: 2 }, 2, 'Analytical approach. Good instinct.'],
    ['first choice, courage', { courage: 1 }, 2, 'Brave choice. Not everyone would go that way.'],
    [
      'first choice, trust',
      { trust: 2 },
      2,
      'Choosing trust. That takes its own kind of strength.',
    ],
    ['first choice, another stat', { luck: 2 }, 2, 'Interesting choice.'],
    ['first choice, a big change', { cunning: 5 }, 2, 'Smart. Thinking before acting pays off.'],
    ['later, a change of three', { trust: 3 }, 3, "That's a defining moment."],
    ['later, bravery', { bravery: 2 }, 3, 'No hesitation.'],
    ['later, cunning', { cunning: 1 }, 4, 'Calculated.'],
    ['later, empathy', { empathy: 2 }, 5, 'Compassion noted.'],
    ['later, another stat', { courage: 2 }, 3, null],
    ['later, a large fall is no defining moment', { bravery: -4 }, 3, 'No hesitation.'],
    ['no changes', {}, 2, null],
  ])('%s', (_name, effects, steps, line) => {
    expect(choiceLine(choice(effects), steps)).toBe(line);
  });

  it.each([
    ['the first listed of equal changes', { bravery: 1, cunning: 1 }, 'No hesitation.'],
    ['the first listed the other way round', { cunning: 1, bravery: 1 }, 'Calculated.'],
    ['the larger change in absolute value', { bravery: 1, cunning: -2 }, 'Calculated.'],
    ['a later larger change', { trust: 1, empathy: 2 }, 'Compassion noted.'],
    ['a tie between a negative and a positive', { empathy: -2, bravery: 2 }, 'Compassion noted.'],
  ])('goes by %s', (_name, effects, line) => {
    expect(choiceLine(choice(effects), 3)).toBe(line);
  });
});

describe('a story of Vazaz Uzaze', () => {
  it('sets every stat of the story to 0 in order of first appearance', () => {
    expect(Object.entries(initialStats(lastSignal))).toEqual([
      ['bravery', 0],
      ['cunning', 0],
      ['empathy', 0],
    ]);
    expect(Object.keys(initialStats(vanishingKey))).toEqual([
      'perception',
      'intellect',
      'courage',
      'trust',
    ]);
  });

  it('reaches "The Beacon" in three steps', () => {
    const { game, results, choose } = play(lastSignal);
    expect(game.state).toMatchObject({
      steps: 1,
      line: 'Your choices write this story. There are no wrong paths.',
    });
    choose('Analyze the signal pattern before approaching');
    choose('Broadcast a warning and wait for backup');
    expect(game.state).toMatchObject({
      nodeId: 'broadcast-warning',
      steps: 3,
      stats: { bravery: 0, cunning: 2, empathy: 2 },
      ended: true,
      line: '',
    });
    expect(results).toEqual([{ endingTitle: 'The Beacon', steps: 3 }]);
    expect(closingLine(results[0])).toBe('"The Beacon" in 3 steps. Every choice shaped your path!');
    expect(sessionSummary(results[0])).toBe('Reached "The Beacon" in 3 steps');
  });

  it.each([
    [
      'courage first, then the first listed of a tie',
      ['Dock with the station and investigate', 'Follow the footprints cautiously'],
      ["Bold move. Let's see where courage takes us.", 'No hesitation.'],
    ],
    [
      'cunning wins the tie it is listed first in',
      ['Analyze the signal pattern before approaching', 'Board the station with extra caution'],
      ['Smart. Thinking before acting pays off.', 'Calculated.'],
    ],
  ])('comments in play: %s', (_name, labels, expected) => {
    const { game, choose } = play(lastSignal);
    const seen = labels.map((label) => {
      choose(label);
      return game.state.line;
    });
    expect(seen).toEqual(expected);
  });

  it.each([
    ['courage', 'Step inside immediately'],
    ['trust', 'Call your cousin Maya to come see this'],
  ])('keeps the line when a later choice raises only %s', (_stat, label) => {
    const { game, choose } = play(vanishingKey);
    choose('Search the house methodically for a matching lock');
    choose(label);
    expect(game.state.line).toBe('Observant. Details matter in places like this.');
  });

  it('moves on only after 400 ms and refuses a second choice meanwhile', () => {
    const { game, clock } = play(lastSignal);
    const [dock, analyze] = game.node!.choices!;
    game.choose(dock);
    game.choose(analyze);
    expect(game.state).toMatchObject({ inTransition: true, steps: 2, nodeId: 'signal-received' });
    clock.advance(399);
    expect(game.state.nodeId).toBe('signal-received');
    clock.advance(1);
    expect(game.state).toMatchObject({
      inTransition: false,
      nodeId: 'board-station',
      stats: { bravery: 2, cunning: 0, empathy: 0 },
    });
  });

  it('starts again at step 1 with zeroed stats on "Play again"', () => {
    const { game, choose } = play(lastSignal);
    choose('Dock with the station and investigate');
    choose('Head to the command center first');
    choose('Kill the lights and navigate by touch');
    expect(game.state).toMatchObject({ ended: true, steps: 4 });
    game.startStory(lastSignal);
    expect(game.state).toMatchObject({
      nodeId: 'signal-received',
      steps: 1,
      stats: { bravery: 0, cunning: 0, empathy: 0 },
      ended: false,
    });
  });

  it('clears everything and drops a pending move on returning to the library', () => {
    const { game, clock, results } = play(lastSignal);
    game.choose(game.node!.choices![1]);
    game.backToLibrary();
    clock.advance(1000);
    expect(game.state).toMatchObject({ story: null, nodeId: null, steps: 0, stats: {}, line: '' });
    expect(clock.pending).toBe(0);
    expect(results).toEqual([]);
  });

  it('ignores a choice in the library', () => {
    const game = new StoryForgeGame({ clock: new ManualClock() });
    game.choose(choice({ bravery: 1 }));
    expect(game.state.story).toBeNull();
  });
});

describe('unusual nodes', () => {
  const story: Story = {
    ...lastSignal,
    startNodeId: 'start',
    nodes: {
      start: {
        id: 'start',
        text: 'Start',
        choices: [
          { label: 'untitled', nextId: 'untitled', statEffects: { luck: 1 } },
          { label: 'stuck', nextId: 'stuck', statEffects: {} },
          { label: 'nowhere', nextId: 'missing', statEffects: {} },
        ],
      },
      untitled: { id: 'untitled', text: 'The end.', isEnding: true },
      stuck: { id: 'stuck', text: 'Nothing here.' },
    },
  };

  it('names an ending without a title "The End"', () => {
    const { results, choose } = play(story);
    choose('untitled');
    expect(results).toEqual([{ endingTitle: 'The End', steps: 2 }]);
  });

  it.each([
    ['a node with neither choices nor an ending', 'stuck', 'dead-end'],
    ['a missing node', 'nowhere', undefined],
  ])('raises no completion at %s', (_name, label, kind) => {
    const { game, results, choose } = play(story);
    choose(label);
    expect(results).toEqual([]);
    expect(game.state.ended).toBe(false);
    expect(game.node && nodeKind(game.node)).toBe(kind);
  });
});

describe('stat chips', () => {
  it.each([
    ['cunning', 2, 'Cunning: +2'],
    ['bravery', 0, 'Bravery: 0'],
    ['trust', -1, 'Trust: -1'],
  ])('shows %s at %i as %s', (stat, value, chip) => {
    expect(statChip(stat, value)).toBe(chip);
  });
});
