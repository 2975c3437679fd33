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

export function shortDay(date: Date, locale?: string): string {
  return date.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

export function clockTime(date: Date, locale?: string): string {
  return date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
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
