// Chat page inputs that a test changes after mounting, as the root page does.
export function reactiveProps<T extends Record<string, unknown>>(initial: T): T {
  const props = $state(initial);
  return props;
}
