// The name the games show for the companion.
export function displayName(companionName: string): string {
  return companionName === '' ? 'Companion' : companionName;
}
