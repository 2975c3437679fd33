import { describe, expect, it } from 'vitest';

import { ManualClock } from '../manual_clock';
import {
  HeaderCounters,
  capabilityChip,
  compactionBadge,
  compactionNoticeText,
  countShown,
  memoryChips,
  messageBadge,
  modelName,
  modelStatusBadge,
  nextThinkingLevel,
  refreshMemoryStats,
  repliesMuted,
  sessionDetails,
  thinkLabel,
  thinkPulses,
  tokenText,
  usageBar,
  voiceChip,
  voiceToggle,
  voiceNeedsKey,
} from './session_card';

describe('the voice chip without a key', () => {
  const on = { muted: false, label: 'OpenAI', tooltip: 'Voice auto-play ON — click to mute' };
  const off = { muted: true, label: 'Muted', tooltip: 'Voice auto-play OFF — click to enable' };
  it.each([
    ['speaking', on, false, { tone: 'on', mark: '' }],
    ['needing a key', on, true, { tone: 'needs-key', mark: 'No key' }],
    ['muted', off, true, { tone: 'muted', mark: '' }],
  ])('%s', (_name, toggle, needsKey, chip) => {
    expect(voiceChip(toggle, needsKey)).toEqual(chip);
  });
});

describe('the message count beside what is shown', () => {
  // The opening line shows before any turn has counted it.
  it.each([
    [0, 1, 1],
    [340, 50, 340],
    [0, 0, 0],
  ])('counted %i with %i shown reads %i', (counted, shownCount, count) => {
    expect(countShown(counted, shownCount)).toBe(count);
  });
});

const message = (content: string) => ({
  id: content,
  conversationId: 'c1',
  role: 'user',
  content,
  createdAt: '2026-03-05T12:00:00Z',
});

const update = (changes: object = {}) => ({
  conversationId: 'c1',
  estimatedTokens: 12345,
  modelContextLimit: 200000,
  messageCount: 7,
  compactionCount: 2,
  ...changes,
});

describe('the header counters', () => {
  it('a change of conversation estimates from the loaded text and keeps the last limit', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.contextUpdate(update({ modelContextLimit: 1000 }), 'c1');
    counters.prepare([message('a'.repeat(1001)), message('b'.repeat(1001))]);
    expect(counters).toMatchObject({
      estimatedTokens: 501,
      contextLimit: 1000,
      usagePercentage: 50,
      messageCount: 2,
      compactionOverride: null,
    });
  });

  it('the limit the back end gave with a read is the one shown, the same as its "context-update"', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.contextUpdate(update({ estimatedTokens: 49, modelContextLimit: 1_000_000 }), 'c1');
    counters.prepare([message('a')], 0, 1500, 1_000_000);
    expect(tokenText(counters.estimatedTokens, counters.contextLimit)).toBe('1.5k / 1M');
    // A read without one keeps the limit last known.
    counters.prepare([message('a')], 0, 1500, null);
    expect(counters.contextLimit).toBe(1_000_000);
  });

  it('with only the newest messages loaded, the count is the stored total', () => {
    const counters = new HeaderCounters(new ManualClock());
    for (const [stored, count] of [[500, 500], [1, 2], [0, 2]]) {
      counters.prepare([message('a'), message('b')], stored);
      expect(counters.messageCount).toBe(count);
    }
  });

  it('the local estimate is clamped at 100 %', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.prepare([message('x'.repeat(4 * 200000))]);
    expect([counters.estimatedTokens, counters.usagePercentage]).toEqual([200000, 100]);
  });

  it('"context-update" of the active conversation takes its figures', () => {
    const counters = new HeaderCounters(new ManualClock());
    expect(counters.contextUpdate(update(), 'c1')).toBe(true);
    expect(counters).toMatchObject({
      estimatedTokens: 12345,
      contextLimit: 200000,
      usagePercentage: 6,
      messageCount: 7,
      compactionOverride: 2,
    });
  });

  it('"context-update" of another conversation changes nothing', () => {
    const counters = new HeaderCounters(new ManualClock());
    const before = { ...counters };
    expect(counters.contextUpdate(update({ conversationId: 'c2' }), 'c1')).toBe(false);
    expect({ ...counters }).toEqual(before);
  });

  it('a usage above the limit shows 100 %', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.contextUpdate(update({ estimatedTokens: 300000 }), 'c1');
    expect(counters.usagePercentage).toBe(100);
  });

  it('"compaction-event" sets the badge at once and shows the notice for 4 s', () => {
    const clock = new ManualClock();
    const counters = new HeaderCounters(clock);
    counters.compaction({ conversationId: 'c1', compactionCount: 3, summaryPreview: 'x' }, 'c1');
    expect([counters.shownCompactionCount({ compactionCount: 1 }), counters.notice]).toEqual([
      3, 3,
    ]);
    clock.advance(3999);
    expect(counters.notice).toBe(3);
    clock.advance(1);
    expect(counters.notice).toBeNull();
  });

  it('tells the view when the notice goes', () => {
    const clock = new ManualClock();
    let changes = 0;
    const counters = new HeaderCounters(clock, () => changes++);
    counters.compaction({ conversationId: 'c1', compactionCount: 1, summaryPreview: '' }, 'c1');
    clock.advance(4000);
    expect(changes).toBe(1);
  });

  it('a new compaction restarts the notice; a change of conversation clears it', () => {
    const clock = new ManualClock();
    const counters = new HeaderCounters(clock);
    const event = (n: number) => ({ conversationId: 'c1', compactionCount: n, summaryPreview: '' });
    counters.compaction(event(1), 'c1');
    clock.advance(3000);
    counters.compaction(event(2), 'c1');
    clock.advance(3000);
    expect(counters.notice).toBe(2);
    counters.prepare([]);
    expect([counters.notice, counters.compactionOverride, clock.pending]).toEqual([null, null, 0]);
  });

  it('a compaction of another conversation is ignored', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.compaction({ conversationId: 'c2', compactionCount: 5, summaryPreview: '' }, 'c1');
    expect([counters.notice, counters.shownCompactionCount(undefined)]).toEqual([null, 0]);
  });

  it('the notice text', () => {
    expect(compactionNoticeText(3)).toBe('Context compacted · 3x total');
  });
});

