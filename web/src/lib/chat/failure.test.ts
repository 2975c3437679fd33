import { describe, expect, it } from 'vitest';

import { answeredErrorLead, backEndFailures, describeFailure, describeFixedFailure, keyRefusedLead, toastLead, toastLeadChars, unreachableLead } from './failure';

describe('a failure as a person reads it', () => {
  const refused = 'HTTP 401 Unauthorized from http://127.0.0.1:8080/v1/chat/completions: {"error": {"message": "bad key"}}';
  const cases = [
    { name: 'a refused key', raw: refused, lead: keyRefusedLead },
    { name: 'a forbidden key', raw: 'HTTP 403 Forbidden from https://x.example/v1: nope', lead: keyRefusedLead },
    { name: 'a refusal body without a status', raw: '{"error":{"code":"invalid_api_key"}}', lead: keyRefusedLead },
    { name: 'an address nobody answers', raw: 'Network error reaching http://127.0.0.1:9/v1/chat/completions: Could not connect', lead: unreachableLead },
    { name: 'the short unreachable form', raw: 'failed to reach provider', lead: unreachableLead },
    { name: 'a server error', raw: 'HTTP 500 Internal Server Error from http://h/v1: boom', lead: answeredErrorLead },
    { name: 'a status without a body', raw: 'Provider returned 502 Bad Gateway', lead: answeredErrorLead },
    { name: 'the Responses API refusing the key', raw: 'Responses API error (401): {"error": {"message": "Incorrect API key provided"}}', lead: keyRefusedLead },
    { name: 'the Responses API forbidding', raw: 'Responses API error (403): {}', lead: keyRefusedLead },
    { name: 'the Responses API failing otherwise', raw: 'Responses API error (500): upstream', lead: answeredErrorLead },
    { name: 'the Responses API out of reach', raw: 'Responses API request failed: Could not connect to server', lead: unreachableLead },
  ];
  for (const c of cases) {
    it(`${c.name} leads with a plain sentence and keeps the raw text byte for byte`, () => {
      expect(describeFailure(c.raw)).toEqual({ lead: c.lead, details: c.raw });
    });
  }

  it("the system's own plain message stays as it is, with nothing under it", () => {
    expect(describeFailure('This conversation was deleted.')).toEqual({ lead: 'This conversation was deleted.', details: '' });
  });

  it("a fixed text leads; the cause follows it, and the back end's words go under it", () => {
    const raw = 'OpenAI image generation failed: {"error":{"code":"invalid_api_key"}}';
    expect(describeFixedFailure('Could not generate image.', raw)).toEqual({
      lead: `Could not generate image. ${keyRefusedLead}`,
      details: raw,
    });
    const missing = 'Add an OpenAI API key in Agent Profile before generating images.';
    expect(describeFixedFailure('Could not generate image.', missing)).toEqual({ lead: 'Could not generate image.', details: missing });
    expect(describeFixedFailure('Could not generate image.', '')).toEqual({ lead: 'Could not generate image.', details: '' });
  });
});

describe("the back end's failure texts", () => {
  it('every text the page classifies is in the generated list, so a reworded one fails here', () => {
    const prefixes = backEndFailures.map((f) => f.prefix);
    for (const opening of ['HTTP ', 'Network error reaching ', 'failed to reach provider', 'Provider returned ', 'Responses API error (', 'Responses API request failed: ', 'OpenAI image generation failed: ']) {
      expect(prefixes).toContain(opening);
    }
    expect(backEndFailures.find((f) => f.meaning === 'not_configured')?.prefix).toMatch(/^Whisper API key not configured/);
  });
});

describe("the toast's lead", () => {
  it('stays whole up to two lines and is cut at a word with an ellipsis beyond', () => {
    expect(toastLead(keyRefusedLead)).toBe(keyRefusedLead);
    const long = `Responses API error (418): ${'teapot '.repeat(40)}`;
    const shown = toastLead(long);
    expect([shown.length <= toastLeadChars, shown.endsWith('…'), long.startsWith(shown.slice(0, -1))]).toEqual([true, true, true]);
    expect(toastLead('x'.repeat(300))).toBe(`${'x'.repeat(toastLeadChars - 1)}…`);
  });
});
