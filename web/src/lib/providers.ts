// The providers the interface offers, and whether the chat provider is set up well enough to test.

import providerRows from '../generated/providers.json';

// One row of the back end's provider table (web/src/generated/providers.json): every decision
// that depends on a provider id reads its row here, never the id itself.
export interface ProviderRow {
  id: string;
  kind: 'chat' | 'speech' | 'transcription';
  name: string;
  protocol: 'openai_responses' | 'anthropic_messages' | 'chat_completions' | 'none';
  defaultBaseUrl: string;
  baseUrlEditable: boolean;
  keyId: string;
  key: 'required' | 'optional' | 'none';
  requiresApiKey: boolean;
  signIn: boolean;
  local: boolean;
  offers: { chat: boolean; embeddings: boolean; speech: boolean; transcription: boolean; images: boolean };
  defaultModel: string;
  urlLabel: string;
  apiKeyLabel: string;
  apiKeyPlaceholder: string;
}

export type ChatProvider = ProviderRow;

export const providerTable = providerRows as readonly ProviderRow[];

function rowsOf(kind: ProviderRow['kind']): readonly ProviderRow[] {
  return providerTable.filter((row) => row.kind === kind);
}

export const chatProviderTable: readonly ChatProvider[] = rowsOf('chat');

// The rows some rules name: OpenAI's own chat row (whose key serves OpenAI's hosted services at
// its own address), Anthropic's, the custom server's, and the speech rows with special cases.
function firstOf(kind: ProviderRow['kind'], match: (row: ProviderRow) => boolean): ProviderRow {
  const row = rowsOf(kind).find(match);
  if (!row) throw new Error(`the provider table has no ${kind} row it must have`);
  return row;
}
export const openAiChatRow = firstOf('chat', (r) => r.protocol === 'openai_responses');
export const anthropicRow = firstOf('chat', (r) => r.protocol === 'anthropic_messages');
export const customRow = firstOf('chat', (r) => r.protocol === 'chat_completions' && r.defaultBaseUrl === '');
export const openAiSpeechRow = firstOf('speech', (r) => r.requiresApiKey && r.defaultBaseUrl === openAiChatRow.defaultBaseUrl);
export const systemSpeechRow = firstOf('speech', (r) => !r.requiresApiKey);
export const elevenLabsRow = firstOf('speech', (r) => r.requiresApiKey && r !== openAiSpeechRow);
export const whisperRow = firstOf('transcription', () => true);

export const openAiBaseUrl = openAiChatRow.defaultBaseUrl;

// Where a stored key would be, the back end sends this mask; sent back, it keeps the key.
export const storedKeyMask = '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored)';

export function isKeyMask(key: string): boolean {
  return key.trim() === storedKeyMask;
}

export const chatProviders: ReadonlyMap<string, ChatProvider> = new Map(
  chatProviderTable.map((p) => [p.id, p]),
);

export type SpeechProvider = ProviderRow;

export const ttsProviderTable: readonly SpeechProvider[] = rowsOf('speech');
export const sttProviderTable: readonly SpeechProvider[] = rowsOf('transcription');
export const ttsProviders: ReadonlyMap<string, SpeechProvider> = new Map(ttsProviderTable.map((p) => [p.id, p]));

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
  return (chatProviders.get(provider)?.key ?? 'required') !== 'none';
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
  if (needsKey || !meta?.local) return { ok: true, message: `${name} is ready to test.` };
  return { ok: true, message: `${name} can connect locally once the server is running.` };
}

// Whether a message can be sent: the root page's rule, which also admits a ChatGPT sign-in.
export function canSend(s: ProviderFields, chatGptConnected: boolean): boolean {
  if (!s.provider.trim() || !s.baseUrl.trim() || !s.model.trim()) return false;
  if (s.apiKey.trim()) return true;
  const meta = chatProviders.get(s.provider);
  if (meta?.signIn && chatGptConnected) return true;
  return meta !== undefined && !meta.requiresApiKey;
}

// Whether an address is OpenAI's own (https, its host, port 443), as the back end decides.
export function isOpenAiAddress(address: string): boolean {
  try {
    const url = new URL(address.trim());
    const own = new URL(openAiChatRow.defaultBaseUrl);
    return url.protocol === own.protocol && url.hostname === own.hostname && url.port === own.port;
  } catch {
    return false;
  }
}

// Whether the chat key is one OpenAI issued, so the back end lends it to OpenAI's hosted
// services (speech, transcription, images, embeddings): the chat goes to OpenAI's own address,
// or, with no address, the provider's fixed default is OpenAI's. Anthropic's key never is.
export function chatKeyIsOpenAi(s: { provider: string; baseUrl: string }): boolean {
  const meta = chatProviders.get(s.provider.trim());
  const base = s.baseUrl.trim();
  if (!base) return meta !== undefined && meta.offers.embeddings && isOpenAiAddress(meta.defaultBaseUrl);
  if (meta?.protocol === 'anthropic_messages') return false;
  return isOpenAiAddress(base);
}

export const customBaseUrlExample = 'https://my-server.example.com/v1';
export const customModelExample = 'e.g. llama-3.1-8b-instruct';

// Example texts of a chain card's Model and Base URL fields: a Custom server has no defaults
// to start from, the others show theirs once cleared.
export function entryPlaceholders(providerId: string): { model: string; baseUrl: string } {
  const meta = chatProviders.get(providerId);
  if (meta && !meta.defaultBaseUrl) return { model: customModelExample, baseUrl: customBaseUrlExample };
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

// The badge of a chat chain entry: how it signs in. An entry that signs in with a key that is not
// stored has nothing to sign in with, and says so as a keyless entry does; a keyless entry is
// "Local" only when its server is on this machine.
export function authBadge(authMethod: string, baseUrl: string, keyStored = true): { kind: string; text: string } {
  if (authMethod === 'oauth') return { kind: 'oauth', text: 'OAuth' };
  if (authMethod === 'api_key') return keyStored ? { kind: 'key', text: 'API Key' } : { kind: 'keyless', text: 'No key' };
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
