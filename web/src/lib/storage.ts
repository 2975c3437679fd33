// The only keys the interface keeps in the webview's local storage.
export const storageKeys = {
  activeConversationId: 'velmora.activeConversationId',
  sidebarCollapsed: 'velmora_sidebar_collapsed',
  recentEmojis: 'velmora.recentEmojis',
  gamesState: 'velmora.games.state',
} as const;

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readKey(key: string): string | null {
  return storage()?.getItem(key) ?? null;
}

export function writeKey(key: string, value: string): void {
  storage()?.setItem(key, value);
}

export function removeKey(key: string): void {
  storage()?.removeItem(key);
}
