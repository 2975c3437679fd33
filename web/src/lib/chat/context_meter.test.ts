import { describe, expect, it } from 'vitest';

import { ManualClock } from '../manual_clock';
import { HeaderCounters } from './session_card';

const message = (content: string) => ({ id: content.slice(0, 8), conversationId: 'c1', role: 'user', content, createdAt: '2026-01-01T00:00:00Z' });

describe('the context meter of a long conversation', () => {
  it('takes the stored estimate of the whole conversation, however much of it is loaded', () => {
    const counters = new HeaderCounters(new ManualClock());
    for (const loaded of [1, 3, 10]) {
      counters.prepare(Array.from({ length: loaded }, (_, i) => message(`${i}`.repeat(4000))), 340, 10571);
      expect([counters.estimatedTokens, counters.usagePercentage, counters.messageCount]).toEqual([10571, 8, 340]);
    }
  });

  it('without a stored estimate the loaded text is all there is', () => {
    const counters = new HeaderCounters(new ManualClock());
    counters.prepare([message('a'.repeat(400))], 0, null);
    expect(counters.estimatedTokens).toBe(100);
  });
});