describe('the context cluster', () => {
  it.each([
    [950, 1000000, '950 / 1M'],
    [12345, 128000, '12.3k / 128k'],
    [999, 128000, '999 / 128k'],
    [1000, 128000, '1.0k / 128k'],
    [0, 128000, '0 / 128k'],
    [1500000, 2000000, '1500.0k / 2M'],
    [5, 999999, '5 / 1000k'],
    [5, 1500000, '5 / 2M'],
  ])('%i tokens of %i read %s', (tokens, limit, text) => {
    expect(tokenText(tokens, limit)).toBe(text);
  });

  it.each([
    [0, '1%', '#d4a06a'],
    [60, '60%', '#d4a06a'],
    [61, '61%', '#fbbf24'],
    [80, '80%', '#fbbf24'],
    [81, '81%', '#f87171'],
    [100, '100%', '#f87171'],
  ])('%i %% is %s wide in %s', (percent, width, colour) => {
    expect(usageBar(percent)).toEqual({ width, colour, label: `${percent}%` });
  });

  it.each([
    [0, null],
    [1, { text: '⟳1', tooltip: 'Times this conversation has been compacted' }],
  ])('compaction badge for %i', (count, badge) => {
    expect(compactionBadge(count)).toEqual(badge);
  });

  it.each([
    [0, '0 msgs'],
    [1, '1 msg'],
    [2, '2 msgs'],
  ])('message badge for %i', (count, text) => {
    expect(messageBadge(count)).toBe(text);
  });

  const counters = {
    estimatedTokens: 950,
    contextLimit: 1000000,
    usagePercentage: 0,
    messageCount: 1,
  };
  it.each([
    [{ showSessionDetails: false, showContextBar: true }, null],
    [
      { showSessionDetails: true, showContextBar: false },
      { tokens: null, bar: null, compaction: null, messages: '1 msg' },
    ],
    [
      { showSessionDetails: true, showContextBar: true },
      {
        tokens: '950 / 1M',
        bar: { width: '1%', colour: '#d4a06a', label: '0%' },
        compaction: null,
        messages: '1 msg',
      },
    ],
  ])('second row with %j', (settings, row) => {
    expect(sessionDetails(settings, counters, 0)).toEqual(row);
  });
});

