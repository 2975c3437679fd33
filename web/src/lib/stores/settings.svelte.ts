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

type Watcher<T> = (value: T) => void;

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

class SettingsStore {
  #value = $state.raw<Settings>(defaultSettings());
  #watchers = new Set<Watcher<Settings>>();
  #activeProvider = $derived(activeProviderMeta(this.#value.provider));
  #readiness = $derived(providerReadiness(this.#value));
  #llm = chainOps<LlmChainEntry>((fn) => this.update(fn), 'llmChain', deriveChat);
  #tts = chainOps<TtsChainEntry>((fn) => this.update(fn), 'ttsChain', deriveSpeech);
  #stt = chainOps<SttChainEntry>((fn) => this.update(fn), 'sttChain', deriveTranscription);

  get current(): Settings {
    return this.#value;
  }

  get activeProvider(): ReturnType<typeof activeProviderMeta> {
    return this.#activeProvider;
  }

  get readiness(): ReturnType<typeof providerReadiness> {
    return this.#readiness;
  }

  // Called at once after every write, before the writer goes on: the autosave's bookkeeping
  // must know of a change before a turn that follows it asks whether anything is unsaved.
  watch(watcher: Watcher<Settings>): () => void {
    this.#watchers.add(watcher);
    return () => this.#watchers.delete(watcher);
  }

  private update(fn: (s: Settings) => Settings): void {
    this.#value = fn(this.#value);
    for (const watcher of [...this.#watchers]) watcher(this.#value);
  }

  reset(): void {
    this.update(() => defaultSettings());
  }

  setAll(values: Partial<Settings>): void {
    this.update((s) => deriveTranscription(deriveSpeech(deriveChat({ ...s, ...values }))));
  }

  updateField<K extends keyof Settings>(name: K, value: Settings[K]): void {
    this.update((s) => ({ ...s, [name]: value }));
  }

  applyProviderDefaults(providerId: string): void {
    this.update((s) => {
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
    });
  }

  applyTemplateProfile(templateId: string): void {
    this.update((s) => ({
      ...s,
      personalityTemplate: templateId,
      ...templateProfile(templateId, s.companionName),
    }));
  }

  markSetupComplete(): void {
    this.update((s) => {
      const done = { ...s, setupComplete: true };
      if (s.profileBio) return done;
      return { ...done, ...templateProfile(s.personalityTemplate, s.companionName) };
    });
  }

  addLlmChainEntry = (entry: LlmChainEntry) => this.#llm.add(entry);
  removeLlmChainEntry = (id: string) => this.#llm.remove(id);
  updateLlmChainEntry = (id: string, changes: Partial<LlmChainEntry>) => this.#llm.update(id, changes);
  reorderLlmChain = (ids: string[]) => this.#llm.reorder(ids);
  addTtsChainEntry = (entry: TtsChainEntry) => this.#tts.add(entry);
  removeTtsChainEntry = (id: string) => this.#tts.remove(id);
  updateTtsChainEntry = (id: string, changes: Partial<TtsChainEntry>) => this.#tts.update(id, changes);
  reorderTtsChain = (ids: string[]) => this.#tts.reorder(ids);
  addSttChainEntry = (entry: SttChainEntry) => this.#stt.add(entry);
  removeSttChainEntry = (id: string) => this.#stt.remove(id);
  updateSttChainEntry = (id: string, changes: Partial<SttChainEntry>) => this.#stt.update(id, changes);
  reorderSttChain = (ids: string[]) => this.#stt.reorder(ids);
}

export const settings = new SettingsStore();
