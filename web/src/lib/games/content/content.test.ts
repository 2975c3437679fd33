import { describe, expect, it } from 'vitest';

import { gameCatalogue } from './catalogue';
import * as memoryMatch from './memory_match';
import * as wordDuel from './word_duel';
import type { Story } from './types';
import * as storyForge from './story_forge';
import * as brainSprint from './brain_sprint';

describe('game catalogue', () => {
  it('lists the four games in picker order', () => {
    expect(gameCatalogue.map((g) => [g.id, g.title, g.emoji, g.durationLabel])).toEqual([
      ['word-duel', 'Razo Zize', '🔤', '5 min'],
      ['brain-sprint', 'Zuzar Odadov', '⚡', '3 min'],
      ['story-forge', 'Vazaz Uzaze', '📖', '8 min'],
      ['memory-match', 'Memory Match', '🃏', '4 min'],
    ]);
    expect(gameCatalogue[1].summary).toBe(
      '60-second rapid-fire quiz. Score points, build streaks, use lifelines.',
    );
  });
});

describe('Razo Zize words', () => {
  const { answerWords, extraGuessWords } = wordDuel;
  const guessWords = [...answerWords, ...extraGuessWords];

  it('has 542 answers and 428 extra guesses, 955 different words in all', () => {
    expect(answerWords).toHaveLength(542);
    expect(extraGuessWords).toHaveLength(428);
    expect(guessWords).toHaveLength(970);
    expect(new Set(guessWords).size).toBe(955);
  });

  it('keeps every word five lower-case letters', () => {
    const bad = guessWords.filter((w) => !/^[a-z]{5}$/.test(w));
    expect(bad).toEqual([]);
  });

  it('keeps the answers alphabetical and unique', () => {
    expect([...answerWords].sort()).toEqual(answerWords);
    expect(new Set(answerWords).size).toBe(answerWords.length);
  });

  it('shares exactly the fifteen listed words between the two lists', () => {
    const answers = new Set(answerWords);
    expect(extraGuessWords.filter((w) => answers.has(w)).sort()).toEqual(
      'boost brook coral crane forge given ivory known mercy plead reign ridge stern unity vigor'.split(
        ' ',
      ),
    );
  });

  it('keeps the ends and the examples of both lists', () => {
    expect(answerWords.slice(0, 3)).toEqual(['about', 'above', 'adapt']);
    expect(answerWords.slice(-3)).toEqual(['yield', 'young', 'youth']);
    expect(extraGuessWords.slice(0, 3)).toEqual(['abbey', 'abort', 'acres']);
    expect(extraGuessWords.slice(-3)).toEqual(['yeast', 'zebra', 'zones']);
    for (const word of ['apple', 'paper', 'bloom']) expect(answerWords).toContain(word);
    expect(extraGuessWords).toContain('books');
    expect(guessWords).not.toContain('abcde');
  });

  it('lays out the on-screen keyboard in three rows', () => {
    expect(wordDuel.keyboardRows.map((row) => row.join(' '))).toEqual([
      'q w e r t y u i o p',
      'a s d f g h j k l',
      'enter z x c v b n m back',
    ]);
  });
});

