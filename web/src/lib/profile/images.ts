// The choices of the profile's "Images" card: exactly the values image generation reads.

import { chatKeyIsOpenAi } from '../providers';

export const aspectRatioOptions: { value: string; label: string }[] = [
  { value: '1:1', label: 'Square (1:1)' },
  { value: '3:4', label: 'Portrait (3:4)' },
  { value: '9:16', label: 'Tall (9:16)' },
  { value: '4:3', label: 'Landscape (4:3)' },
  { value: '16:9', label: 'Wide (16:9)' },
];

export const qualityOptions: { value: string; label: string }[] = [
  { value: 'balanced', label: 'Standard' },
  { value: 'high', label: 'High' },
];

// Whether the chat key may go to OpenAI's image service, as the back end decides: only a key
// the chat already sends to OpenAI's own API address (no address: the "openai" provider).
export function chatKeyServesImages(s: { provider: string; baseUrl: string }): boolean {
  return chatKeyIsOpenAi(s);
}

export const chatKeyServesHint = "Optional: the chat provider's key serves when empty";
export const imageKeyNeededHint = 'Required: an OpenAI API key';
export const imageKeyNeededNote =
  "Pictures come from OpenAI and need an OpenAI API key here: your chat provider's key is never sent to OpenAI.";
export const imagesKeptNote = 'Generated pictures are always saved with the conversation.';

// The image key field's placeholder, and the note under it while a needed key is missing.
export function imageKeyHint(s: { provider: string; baseUrl: string; imageApiKey: string }): {
  placeholder: string;
  note: string;
} {
  if (chatKeyServesImages(s)) return { placeholder: chatKeyServesHint, note: '' };
  return { placeholder: imageKeyNeededHint, note: s.imageApiKey.trim() ? '' : imageKeyNeededNote };
}
