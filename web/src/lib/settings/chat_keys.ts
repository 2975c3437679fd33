// Which chat providers of a chain have no key stored, so a card that signs in with a key says
// "No key" before the user tries it, as the Voice section's cards do.

import { acceptsApiKey } from '../providers';

// The providers that take a key, each once, in the chain's order.
export function keyedProviders(chain: readonly { providerId: string }[]): string[] {
  return [...new Set(chain.map((e) => e.providerId).filter(acceptsApiKey))];
}

// Providers whose stored key reads empty. A read that fails (a locked keyring) proves nothing
// either way, so that provider is not called keyless.
export async function readMissingChatKeys(providerIds: readonly string[], read: (id: string) => Promise<string>): Promise<Set<string>> {
  const missing = await Promise.all(
    providerIds.map((id) =>
      read(id).then(
        (key) => (key.trim() ? '' : id),
        () => '',
      ),
    ),
  );
  return new Set(missing.filter(Boolean));
}

// Whether an entry's provider has a key to sign in with: one stored, or the key the settings hold
// for the current provider (saved with them).
export function chatKeyStored(providerId: string, missing: ReadonlySet<string>, s: { provider: string; apiKey: string }): boolean {
  if (providerId === s.provider && s.apiKey.trim()) return true;
  return !missing.has(providerId);
}
