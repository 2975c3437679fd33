// What the page does with a game's "complete" event: the closing line and the session record.
import * as memoryMatch from './memory_match/logic';
import * as wordDuel from './word_duel/logic';
import type { SessionRecord, SessionSource } from './record';
import { newSessionRecord } from './record';
import * as storyForge from './story_forge/logic';
import * as brainSprint from './brain_sprint/logic';

export type GameCompletion =
  | { gameId: 'word-duel'; result: wordDuel.WordDuelResult }
  | { gameId: 'brain-sprint'; result: brainSprint.BrainSprintResult }
  | { gameId: 'story-forge'; result: storyForge.StoryForgeResult }
  | { gameId: 'memory-match'; result: memoryMatch.MemoryMatchResult };

export interface CompletionLines {
  closingLine: string;
  summary: string;
}

export function completionLines(completion: GameCompletion): CompletionLines {
  switch (completion.gameId) {
    case 'word-duel':
      return lines(wordDuel, completion.result);
    case 'brain-sprint':
      return lines(brainSprint, completion.result);
    case 'story-forge':
      return lines(storyForge, completion.result);
    case 'memory-match':
      return lines(memoryMatch, completion.result);
  }
}

function lines<R>(
  game: { closingLine(result: R): string; sessionSummary(result: R): string },
  result: R,
): CompletionLines {
  return { closingLine: game.closingLine(result), summary: game.sessionSummary(result) };
}

// The new closing line and the session to record with it.
export function completeGame(
  completion: GameCompletion,
  source?: SessionSource,
): { closingLine: string; session: SessionRecord } {
  const { closingLine, summary } = completionLines(completion);
  return {
    closingLine,
    session: newSessionRecord(completion.gameId, summary, closingLine, source),
  };
}
