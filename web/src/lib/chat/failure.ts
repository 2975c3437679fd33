// How a failure reads to a person: a short sentence first, the back end's own words under it.
// The back end's failure texts are read by the generated list of their openings, never guessed.

import failureTexts from '../../generated/failure-texts.json';

export interface FailureView {
  // The plain sentence that leads.
  lead: string;
  // The raw text as the back end gave it, or '' when the lead already is that text.
  details: string;
}

export const keyRefusedLead = 'The server refused the API key.';
export const unreachableLead = 'The server could not be reached at this address.';
export const answeredErrorLead = 'The server answered with an error.';

export type FailureMeaning = 'unreachable' | 'status' | 'answered' | 'quoted_body' | 'not_configured';

export interface FailureText {
  name: string;
  prefix: string;
  meaning: FailureMeaning;
}

export const backEndFailures = failureTexts as readonly FailureText[];

// The listed text a failure opens with, if any.
export function failureOf(raw: string): FailureText | undefined {
  const text = raw.trim();
  return backEndFailures.find((f) => text.startsWith(f.prefix));
}

// Whether a failure says a service has no key configured.
export function isNotConfigured(raw: string): boolean {
  return failureOf(raw)?.meaning === 'not_configured';
}

// What a refusing service writes in its reply body: the providers' own words, not ours.
const refusedBody = /invalid_api_key|incorrect api key|authentication_error|"unauthorized"/i;

function statusAfter(text: string, prefix: string): number {
  return Number.parseInt(text.slice(prefix.length), 10);
}

// The plain sentence for a transport failure; none for a message that is already the system's
// own plain words.
export function plainCause(raw: string): string | null {
  const text = raw.trim();
  const known = failureOf(text);
  if (known?.meaning === 'quoted_body') {
    return refusedBody.test(text.slice(known.prefix.length)) ? keyRefusedLead : answeredErrorLead;
  }
  // A reply body passed on as it came.
  if (!known && text.startsWith('{')) return refusedBody.test(text) ? keyRefusedLead : answeredErrorLead;
  switch (known?.meaning) {
    case 'unreachable':
      return unreachableLead;
    case 'status': {
      const status = statusAfter(text, known.prefix);
      return status === 401 || status === 403 ? keyRefusedLead : answeredErrorLead;
    }
    case 'answered':
      return answeredErrorLead;
    default:
      return null;
  }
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

// Two lines of the toast at most: a longer lead is cut at a word with an ellipsis, as the
// details under it are clamped, so the toast never grows over what is below it.
export const toastLeadChars = 110;

export function toastLead(lead: string): string {
  const text = lead.trim();
  if (text.length <= toastLeadChars) return text;
  const cut = text.slice(0, toastLeadChars - 1);
  const space = cut.lastIndexOf(' ');
  return `${(space > toastLeadChars / 2 ? cut.slice(0, space) : cut).trimEnd()}…`;
}
