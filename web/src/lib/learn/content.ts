// The learn page's own fixed content: the AI-foundations guides and the language cards.

export interface Guide {
  id: string;
  title: string;
  summary: string;
  insight: string;
  practice: string;
}

export const guides: Guide[] = [
  {
    id: 'ai-basics-1',
    title: 'Ask for the shape, not just the topic',
    summary: 'Better prompts usually specify the output shape, not only the subject.',
    insight:
      'If you ask for "a plan with milestones and risks," the AI has a clearer job than if you only say "help me think about this."',
    practice: 'What kind of structure do you wish AI gave you more often?',
  },
  {
    id: 'ai-basics-2',
    title: 'Verification changes trust',
    summary: 'AI feels more dependable when it shows where something came from or clearly says it is inferring.',
    insight:
      'For unstable facts, asking the model to verify with current sources changes the quality of the answer dramatically.',
    practice: 'Where do you personally draw the line between "good enough" and "needs verification"?',
  },
  {
    id: 'ai-basics-3',
    title: 'Iteration beats one-shot prompting',
    summary: 'The best AI sessions usually come from one strong draft plus revision, not one perfect first ask.',
    insight: 'A good second turn often narrows tone, depth, or edge cases instead of restarting from zero.',
    practice: 'What do you most often want to refine in AI output: tone, depth, structure, or risk?',
  },
];

export interface Language {
  id: string;
  name: string;
  nativeName: string;
  flag: string;
  level: string;
  hasContent: boolean;
}

export const languages: Language[] = [
  { id: 'spanish', name: 'Spanish', nativeName: 'Español', flag: '🇪🇸', level: 'A1 → B1', hasContent: true },
  { id: 'french', name: 'French', nativeName: 'Français', flag: '🇫🇷', level: 'A1 starter', hasContent: true },
  { id: 'german', name: 'German', nativeName: 'Deutsch', flag: '🇩🇪', level: 'Coming soon', hasContent: false },
  { id: 'japanese', name: 'Japanese', nativeName: '日本語', flag: '🇯🇵', level: 'Coming soon', hasContent: false },
  { id: 'portuguese', name: 'Portuguese', nativeName: 'Português', flag: '🇧🇷', level: 'Coming soon', hasContent: false },
  { id: 'italian', name: 'Italian', nativeName: 'Italiano', flag: '🇮🇹', level: 'Coming soon', hasContent: false },
  { id: 'korean', name: 'Korean', nativeName: '한국어', flag: '🇰🇷', level: 'Coming soon', hasContent: false },
];

// Only the back end's course can be opened; every other card names what is coming.
export function languageBadge(language: Language): string {
  return language.id === 'spanish' ? language.level : 'Coming soon';
}

export function languageOpens(language: Language): boolean {
  return language.id === 'spanish';
}

export const ratings = [
  { rating: 'again', label: "Didn't get it" },
  { rating: 'hard', label: 'Still tricky' },
  { rating: 'good', label: 'Got it' },
  { rating: 'easy', label: 'Too easy!' },
] as const;
export type Rating = (typeof ratings)[number]['rating'];
