// Labels of times as the chat page shows them, in local time and the given locale.

export type Now = () => Date;

export const systemNow: Now = () => new Date();

function sameDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

// Calendar arithmetic, so a day of 23 or 25 hours still has one yesterday.
function dayBefore(day: Date): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1);
}

const patterns = {
  day: { month: 'short', day: 'numeric' },
  clock: { hour: 'numeric', minute: '2-digit' },
} satisfies Record<string, Intl.DateTimeFormatOptions>;

// Each toLocale…String call builds a new ICU formatter, and the web process keeps the memory of
// the hundreds a page of messages and conversations asks for: one formatter per locale and pattern.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(pattern: keyof typeof patterns, locale?: string): Intl.DateTimeFormat {
  const key = `${pattern}\n${locale ?? ''}`;
  let found = formatters.get(key);
  if (!found) {
    found = new Intl.DateTimeFormat(locale, patterns[pattern]);
    formatters.set(key, found);
  }
  return found;
}

export function shortDay(date: Date, locale?: string): string {
  return formatter('day', locale).format(date);
}

export function clockTime(date: Date, locale?: string): string {
  return formatter('clock', locale).format(date);
}

// `formatMessageTime`: "Today at 3:05 PM", or "Mar 5 at 3:05 PM" on another day; never a year.
export function formatMessageTime(
  createdAt: string,
  now: Now = systemNow,
  locale?: string,
): string {
  const date = new Date(createdAt);
  const day = sameDay(date, now()) ? 'Today' : shortDay(date, locale);
  return `${day} at ${clockTime(date, locale)}`;
}

// The sidebar's group label of a conversation's `updatedAt`.
export function conversationDayLabel(
  updatedAt: string,
  now: Now = systemNow,
  locale?: string,
): string {
  const date = new Date(updatedAt);
  const today = now();
  if (sameDay(date, today)) return 'Today';
  if (sameDay(date, dayBefore(today))) return 'Yesterday';
  return shortDay(date, locale);
}
