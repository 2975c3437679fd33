import { describe, expect, it } from 'vitest';

import { conversationDayLabel, formatMessageTime } from './time_labels';

// Times are built from local parts, so the cases hold in every time zone.
const local = (y: number, m: number, d: number, h = 12, min = 0) =>
  new Date(y, m - 1, d, h, min).toISOString();
const now = () => new Date(2026, 2, 5, 9, 30);

// The locale writes its own blank (often a narrow no-break space) before the day period.
const loose = (label: string) => label.replace(/\s/g, ' ');

describe('the message time label', () => {
  it.each([
    ['today, afternoon', local(2026, 3, 5, 15, 5), 'Today at 3:05 PM'],
    ['today, just after midnight', local(2026, 3, 5, 0, 0), 'Today at 12:00 AM'],
    ['today, last minute', local(2026, 3, 5, 23, 59), 'Today at 11:59 PM'],
    ['yesterday is a date', local(2026, 3, 4, 8, 7), 'Mar 4 at 8:07 AM'],
    ['another year shows no year', local(2025, 3, 5, 15, 5), 'Mar 5 at 3:05 PM'],
    ['tomorrow is a date too', local(2026, 3, 6, 10, 0), 'Mar 6 at 10:00 AM'],
  ])('%s', (_name, createdAt, label) => {
    expect(loose(formatMessageTime(createdAt, now, 'en-US'))).toBe(label);
  });

  it('each locale keeps its own writing, whichever was asked first', () => {
    const at = local(2025, 3, 5, 15, 5);
    const labels = ['en-US', 'de-DE', 'en-US'].map((l) => loose(formatMessageTime(at, now, l)));
    expect(labels).toEqual(['Mar 5 at 3:05 PM', '5. März at 15:05', 'Mar 5 at 3:05 PM']);
  });
});

describe('the sidebar day label', () => {
  it.each([
    ['today', local(2026, 3, 5, 0, 0), 'Today'],
    ['yesterday, late', local(2026, 3, 4, 23, 59), 'Yesterday'],
    ['two days ago', local(2026, 3, 3), 'Mar 3'],
    ['a year ago on the same day', local(2025, 3, 5), 'Mar 5'],
    ['an earlier month', local(2026, 2, 28), 'Feb 28'],
  ])('%s', (_name, updatedAt, label) => {
    expect(conversationDayLabel(updatedAt, now, 'en-US')).toBe(label);
  });

  it.each([
    ['across a month end', new Date(2026, 2, 1, 8), local(2026, 2, 28, 22)],
    ['across a year end', new Date(2026, 0, 1, 0, 30), local(2025, 12, 31, 23)],
    ['across a leap day', new Date(2028, 2, 1, 7), local(2028, 2, 29, 7)],
  ])('yesterday %s', (_name, today, updatedAt) => {
    expect(conversationDayLabel(updatedAt, () => today, 'en-US')).toBe('Yesterday');
  });
});
