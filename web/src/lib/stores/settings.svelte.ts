import { derived, writable, get } from 'svelte/store';

import type { SettingsPayload } from '../../generated/command-args';
import backEndDefaults from '../../generated/settings-defaults.json';
import { activeProviderMeta, chatProviders, providerReadiness, whisperRow } from '../providers';
import { templateProfile } from '../templates';
import type { LlmChainEntry, SttChainEntry, TtsChainEntry } from '../types';

// The client copy of the settings record; the chains are lists here and JSON texts on the wire.
export type Settings = Omit<SettingsPayload, 'llmChain' | 'ttsChain' | 'sttChain'> & {
  whisperApiKey: string;
  llmChain: LlmChainEntry[];
  ttsChain: TtsChainEntry[];
  sttChain: SttChainEntry[];
};

// The back end's record holds the defaults (the file is generated from it); the chains are
// parsed into lists and the Whisper key field, which the page alone keeps, starts empty.
export function defaultSettings(): Settings {
  return {
    ...backEndDefaults,
    whisperApiKey: '',
    llmChain: JSON.parse(backEndDefaults.llmChain) as LlmChainEntry[],
    ttsChain: JSON.parse(backEndDefaults.ttsChain) as TtsChainEntry[],
    sttChain: JSON.parse(backEndDefaults.sttChain) as SttChainEntry[],
  };
}

function deriveChat(s: Settings): Settings {
  const primary = s.llmChain.find((e) => e.enabled === true);
  if (!primary) return s;
  return { ...s, provider: primary.providerId, model: primary.model, baseUrl: primary.baseUrl };
}

function deriveSpeech(s: Settings): Settings {
  const primary = s.ttsChain.find((e) => e.enabled === true);
  if (!primary) return { ...s, ttsProvider: 'none' };
  return { ...s, ttsProvider: primary.providerId, ttsVoice: primary.voice || 'alloy' };
}

function deriveTranscription(s: Settings): Settings {
  const primary = s.sttChain.find((e) => e.enabled === true);
  return { ...s, sttProvider: primary ? primary.providerId : 'none' };
}

function reorder<T extends { id: string }>(chain: T[], ids: string[]): T[] {
  const out: T[] = [];
  for (const id of ids) {
    const entry = chain.find((e) => e.id === id);
    if (entry) out.push(entry);
  }
  return out;
}

function chainOps<E extends { id: string }>(
  update: (fn: (s: Settings) => Settings) => void,
  key: 'llmChain' | 'ttsChain' | 'sttChain',
  derive: (s: Settings) => Settings,
) {
  const change = (fn: (chain: E[]) => E[]) =>
    update((s) => derive({ ...s, [key]: fn(s[key] as unknown as E[]) }));
  return {
    add: (entry: E) => change((c) => [...c, entry]),
    remove: (id: string) => change((c) => c.filter((e) => e.id !== id)),
    update: (id: string, changes: Partial<E>) =>
      change((c) => c.map((e) => (e.id === id ? { ...e, ...changes } : e))),
    reorder: (ids: string[]) => change((c) => reorder(c, ids)),
  };
}

function createSettingsStore() {
  const store = writable<Settings>(defaultSettings());
  const { subscribe, set, update } = store;
  const llm = chainOps<LlmChainEntry>(update, 'llmChain', deriveChat);
  const tts = chainOps<TtsChainEntry>(update, 'ttsChain', deriveSpeech);
  const stt = chainOps<SttChainEntry>(update, 'sttChain', deriveTranscription);
  return {
    subscribe,
    reset: () => set(defaultSettings()),
    setAll: (values: Partial<Settings>) =>
      update((s) => deriveTranscription(deriveSpeech(deriveChat({ ...s, ...values })))),
    updateField: <K extends keyof Settings>(name: K, value: Settings[K]) =>
      update((s) => ({ ...s, [name]: value })),
    applyProviderDefaults: (providerId: string) =>
      update((s) => {
        const meta = chatProviders.get(providerId);
        if (!meta) return s;
        return {
          ...s,
          provider: meta.id,
          baseUrl: meta.defaultBaseUrl,
          model: meta.defaultModel,
          apiKey: meta.requiresApiKey ? s.apiKey : '',
          sttProvider: meta.offers.transcription ? whisperRow.id : s.sttProvider,
        };
      }),
    applyTemplateProfile: (templateId: string) =>
      update((s) => ({
        ...s,
        personalityTemplate: templateId,
        ...templateProfile(templateId, s.companionName),
      })),
    markSetupComplete: () =>
      update((s) => {
        const done = { ...s, setupComplete: true };
        if (s.profileBio) return done;
        return { ...done, ...templateProfile(s.personalityTemplate, s.companionName) };
      }),
    addLlmChainEntry: llm.add,
    removeLlmChainEntry: llm.remove,
    updateLlmChainEntry: llm.update,
    reorderLlmChain: llm.reorder,
    addTtsChainEntry: tts.add,
    removeTtsChainEntry: tts.remove,
    updateTtsChainEntry: tts.update,
    reorderTtsChain: tts.reorder,
    addSttChainEntry: stt.add,
    removeSttChainEntry: stt.remove,
    updateSttChainEntry: stt.update,
    reorderSttChain: stt.reorder,
    current: () => get(store),
  };
}

export const settings = createSettingsStore();

export const activeProvider = derived(settings, (s) => activeProviderMeta(s.provider));
export const readiness = derived(settings, (s) => providerReadiness(s));
