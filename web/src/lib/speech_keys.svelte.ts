// Which speech providers can work with the keys stored: read by the voice chip, the voice
// section's cards and the microphone, so each says "needs a key" before the user tries.

import { chatKeyIsOpenAi, openAiSpeechRow, ttsProviderTable, sttProviderTable, whisperRow } from './providers';

export type SpeechChain = 'tts' | 'stt';

// The stored key's id of a speech provider: "tts-" or "stt-" and the provider id.
export function speechKeyId(chain: SpeechChain, providerId: string): string {
  return `${chain}-${providerId}`;
}

// The key ids the transcription looks at, in its order (the older "whisper" id still counts).
export const whisperKeyIds = [whisperRow.keyId, 'whisper'];

export const speechKeyIds: readonly string[] = [
  ...ttsProviderTable.filter((p) => p.requiresApiKey).map((p) => speechKeyId('tts', p.id)),
  ...whisperKeyIds,
];

// Bumped after a speech key is saved, so what shows a key's absence reads the keys again.
class SpeechKeyChanges {
  count = $state(0);
}

export const speechKeysChanged = new SpeechKeyChanges();

export async function readSpeechKeys(read: (id: string) => Promise<string>): Promise<Set<string>> {
  const found = await Promise.all(
    speechKeyIds.map((id) =>
      read(id).then(
        (key) => (key.trim() ? id : ''),
        () => '',
      ),
    ),
  );
  return new Set(found.filter(Boolean));
}

interface ChatFields {
  provider: string;
  apiKey: string;
  baseUrl?: string;
}

// The chat's own key serves OpenAI speech only while it is one OpenAI issued (the back end's
// rule); without an address at hand the provider's row decides.
function chatKeyServesOpenAi(s: ChatFields): boolean {
  return chatKeyIsOpenAi({ provider: s.provider, baseUrl: s.baseUrl ?? '' }) && s.apiKey.trim() !== '';
}

// Whether a speech entry has what it needs: no key needed, its own key, or the chat's OpenAI key.
export function speechEntryKeyed(chain: SpeechChain, providerId: string, stored: ReadonlySet<string>, s: ChatFields): boolean {
  const table = chain === 'tts' ? ttsProviderTable : sttProviderTable;
  const meta = table.find((p) => p.id === providerId);
  if (meta && !meta.requiresApiKey) return true;
  if (chain === 'stt' && providerId === whisperRow.id) {
    return whisperKeyIds.some((id) => stored.has(id)) || chatKeyServesOpenAi(s);
  }
  if (stored.has(speechKeyId(chain, providerId))) return true;
  return chain === 'tts' && providerId === openAiSpeechRow.id && chatKeyServesOpenAi(s);
}

// Voice input cannot transcribe: no Whisper key of its own and no OpenAI chat key.
export function voiceInputNeedsKey(stored: ReadonlySet<string>, s: ChatFields): boolean {
  return !speechEntryKeyed('stt', whisperRow.id, stored, s);
}
