import { describe, expect, it } from 'vitest';

import { chatKeyServesHint, imageKeyHint, imageKeyNeededHint, imageKeyNeededNote } from './images';

describe('the image key hint', () => {
  const cases = [
    { name: "OpenAI's own address", provider: 'openai', baseUrl: 'https://api.openai.com/v1', serves: true },
    { name: 'no address', provider: 'openai', baseUrl: ' ', serves: true },
    { name: 'a custom server on OpenAI', provider: 'custom', baseUrl: 'https://api.openai.com/v1/', serves: true },
    { name: 'a local server', provider: 'openai', baseUrl: 'http://127.0.0.1:8080/v1', serves: false },
    { name: 'a look-alike host', provider: 'custom', baseUrl: 'https://api.openai.com.example.net/v1', serves: false },
    { name: 'plain http', provider: 'openai', baseUrl: 'http://api.openai.com/v1', serves: false },
    { name: 'Anthropic', provider: 'anthropic', baseUrl: 'https://api.anthropic.com/v1', serves: false },
    { name: 'a local model', provider: 'ollama', baseUrl: 'http://127.0.0.1:11434/v1', serves: false },
    { name: 'an address that is not one', provider: 'openai', baseUrl: 'api.openai.com', serves: false },
  ];
  for (const c of cases) {
    it(`${c.name}: the chat key ${c.serves ? 'serves' : 'does not serve'}`, () => {
      expect(imageKeyHint({ ...c, imageApiKey: '' })).toEqual(
        c.serves ? { placeholder: chatKeyServesHint, note: '' } : { placeholder: imageKeyNeededHint, note: imageKeyNeededNote },
      );
    });
  }

  it('a stored image key needs no note', () => {
    expect(imageKeyHint({ provider: 'ollama', baseUrl: 'http://127.0.0.1:11434/v1', imageApiKey: '•••••••• (stored)' }).note).toBe('');
  });
});
