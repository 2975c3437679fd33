// The providers the interface offers, and whether the chat provider is set up well enough to test.

export interface ChatProvider {
  id: string;
  name: string;
  defaultBaseUrl: string;
  defaultModel: string;
  requiresApiKey: boolean;
  urlLabel: string;
  apiKeyLabel: string;
  apiKeyPlaceholder: string;
}

export const openAiBaseUrl = 'https://api.openai.com/v1';

export const chatProviderTable: readonly ChatProvider[] = [
  {
    id: 'openai',
    name: 'OpenAI Compatible',
    defaultBaseUrl: openAiBaseUrl,
    defaultModel: 'gpt-5.4',
    requiresApiKey: true,
    urlLabel: 'Base URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Paste your provider key',
  },
  {
    id: 'anthropic',
    name: 'Anthropic',
    defaultBaseUrl: 'https://api.anthropic.com/v1',
    defaultModel: 'claude-3-7-sonnet-latest',
    requiresApiKey: true,
    urlLabel: 'Base URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Paste your Anthropic key',
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    defaultBaseUrl: 'https://openrouter.ai/api/v1',
    defaultModel: 'openai/gpt-5.4',
    requiresApiKey: true,
    urlLabel: 'Base URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Paste your OpenRouter key',
  },
  {
    id: 'ollama',
    name: 'Ollama',
    defaultBaseUrl: 'http://127.0.0.1:11434/v1',
    defaultModel: 'llama3.2',
    requiresApiKey: false,
    urlLabel: 'Local URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Leave blank for local models',
  },
  {
    id: 'lmstudio',
    name: 'LM Studio',
    defaultBaseUrl: 'http://127.0.0.1:1234/v1',
    defaultModel: 'local-model',
    requiresApiKey: false,
    urlLabel: 'Local URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Usually not required',
  },
  // Any OpenAI-compatible server: the user types its address and model; a key is optional.
  {
    id: 'custom',
    name: 'Custom (OpenAI-compatible)',
    defaultBaseUrl: '',
    defaultModel: '',
    requiresApiKey: false,
    urlLabel: 'Base URL',
    apiKeyLabel: 'API key',
    apiKeyPlaceholder: 'Optional for most servers',
  },
];

// Where a stored key would be, the back end sends this mask; sent back, it keeps the key.
export const storedKeyMask = '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)';

export function isKeyMask(key: string): boolean {
  return key.trim() === storedKeyMask;
}

export const chatProviders: ReadonlyMap<string, ChatProvider> = new Map(
  chatProviderTable.map((p) => [p.id, p]),
);

export interface SpeechProvider {
  id: string;
  name: string;
  requiresApiKey: boolean;
}

export const ttsProviderTable: readonly SpeechProvider[] = [
  { id: 'openai', name: 'OpenAI TTS', requiresApiKey: true },
  { id: 'elevenlabs', name: 'ElevenLabs', requiresApiKey: true },
  { id: 'browser', name: 'Browser (System)', requiresApiKey: false },
];

export const sttProviderTable: readonly SpeechProvider[] = [
  { id: 'openai_whisper', name: 'OpenAI Whisper', requiresApiKey: true },
];

export const openAiVoices: readonly { id: string; name: string }[] = [
  { id: 'alloy', name: 'Alloy' },
  { id: 'echo', name: 'Echo' },
  { id: 'nova', name: 'Nova' },
  { id: 'shimmer', name: 'Shimmer' },
  { id: 'onyx', name: 'Onyx' },
  { id: 'fable', name: 'Fable' },
];

export interface Readiness {
  ok: boolean;
  message: string;
}

export interface ProviderFields {
  provider: string;
  baseUrl: string;
  model: string;
  apiKey: string;
}

// Whether a key can be entered: a custom server takes one if it wants it.
export function acceptsApiKey(provider: string): boolean {
  return (chatProviders.get(provider)?.requiresApiKey ?? true) || provider === 'custom';
}

export function activeProviderMeta(provider: string): ChatProvider | undefined {
  return chatProviders.get(provider);
}

// A stored key comes back as a mask text, which is not blank and so counts as a key here.
export function providerReadiness(s: ProviderFields): Readiness {
  const meta = activeProviderMeta(s.provider);
  const urlLabel = meta?.urlLabel ?? 'Base URL';
  const name = meta?.name ?? s.provider;
  if (!s.baseUrl.trim()) return { ok: false, message: `${urlLabel} is required.` };
  if (!s.model.trim()) return { ok: false, message: 'Model is required.' };
  const needsKey = meta?.requiresApiKey ?? true;
  if (needsKey && !s.apiKey.trim()) {
    return { ok: false, message: `${name} needs an API key before it can connect.` };
  }
  // A custom server may be remote, so "connect locally" would mislead.
  if (needsKey || s.provider === 'custom') return { ok: true, message: `${name} is ready to test.` };
  return { ok: true, message: `${name} can connect locally once the server is running.` };
}

// Whether a message can be sent: the root page's rule, which also admits a ChatGPT sign-in.
export function canSend(s: ProviderFields, chatGptConnected: boolean): boolean {
  if (!s.provider.trim() || !s.baseUrl.trim() || !s.model.trim()) return false;
  if (s.apiKey.trim()) return true;
  if (s.provider === 'openai' && chatGptConnected) return true;
  return s.provider === 'ollama' || s.provider === 'lmstudio' || s.provider === 'custom';
}

export const customBaseUrlExample = 'https://my-server.example.com/v1';
export const customModelExample = 'e.g. llama-3.1-8b-instruct';

// Example texts of a chain card's Model and Base URL fields: a Custom server has no defaults
// to start from, the others show theirs once cleared.
export function entryPlaceholders(providerId: string): { model: string; baseUrl: string } {
  if (providerId === 'custom') return { model: customModelExample, baseUrl: customBaseUrlExample };
  const meta = chatProviders.get(providerId);
  return { model: meta?.defaultModel ?? '', baseUrl: meta?.defaultBaseUrl ?? '' };
}

// A key saved on a card changes how the entry signs in, so its mark follows: a keyless entry
// given a key signs in with it; an entry whose key was removed is keyless again where its
// provider allows that. A ChatGPT sign-in ("oauth") stays as it is.
export function authAfterKeySave(authMethod: string, providerId: string, key: string): string {
  if (authMethod === 'oauth') return authMethod;
  if (key.trim()) return 'api_key';
  const needsKey = chatProviders.get(providerId)?.requiresApiKey ?? true;
  return needsKey ? authMethod : 'none';
}

// The badge of a chat chain entry: how it signs in. A keyless entry is "Local" only when its
// server is on this machine.
export function authBadge(authMethod: string, baseUrl: string): { kind: string; text: string } {
  if (authMethod === 'oauth') return { kind: 'oauth', text: 'OAuth' };
  if (authMethod === 'api_key') return { kind: 'key', text: 'API Key' };
  return isLocalAddress(baseUrl) ? { kind: 'local', text: 'Local' } : { kind: 'keyless', text: 'No key' };
}

export function isLocalAddress(baseUrl: string): boolean {
  let host: string;
  try {
    host = new URL(baseUrl.trim()).hostname.toLowerCase();
  } catch {
    return false;
  }
  if (host === 'localhost' || host.endsWith('.localhost') || host === '[::1]') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}
