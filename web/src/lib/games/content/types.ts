// Records of the games' content; the data itself is generated into the sibling modules.

export interface GameCatalogueEntry {
  id: string;
  title: string;
  emoji: string;
  durationLabel: string;
  summary: string;
}

export interface QuestionPrompt {
  id: string;
  category: string;
  prompt: string;
}

export interface QuestionDetails {
  // Replaces the generated prompt where that one has no single right answer as asked.
  prompt?: string;
  // Shown in this order.
  options: readonly string[];
  answer: string;
  explanation: string;
}

export interface Question extends QuestionPrompt, Omit<QuestionDetails, 'prompt'> {}

export interface StoryChoice {
  label: string;
  nextId: string;
  // Entry order decides ties between equal changes.
  statEffects: Readonly<Record<string, number>>;
}

// A node has either choices or an ending; one with neither ends the path without a title.
export interface StoryNode {
  id: string;
  text: string;
  choices?: readonly StoryChoice[];
  isEnding?: boolean;
  endingTitle?: string;
}

export interface Story {
  id: string;
  title: string;
  genre: string;
  emoji: string;
  summary: string;
  estimatedMinutes: number;
  startNodeId: string;
  nodes: Readonly<Record<string, StoryNode>>;
}

export interface DeckCard {
  id: string;
  front: string;
  back: string;
}

export interface Deck {
  id: string;
  title: string;
  emoji: string;
  summary: string;
  cards: readonly DeckCard[];
}
