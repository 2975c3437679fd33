// How a failure reads to a person: a short sentence first, the back end's own words under it.

export interface FailureView {
  // The plain sentence that leads.
  lead: string;
  // The raw text as the back end gave it, or '' when the lead already is that text.
  details: string;
}

export const keyRefusedLead = 'The server refused the API key.';
export const unreachableLead = 'The server could not be reached at this address.';
export const answeredErrorLead = 'The server answered with an error.';

const refusedStatus = /^HTTP 40[13]\b/;
// What a refusing service writes in its reply body.
const refusedBody = /invalid_api_key|incorrect api key|authentication_error|"unauthorized"/i;
const unreachable = /^(?:Network error reaching |failed to reach |Could not reach )/i;
const answeredError = /^(?:HTTP \d{3}\b|Provider returned )/;
const imageFailure = 'OpenAI image generation failed: ';

// The plain sentence for a transport failure; none for a message that is already the system's
// own plain words.
export function plainCause(raw: string): string | null {
  let text = raw.trim();
  const quoted = text.startsWith(imageFailure);
  if (quoted) text = text.slice(imageFailure.length).trim();
  // A reply body passed on as it came.
  const body = quoted || text.startsWith('{');
  if (refusedStatus.test(text) || (body && refusedBody.test(text))) return keyRefusedLead;
  if (unreachable.test(text)) return unreachableLead;
  if (body || answeredError.test(text)) return answeredErrorLead;
  return null;
}

// A turn's failure: the plain sentence leads when there is one, else the message itself.
export function describeFailure(raw: string): FailureView {
  const lead = plainCause(raw);
  return lead ? { lead, details: raw } : { lead: raw, details: '' };
}

// A failure under a fixed text of its own ("Could not generate image."): the fixed text leads,
// then the plain cause when one is known, and the raw text under it.
export function describeFixedFailure(fixed: string, raw: string): FailureView {
  if (!raw.trim() || raw.trim() === fixed) return { lead: fixed, details: '' };
  const cause = plainCause(raw);
  return { lead: cause ? `${fixed} ${cause}` : fixed, details: raw };
}