describe('the first row', () => {
  it.each([
    ['gpt-5.4', 'gpt-5.4'],
    ['openai-codex/gpt-5-codex', 'gpt-5-codex'],
    ['openai-codex/', 'No model'],
    ['', 'No model'],
    ['my/openai-codex/x', 'my/openai-codex/x'],
  ])('model %j shows %j', (model, name) => {
    expect(modelName(model)).toBe(name);
    expect(modelStatusBadge(model).name).toBe(name);
  });

  it('capability chip', () => {
    expect([capabilityChip(true), capabilityChip(false)]).toEqual([
      { text: 'Vision', dimmed: false },
      { text: 'Text only', dimmed: true },
    ]);
  });

  it.each([
    [undefined, 'Think: Off', 'low'],
    ['off', 'Think: Off', 'low'],
    ['low', 'Think: Low', 'high'],
    ['high', 'Think: High', 'off'],
    ['medium', 'Think: Medium', 'off'],
  ])('thinking level %j reads %s and goes to %s', (level, label, next) => {
    expect([thinkLabel(level), nextThinkingLevel(level)]).toEqual([label, next]);
  });

  it.each([
    ['low', true, true],
    ['low', false, false],
    ['off', true, false],
    [undefined, true, false],
  ])('think toggle with %j while typing %s pulses: %s', (level, typing, pulses) => {
    expect(thinkPulses(level, typing)).toBe(pulses);
  });

  const entry = (label: string, enabled = true) => ({ label, enabled });
  const on = 'Voice auto-play ON — click to mute';
  const off = 'Voice auto-play OFF — click to enable';
  it.each([
    ['on, OpenAI TTS', true, [entry('OpenAI TTS')], { muted: false, label: 'OpenAI', tooltip: on }],
    [
      'on, trailing tts in any case',
      true,
      [entry('Eleven  tts')],
      { muted: false, label: 'Eleven', tooltip: on },
    ],
    [
      'on, no TTS in the label',
      true,
      [entry('System voice')],
      { muted: false, label: 'System voice', tooltip: on },
    ],
    [
      'on, first enabled entry',
      true,
      [entry('A TTS', false), entry('B')],
      { muted: false, label: 'B', tooltip: on },
    ],
    [
      'on, no enabled entry',
      true,
      [entry('A', false)],
      { muted: true, label: 'Muted', tooltip: on },
    ],
    ['on, empty chain', true, [], { muted: true, label: 'Muted', tooltip: on }],
    ['off', false, [entry('OpenAI TTS')], { muted: true, label: 'Muted', tooltip: off }],
  ])('voice toggle %s', (_name, autoPlay, ttsChain, toggle) => {
    expect(voiceToggle({ autoPlay, ttsChain })).toEqual(toggle);
    expect(repliesMuted({ autoPlay, ttsChain })).toBe(toggle.muted);
  });

  it.each([
    ['live', true, 'Connected'],
    ['limited', false, 'Limited'],
    [undefined, false, 'Limited'],
  ])('model status badge for %j', (status, live, text) => {
    expect(modelStatusBadge('gpt-5.4', status)).toEqual({ live, name: 'gpt-5.4', status: text });
  });
});

describe('the memory card', () => {
  const stats = (e: number, f: number, p: number, r: number) => ({
    episodeCount: e,
    semanticFactCount: f,
    preferenceCount: p,
    relationshipEventCount: r,
    lastUpdated: null,
  });

  it.each([
    ['nothing read yet', null],
    ['all counts 0', stats(0, 0, 0, 0)],
  ])('%s: no card', (_name, read) => {
    expect(memoryChips(read)).toBeNull();
  });

  it('shows four chips in two rows with their counts', () => {
    expect(memoryChips(stats(0, 3, 0, 0))).toEqual([
      [
        { icon: '📝', label: 'Episodes', count: 0, tooltip: 'Conversation episodes remembered' },
        { icon: '🧠', label: 'Facts', count: 3, tooltip: 'Facts learned about you' },
      ],
      [
        { icon: '💡', label: 'Prefs', count: 0, tooltip: 'Your preferences' },
        { icon: '💛', label: 'Moments', count: 0, tooltip: 'Relationship moments' },
      ],
    ]);
  });

  it('a failed read keeps the previous stats', async () => {
    const previous = stats(1, 2, 3, 4);
    const fresh = stats(2, 2, 3, 4);
    expect(await refreshMemoryStats(async () => ({ stats: fresh }), previous)).toBe(fresh);
    expect(await refreshMemoryStats(() => Promise.reject('x'), previous)).toBe(previous);
    expect(await refreshMemoryStats(() => Promise.reject('x'), null)).toBeNull();
  });
});

describe('the voice chip says when no speech provider has a key', () => {
  const chain = (...ids: string[]) => ids.map((providerId) => ({ enabled: true, providerId }));
  it.each([
    ['OpenAI speech without any key', { provider: 'lmstudio', apiKey: '', ttsChain: chain('openai') }, [], true],
    ['OpenAI speech with its own key', { provider: 'lmstudio', apiKey: '', ttsChain: chain('openai') }, ['openai'], false],
    ['OpenAI speech with the chat OpenAI key', { provider: 'openai', apiKey: 'sk-1', ttsChain: chain('openai') }, [], false],
    ['a chat key of another provider does not serve', { provider: 'anthropic', apiKey: 'sk-a', ttsChain: chain('openai') }, [], true],
    ['a later entry with a key speaks', { provider: 'lmstudio', apiKey: '', ttsChain: chain('openai', 'elevenlabs') }, ['elevenlabs'], false],
    ['the system voice needs none', { provider: 'lmstudio', apiKey: '', ttsChain: chain('openai', 'browser') }, [], false],
    ['a disabled entry does not count', { provider: 'lmstudio', apiKey: '', ttsChain: [{ enabled: false, providerId: 'browser' }, ...chain('openai')] }, [], true],
  ])('%s', (_name, s, keys, needs) => {
    expect(voiceNeedsKey(s, new Set(keys))).toBe(needs);
  });
});
