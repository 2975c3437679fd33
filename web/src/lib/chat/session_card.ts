// The header's counters and what the session card, the compaction notice, the memory card and
// the model status badge show.
import type { FullMemoryStats } from '../../generated/command-results';
import type { Clock } from '../clock';
import type { ChainEntryView, ChatSettingsView, MessageView } from './records';
import { firstEnabled } from './records';
import { chatKeyIsOpenAi, openAiSpeechRow, systemSpeechRow, ttsProviderTable } from '../providers';

export const defaultContextLimit = 128000;
export const compactionNoticeMs = 4000;

export interface ContextUpdate {
  conversationId: string;
  estimatedTokens: number;
  modelContextLimit: number;
  messageCount: number;
  compactionCount: number;
}

export interface CompactionEvent {
  conversationId: string;
  compactionCount: number;
  summaryPreview: string;
}

export function usagePercent(tokens: number, limit: number): number {
  const percent = Math.round((tokens / limit) * 100);
  return Math.min(100, Math.max(0, percent));
}

// The header counters of the chat page; "context-update" makes them exact after each turn.
export class HeaderCounters {
  estimatedTokens = 0;
  contextLimit = defaultContextLimit;
  usagePercentage = 0;
  messageCount = 0;
  compactionOverride: number | null = null;
  notice: number | null = null;
  private cancelNotice: (() => void) | null = null;

  // `changed` is told when the notice's period ends.
  constructor(
    private readonly clock: Clock,
    private readonly changed: () => void = () => {},
  ) {}

  // A change of conversation: a local estimate from what is loaded; the limit stays unless the
  // back end gave one. The count is the stored total where only the newest messages are loaded.
  // `storedTokens`: the back end's estimate of the whole conversation, when known; the shown
  // messages may be only its newest pages. `storedLimit`: the back end's context limit, when known.
  prepare(
    shown: readonly MessageView[],
    storedCount = 0,
    storedTokens: number | null = null,
    storedLimit: number | null = null,
  ): void {
    if (storedLimit !== null && storedLimit > 0) this.contextLimit = storedLimit;
    const characters = shown.reduce((sum, m) => sum + m.content.length, 0);
    this.estimatedTokens = storedTokens ?? Math.round(characters / 4);
    this.usagePercentage = usagePercent(this.estimatedTokens, this.contextLimit);
    this.messageCount = Math.max(shown.length, storedCount);
    this.compactionOverride = null;
    this.clearNotice();
  }

  // True when the payload was the active conversation's, so the memory counts are read again.
  contextUpdate(payload: ContextUpdate, activeConversationId: string): boolean {
    if (payload.conversationId !== activeConversationId) return false;
    this.estimatedTokens = payload.estimatedTokens;
    this.contextLimit = payload.modelContextLimit;
    this.messageCount = payload.messageCount;
    this.usagePercentage = Math.min(
      100,
      Math.round((payload.estimatedTokens / payload.modelContextLimit) * 100),
    );
    this.compactionOverride = payload.compactionCount;
    return true;
  }

  compaction(payload: CompactionEvent, activeConversationId: string): void {
    if (payload.conversationId !== activeConversationId) return;
    this.compactionOverride = payload.compactionCount;
    this.cancelNotice?.();
    this.notice = payload.compactionCount;
    this.cancelNotice = this.clock.after(compactionNoticeMs, () => {
      this.notice = null;
      this.cancelNotice = null;
      this.changed();
    });
  }

  shownCompactionCount(activeSummary: { compactionCount?: number } | undefined): number {
    return this.compactionOverride ?? activeSummary?.compactionCount ?? 0;
  }

  clearNotice(): void {
    this.cancelNotice?.();
    this.cancelNotice = null;
    this.notice = null;
  }
}

export function compactionNoticeText(count: number): string {
  return `Context compacted · ${count}x total`;
}

export function tokenText(tokens: number, limit: number): string {
  const used = tokens >= 1000 ? `${(tokens / 1000).toFixed(1)}k` : String(tokens);
  const whole =
    limit >= 1_000_000 ? `${Math.round(limit / 1_000_000)}M` : `${Math.round(limit / 1000)}k`;
  return `${used} / ${whole}`;
}

export function usageBar(percent: number): { width: string; colour: string; label: string } {
  const colour = percent > 80 ? '#f87171' : percent > 60 ? '#fbbf24' : '#d4a06a';
  return { width: `${Math.max(percent, 1)}%`, colour, label: `${percent}%` };
}

export function compactionBadge(count: number): { text: string; tooltip: string } | null {
  if (count <= 0) return null;
  return { text: `⟳${count}`, tooltip: 'Times this conversation has been compacted' };
}

// The count never reads below what is on screen: an opening line arrives after the count was
// taken and before any turn updates it.
export function countShown(counted: number, shownCount: number): number {
  return Math.max(counted, shownCount);
}

export function messageBadge(count: number): string {
  return `${count} ${count === 1 ? 'msg' : 'msgs'}`;
}

export function modelName(model: string): string {
  const name = model.startsWith('openai-codex/') ? model.slice('openai-codex/'.length) : model;
  return name === '' ? 'No model' : name;
}

export function capabilityChip(vision: boolean): { text: string; dimmed: boolean } {
  return vision ? { text: 'Vision', dimmed: false } : { text: 'Text only', dimmed: true };
}

export const statusColours: Readonly<Record<string, string>> = {
  ready: '#4ade80',
  connecting: '#fbbf24',
  error: '#f87171',
};

const thinkingCycle = ['off', 'low', 'high'];

export function thinkLabel(thinkingLevel: string | undefined): string {
  const level = thinkingLevel ?? 'off';
  return `Think: ${level.charAt(0).toUpperCase()}${level.slice(1)}`;
}

