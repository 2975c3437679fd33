import { describe, expect, it } from 'vitest';

import { noticeView } from './wizard.svelte';

describe("the wizard's notice", () => {
  it('a failed test leads with a plain sentence, keeps the raw text, and sends the success line away', () => {
    expect(noticeView({ kind: 'error', text: 'failed to reach provider' })).toEqual({
      kind: 'error',
      text: 'The server could not be reached at this address.',
      details: 'failed to reach provider',
      readiness: false,
    });
  });

  it("the system's own words stay as they are", () => {
    expect(noticeView({ kind: 'error', text: 'Base URL is required.' })).toEqual({ kind: 'error', text: 'Base URL is required.', details: '', readiness: false });
    expect(noticeView({ kind: 'success', text: 'Connected via ChatGPT.' })).toEqual({ kind: 'success', text: 'Connected via ChatGPT.', details: '', readiness: true });
    expect(noticeView(null)).toBeNull();
  });
});