describe('companion lines', () => {
  it.each([
    [
      'Razo Zize opening',
      wordDuel.lines.opening,
      'Five letters, six tries. Start with a word that uses common letters.',
    ],
    [
      'Razo Zize empty lists',
      wordDuel.lines.noWords,
      'No words available. Please try again later.',
    ],
    ['Razo Zize short input', wordDuel.lines.notEnoughLetters, 'Not enough letters'],
    ['Razo Zize unknown word', wordDuel.lines.notInWordList, 'Not in word list'],
    [
      'Razo Zize first win',
      wordDuel.resultLines.wonInTwo.closing,
      "Incredible! {N} guesses? You're a word wizard!",
    ],
    ['Razo Zize loss summary', wordDuel.resultLines.lost.summary, 'Lost in 6 guesses — {WORD}'],
    [
      'Razo Zize first miss',
      wordDuel.guessLines.firstMiss,
      "Clean elimination. Now we know what it isn't.",
    ],
    [
      'Zuzar Odadov opening',
      brainSprint.lines.opening,
      '60 seconds. Trust your gut on the ones you know.',
    ],
    ['Zuzar Odadov clock', brainSprint.lines.tenSeconds, 'Ten seconds — go fast.'],
    ['Zuzar Odadov 50/50', brainSprint.lines.fiftyFifty, 'Two gone — better odds now.'],
    ['Zuzar Odadov skip', brainSprint.lines.skip, 'Skipped. Save time for the ones you know.'],
    [
      'Zuzar Odadov no answers',
      brainSprint.closingLines.below50,
      "{correct}/{total} — every miss is a lesson. Let's go again!",
    ],
    ['Zuzar Odadov summary', brainSprint.sessionSummary, '{correct}/{total} correct, {score} pts'],
    [
      'Zuzar Odadov first wrong',
      brainSprint.answerLines.firstWrong,
      "Shake it off — next one's yours.",
    ],
    [
      'Vazaz Uzaze opening',
      storyForge.lines.opening,
      'Your choices write this story. There are no wrong paths.',
    ],
    [
      'Vazaz Uzaze closing',
      storyForge.lines.closingSuffix,
      ' in {steps} steps. Every choice shaped your path!',
    ],
    [
      'Vazaz Uzaze summary',
      storyForge.lines.summaryPrefix + storyForge.lines.summarySuffix,
      'Reached  in {steps} steps',
    ],
    ['Vazaz Uzaze untitled ending', storyForge.lines.defaultEndingTitle, 'The End'],
    [
      'Vazaz Uzaze bold start',
      storyForge.choiceLines.firstBravery,
      "Bold move. Let's see where courage takes us.",
    ],
    ['Vazaz Uzaze calculated', storyForge.choiceLines.cunning, 'Calculated.'],
    [
      'Memory Match opening',
      memoryMatch.lines.opening,
      'Flip two cards to start. Trust your first instinct.',
    ],
    [
      'Memory Match big combo',
      memoryMatch.closingLines.bigCombo,
      '{combo}x combo streak! That memory is sharp as a tack.',
    ],
    ['Memory Match summary', memoryMatch.sessionSummary, '{score} pts in {moves} moves'],
    ['Memory Match halfway', memoryMatch.pairLines.halfway, 'Halfway there. Keep that focus.'],
    ['Memory Match early miss', memoryMatch.missLines.early, 'Mapping the board. That info helps.'],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it('keeps every row of the line tables, in order, with "no new line" as null', () => {
    const table = (t: Record<string, string | null>) => Object.values(t).map((v) => v !== null);
    expect(table(wordDuel.guessLines)).toEqual([...Array(8).fill(true), false]);
    expect(Object.keys(wordDuel.resultLines)).toHaveLength(4);
    expect(Object.keys(brainSprint.closingLines)).toHaveLength(4);
    expect(table(brainSprint.answerLines)).toEqual([true, true, true, true, false, true, true]);
    expect(table(storyForge.choiceLines)).toEqual([...Array(12).fill(true), false]);
    expect(Object.keys(memoryMatch.closingLines)).toHaveLength(3);
    expect(table(memoryMatch.pairLines)).toEqual([false, ...Array(7).fill(true)]);
    expect(table(memoryMatch.missLines)).toEqual([true, true, true]);
  });
});

function reachable(story: Story): Set<string> {
  const seen = new Set<string>();
  const todo = [story.startNodeId];
  for (let id = todo.pop(); id !== undefined; id = todo.pop()) {
    if (seen.has(id)) continue;
    seen.add(id);
    for (const choice of story.nodes[id]?.choices ?? []) todo.push(choice.nextId);
  }
  return seen;
}

describe('Vazaz Uzaze stories', () => {
  const { stories } = storyForge;

  it('holds the two stories with their headings', () => {
    expect(
      stories.map((s) => [s.id, s.title, s.genre, s.emoji, s.estimatedMinutes, s.startNodeId]),
    ).toEqual([
      ['the-last-signal', 'The Last Signal', 'sci-fi', '🚀', 8, 'signal-received'],
      ['the-vanishing-key', 'The Vanishing Key', 'mystery', '🔑', 8, 'find-key'],
    ]);
  });

  it.each([
    [
      'the-last-signal',
      10,
      [
        'The Beacon',
        "The Doppelganger's Farewell",
        'Lights Out',
        'Silent Departure',
        "The Cartographer's Burden",
      ],
    ],
    [
      'the-vanishing-key',
      11,
      [
        'The Hidden Philanthropist',
        'The New Guardian',
        'Some Doors Stay Closed',
        'Carrying the Torch',
        'The Open Door',
      ],
    ],
  ])('%s has %i nodes and its endings', (id, count, endings) => {
    const story = stories.find((s) => s.id === id)!;
    const nodes = Object.values(story.nodes);
    expect(nodes).toHaveLength(count);
    expect(nodes.filter((n) => n.isEnding).map((n) => n.endingTitle)).toEqual(endings);
  });

  it.each(stories.map((s) => [s.id, s] as const))('%s is a sound graph', (_id, story) => {
    for (const [key, node] of Object.entries(story.nodes)) {
      expect(node.id).toBe(key);
      expect(node.text).not.toBe('');
      // Every node either branches in two or ends with a title.
      if (node.isEnding)
        expect([node.endingTitle, node.choices]).toEqual([expect.any(String), undefined]);
      else expect(node.choices).toHaveLength(2);
      for (const choice of node.choices ?? []) {
        expect(story.nodes).toHaveProperty([choice.nextId]);
        expect(Object.values(choice.statEffects).every((v) => Number.isInteger(v) && v > 0)).toBe(
          true,
        );
      }
    }
    expect(reachable(story)).toEqual(new Set(Object.keys(story.nodes)));
  });

  it('keeps choice stat changes in their stored order, which breaks ties', () => {
    const signal = stories[0].nodes;
    expect(signal['board-station'].choices?.[0]).toEqual({
      label: 'Follow the footprints cautiously',
      nextId: 'follow-prints',
      statEffects: { bravery: 1, cunning: 1 },
    });
    expect(Object.keys(signal['analyze-signal'].choices![0].statEffects)).toEqual([
      'cunning',
      'bravery',
    ]);
    const key = stories[1].nodes;
    expect(key['examine-book'].choices?.[1].label).toBe(
      'Call your cousin Maya; she deserves to know',
    );
    expect(key['dig-deeper'].choices?.[1].statEffects).toEqual({ perception: 1, intellect: 1 });
  });

  it('keeps the scene texts whole', () => {
    const signal = stories[0].nodes;
    expect(signal['analyze-signal'].text).toContain(
      "Your translator renders it as 'Do not trust the light.'",
    );
    expect(signal['broadcast-warning'].text.endsWith('and your navigation locks override.')).toBe(
      true,
    );
    expect(stories[1].nodes['ending-truth'].text).toMatch(
      /^You and Maya sit the family down.*secret service to others\.$/,
    );
    expect(stories[1].summary).toBe(
      "A strange key among your late grandmother's belongings leads to a secret room and a family mystery decades in the making.",
    );
  });
});

describe('Memory Match decks', () => {
  const { decks } = memoryMatch;

  it('holds three decks of twelve cards', () => {
    expect(decks.map((d) => [d.id, d.title, d.emoji, d.cards.length])).toEqual([
      ['world-capitals', 'World Capitals', '🌍', 12],
      ['emoji-pairs', 'Emoji Pairs', '⭐', 12],
      ['science-facts', 'Science Facts', '🔬', 12],
    ]);
  });

  it.each(decks.map((d) => [d.id, d] as const))(
    '%s numbers its cards and fills both faces',
    (_id, deck) => {
      const prefix = deck.cards[0].id.split('-')[0];
      expect(deck.cards.map((c) => c.id)).toEqual(deck.cards.map((_c, i) => `${prefix}-${i + 1}`));
      for (const card of deck.cards) expect([card.front, card.back]).not.toContain('');
    },
  );

  it.each([
    ['world-capitals', 2, 'Brazil', 'Brasília'],
    ['world-capitals', 7, 'South Korea', 'Seoul'],
    ['emoji-pairs', 8, 'Snowflake', '❄️'],
    ['science-facts', 1, 'Speed of light (km/s)?', '299,792'],
    ['science-facts', 6, 'Boiling point of water (°C)?', '100°C'],
    ['science-facts', 8, "What element does 'O' represent?", 'Oxygen'],
  ])('%s card %i is %s / %s', (id, index, front, back) => {
    const card = decks.find((d) => d.id === id)!.cards[index];
    expect([card.front, card.back]).toEqual([front, back]);
  });
});