export function nextThinkingLevel(thinkingLevel: string | undefined): string {
  const at = thinkingCycle.indexOf(thinkingLevel ?? 'off');
  return at < 0 ? 'off' : thinkingCycle[(at + 1) % thinkingCycle.length];
}

export function thinkPulses(thinkingLevel: string | undefined, isTyping: boolean): boolean {
  return isTyping && (thinkingLevel ?? 'off') !== 'off';
}

export interface VoiceToggle {
  muted: boolean;
  label: string;
  tooltip: string;
}

export function voiceToggle(settings: {
  autoPlay: boolean;
  ttsChain: ChainEntryView[];
}): VoiceToggle {
  const entry = firstEnabled(settings.ttsChain);
  const tooltip = settings.autoPlay
    ? 'Voice auto-play ON — click to mute'
    : 'Voice auto-play OFF — click to enable';
  if (!settings.autoPlay || !entry) return { muted: true, label: 'Muted', tooltip };
  return { muted: false, label: (entry.label ?? '').replace(/\s*tts$/i, ''), tooltip };
}

export const voiceNeedsKeyNote = ' · needs a key: add one in Settings → Voice';

// The speech providers that need a key of their own (the system voice needs none).
export const keyedSpeechProviders = ttsProviderTable.filter((p) => p.requiresApiKey).map((p) => p.id);

// No enabled speech entry can speak: every one needs a key and none has one (the chat's OpenAI
// key serves OpenAI speech while the chat provider is OpenAI).
export function voiceNeedsKey(
  settings: { provider: string; apiKey: string; baseUrl?: string; ttsChain: { enabled: boolean; providerId?: string }[] },
  storedSpeechKeys: ReadonlySet<string>,
): boolean {
  const enabled = settings.ttsChain.filter((e) => e.enabled !== false);
  if (enabled.length === 0) return false;
  return enabled.every((e) => {
    const id = e.providerId ?? '';
    if (!keyedSpeechProviders.includes(id)) return id !== systemSpeechRow.id;
    if (storedSpeechKeys.has(id)) return false;
    return !(id === openAiSpeechRow.id && chatKeyIsOpenAi({ provider: settings.provider, baseUrl: settings.baseUrl ?? '' }) && settings.apiKey.trim() !== '');
  });
}

// The chip as shown: a voice that cannot speak for want of a key says so on the chip itself,
// in the warning colour rather than the success one.
export function voiceChip(toggle: VoiceToggle, needsKey: boolean): { tone: 'on' | 'muted' | 'needs-key'; mark: string } {
  if (toggle.muted) return { tone: 'muted', mark: '' };
  return needsKey ? { tone: 'needs-key', mark: 'No key' } : { tone: 'on', mark: '' };
}

// A toggle that reads "Muted" mutes every spoken reply, the system voice's included.
export function repliesMuted(settings: { autoPlay: boolean; ttsChain: ChainEntryView[] }): boolean {
  return voiceToggle(settings).muted;
}

export interface SessionDetails {
  tokens: string | null;
  bar: ReturnType<typeof usageBar> | null;
  compaction: ReturnType<typeof compactionBadge>;
  messages: string;
}

// The card's second row, or null while the session details are off.
export function sessionDetails(
  settings: Pick<ChatSettingsView, 'showSessionDetails' | 'showContextBar'>,
  counters: {
    estimatedTokens: number;
    contextLimit: number;
    usagePercentage: number;
    messageCount: number;
  },
  compactionCount: number,
): SessionDetails | null {
  if (!settings.showSessionDetails) return null;
  const context = settings.showContextBar;
  return {
    tokens: context ? tokenText(counters.estimatedTokens, counters.contextLimit) : null,
    bar: context ? usageBar(counters.usagePercentage) : null,
    compaction: compactionBadge(compactionCount),
    messages: messageBadge(counters.messageCount),
  };
}

// `get_memory_browser`'s counts.
export type MemoryStats = FullMemoryStats;

export interface MemoryChip {
  icon: string;
  label: string;
  count: number;
  tooltip: string;
}

// Two rows of two, or null (no card) while nothing is remembered or nothing was read yet.
export function memoryChips(stats: MemoryStats | null): MemoryChip[][] | null {
  if (!stats) return null;
  const total =
    stats.episodeCount +
    stats.semanticFactCount +
    stats.preferenceCount +
    stats.relationshipEventCount;
  if (!(total > 0)) return null;
  return [
    [
      {
        icon: '📝',
        label: 'Episodes',
        count: stats.episodeCount,
        tooltip: 'Conversation episodes remembered',
      },
      {
        icon: '🧠',
        label: 'Facts',
        count: stats.semanticFactCount,
        tooltip: 'Facts learned about you',
      },
    ],
    [
      { icon: '💡', label: 'Prefs', count: stats.preferenceCount, tooltip: 'Your preferences' },
      {
        icon: '💛',
        label: 'Moments',
        count: stats.relationshipEventCount,
        tooltip: 'Relationship moments',
      },
    ],
  ];
}

// `get_memory_browser`'s stats; a failed read keeps what was shown before.
export async function refreshMemoryStats(
  read: () => Promise<{ stats: MemoryStats }>,
  previous: MemoryStats | null,
): Promise<MemoryStats | null> {
  try {
    return (await read()).stats;
  } catch {
    return previous;
  }
}

export function modelStatusBadge(
  model: string,
  modeStatus: string = 'limited',
): { live: boolean; name: string; status: string } {
  const live = modeStatus === 'live';
  return { live, name: modelName(model), status: live ? 'Connected' : 'Limited' };
}
