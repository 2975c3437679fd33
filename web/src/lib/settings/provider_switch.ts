// Switching the chat provider and adopting a ChatGPT sign-in, shared by the wizard and the
// settings panel. While a switch reads the new provider's key, the autosave holds its saves.

import { holdSaves } from '../autosave';
import * as commands from '../commands';
import type { EventPayloads } from '../events';
import { storedKeyMask } from '../providers';
import { settings } from '../stores/settings.svelte';

export interface Notice {
  kind: 'success' | 'error';
  text: string;
}

export type NoticeSink = (notice: Notice | null) => void;

export async function switchProvider(providerId: string, notice: NoticeSink = () => {}): Promise<boolean> {
  notice(null);
  const before = settings.current;
  const previous = {
    provider: before.provider,
    baseUrl: before.baseUrl,
    model: before.model,
    apiKey: before.apiKey,
  };
  const release = holdSaves();
  try {
    await commands.saveSettings(before);
    settings.applyProviderDefaults(providerId);
    const key = await commands.getProviderApiKey(providerId);
    settings.updateField('apiKey', typeof key === 'string' ? key : '');
    return true;
  } catch {
    // Field by field: a whole-record merge would re-derive them from the chain.
    for (const [name, value] of Object.entries(previous)) {
      settings.updateField(name as keyof typeof previous, value);
    }
    notice({ kind: 'error', text: 'Could not switch providers.' });
    return false;
  } finally {
    release();
  }
}

export async function adoptChatGptSignIn(
  payload: EventPayloads['oauth-complete'],
  notice: NoticeSink = () => {},
): Promise<void> {
  if (payload.success !== true) return;
  if (payload.baseUrl) settings.updateField('baseUrl', payload.baseUrl);
  if (payload.provider) await switchProvider(payload.provider, notice);
  const model = settings.current.model;
  if (!model || model === 'gpt-4o-mini' || model === 'gpt-5.2') settings.updateField('model', 'gpt-5.4');
}

// A chain edit made another provider primary: its own stored key replaces the old one's before
// the next save. When it cannot be read the mask goes in, which keeps whatever is stored.
export async function reloadPrimaryKey(providerId: string): Promise<void> {
  const release = holdSaves();
  try {
    const key = await commands.getProviderApiKey(providerId);
    if (settings.current.provider === providerId) settings.updateField('apiKey', typeof key === 'string' ? key : '');
  } catch {
    if (settings.current.provider === providerId) settings.updateField('apiKey', storedKeyMask);
  } finally {
    release();
  }
}
