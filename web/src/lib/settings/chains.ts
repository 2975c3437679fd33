// New chain entries, and the speech chains seeded from the settings' speech fields.

import { newId } from '../ids';
import { chatProviders, openAiSpeechRow, sttProviderTable, ttsProviderTable, whisperRow } from '../providers';
import { settings, type Settings } from '../stores/settings.svelte';
import type { LlmChainEntry, SttChainEntry, TtsChainEntry } from '../types';

export function llmEntryFor(s: Settings, connected: boolean): LlmChainEntry | null {
  const meta = chatProviders.get(s.provider);
  if (!meta) return null;
  return {
    id: newId(),
    providerId: s.provider,
    label: meta.name,
    model: s.model,
    baseUrl: s.baseUrl,
    authMethod: connected && meta.signIn ? 'oauth' : s.apiKey ? 'api_key' : 'none',
    enabled: true,
  };
}

export function ttsEntry(providerId: string, voice?: string): TtsChainEntry {
  const name = ttsProviderTable.find((p) => p.id === providerId)?.name ?? providerId;
  return {
    id: newId(),
    providerId,
    label: name,
    voice: voice ?? (providerId === openAiSpeechRow.id ? 'alloy' : ''),
    enabled: true,
  };
}

export function sttEntry(providerId: string): SttChainEntry {
  const name = sttProviderTable.find((p) => p.id === providerId)?.name ?? providerId;
  return { id: newId(), providerId, label: name, enabled: true };
}

// An empty chain whose provider field still names a provider gets its default entry; a chain
// the user emptied has its field at "none" and stays empty.
export function seedSpeechChains(): void {
  const s = settings.current;
  if (!s.setupComplete) return;
  if (s.ttsChain.length === 0 && s.ttsProvider !== 'none') {
    settings.addTtsChainEntry(ttsEntry(openAiSpeechRow.id, s.ttsVoice || 'alloy'));
  }
  const now = settings.current;
  if (now.sttChain.length === 0 && now.sttProvider !== 'none') {
    settings.addSttChainEntry(sttEntry(whisperRow.id));
  }
}

// Finishing setup: the default speech entries, whatever the provider fields say (a record read
// from the back end with empty chains reads "none"), so replies speak before and after a restart.
export function seedDefaultSpeechChains(): void {
  const s = settings.current;
  if (s.ttsChain.length === 0) settings.addTtsChainEntry(ttsEntry(openAiSpeechRow.id, s.ttsVoice && s.ttsVoice !== 'none' ? s.ttsVoice : 'alloy'));
  if (settings.current.sttChain.length === 0) settings.addSttChainEntry(sttEntry(whisperRow.id));
}
