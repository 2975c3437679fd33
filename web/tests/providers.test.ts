import { describe, expect, it } from 'vitest';

import { authAfterKeySave, authBadge, canSend, chatKeyIsOpenAi, entryPlaceholders, chatProviderTable, isKeyMask, openAiVoices, providerReadiness, sttProviderTable, ttsProviderTable } from '../src/lib/providers';

// What the back end answers in a key field for a stored key.
const mask = '•••••••• (stored)';

describe('provider tables', () => {
  it('lists the chat providers in order with their defaults', () => {
    expect(chatProviderTable.map((p) => [p.id, p.name, p.defaultBaseUrl, p.defaultModel, p.requiresApiKey, p.urlLabel, p.apiKeyPlaceholder])).toEqual([
      ['openai', 'OpenAI Compatible', 'https://api.openai.com/v1', 'gpt-5.4', true, 'Base URL', 'Paste your provider key'],
      ['anthropic', 'Anthropic', 'https://api.anthropic.com/v1', 'claude-3-7-sonnet-latest', true, 'Base URL', 'Paste your Anthropic key'],
      ['openrouter', 'OpenRouter', 'https://openrouter.ai/api/v1', 'openai/gpt-5.4', true, 'Base URL', 'Paste your OpenRouter key'],
      ['ollama', 'Ollama', 'http://127.0.0.1:11434/v1', 'llama3.2', false, 'Local URL', 'Leave blank for local models'],
      ['lmstudio', 'LM Studio', 'http://127.0.0.1:1234/v1', 'local-model', false, 'Local URL', 'Usually not required'],
      ['custom', 'Custom (OpenAI-compatible)', '', '', false, 'Base URL', 'Optional for most servers'],
    ]);
    expect(new Set(chatProviderTable.map((p) => p.apiKeyLabel))).toEqual(new Set(['API key']));
  });

  it('lists the speech providers and voices in order', () => {
    expect(ttsProviderTable.map((p) => [p.id, p.name, p.requiresApiKey])).toEqual([
      ['openai', 'OpenAI TTS', true], ['elevenlabs', 'ElevenLabs', true], ['browser', 'Browser (System)', false],
    ]);
    expect(sttProviderTable.map((p) => [p.id, p.name, p.requiresApiKey])).toEqual([['openai_whisper', 'OpenAI Whisper', true]]);
    expect(openAiVoices.map((v) => `${v.id}:${v.name}`).join(' ')).toBe('alloy:Alloy echo:Echo nova:Nova shimmer:Shimmer onyx:Onyx fable:Fable');
  });
});

describe('readiness rule', () => {
  const base = { baseUrl: 'http://x/v1', model: 'm', apiKey: '' };
  it.each([
    ['ollama', base, true, 'Ollama can connect locally once the server is running.'],
    ['anthropic', { ...base, apiKey: '   ' }, false, 'Anthropic needs an API key before it can connect.'],
    ['anthropic', { ...base, apiKey: mask }, true, 'Anthropic is ready to test.'],
    ['lmstudio', { ...base, baseUrl: ' ' }, false, 'Local URL is required.'],
    ['openrouter', { ...base, baseUrl: '' }, false, 'Base URL is required.'],
    ['openai', { ...base, model: '  ' }, false, 'Model is required.'],
    ['openai', { ...base, apiKey: 'sk-1' }, true, 'OpenAI Compatible is ready to test.'],
    ['custom', base, true, 'Custom (OpenAI-compatible) is ready to test.'],
    ['custom', { ...base, baseUrl: '', model: '' }, false, 'Base URL is required.'],
  ])('%s %o', (provider, fields, ok, message) => {
    expect(providerReadiness({ provider, ...fields })).toEqual({ ok, message });
  });
});

describe('send readiness', () => {
  const full = { provider: 'openai', baseUrl: 'https://api.openai.com/v1', model: 'gpt-5.4', apiKey: '' };
  it.each([
    ['no key', full, false, false],
    ['a stored key (mask)', { ...full, apiKey: mask }, false, true],
    ['ChatGPT sign-in for openai', full, true, true],
    ['ChatGPT sign-in does not help anthropic', { ...full, provider: 'anthropic' }, true, false],
    ['local provider without key', { ...full, provider: 'lmstudio' }, false, true],
    ['custom server without key', { ...full, provider: 'custom' }, false, true],
    ['blank model', { ...full, provider: 'ollama', model: ' ' }, false, false],
    ['blank provider', { ...full, provider: ' ', apiKey: 'k' }, false, false],
  ])('%s', (_, fields, chatGpt, expected) => {
    expect(canSend(fields, chatGpt)).toBe(expected);
  });
});

describe('stored key mask', () => {
  it.each([[mask, true], [`  ${mask} `, true], ['sk-real', false], ['', false], ['••••', false]])('%j', (key, expected) => {
    expect(isKeyMask(key)).toBe(expected);
  });
});

describe('chain entry badge', () => {
  it.each([
    ['oauth', 'https://api.openai.com/v1', 'OAuth'],
    ['api_key', 'https://api.anthropic.com', 'API Key'],
    ['none', 'http://127.0.0.1:1234/v1', 'Local'],
    ['none', 'http://localhost:11434', 'Local'],
    ['none', 'http://[::1]:8080/v1', 'Local'],
    ['none', 'https://llm.example.com/v1', 'No key'],
    ['none', 'http://127.0.0.1.example.com/v1', 'No key'],
    ['none', 'not an address', 'No key'],
  ])('%s at %s reads %s', (auth, base, text) => {
    expect(authBadge(auth, base).text).toBe(text);
  });
});

describe('a chain card of a Custom server', () => {
  it('shows examples in its empty Model and Base URL fields; the others show their defaults', () => {
    expect(entryPlaceholders('custom')).toEqual({ model: 'e.g. llama-3.1-8b-instruct', baseUrl: 'https://my-server.example.com/v1' });
    expect(entryPlaceholders('ollama')).toEqual({ model: 'llama3.2', baseUrl: 'http://127.0.0.1:11434/v1' });
  });

  // The mark follows the key: a saved key makes a keyless entry an API-key one, and back.
  it.each([
    ['none', 'custom', 'sk-1', 'api_key'],
    ['api_key', 'custom', '', 'none'],
    ['api_key', 'custom', '   ', 'none'],
    ['api_key', 'openai', '', 'api_key'],
    ['oauth', 'openai', 'sk-1', 'oauth'],
    ['none', 'ollama', '', 'none'],
  ])('%s on %s with the key %j becomes %s', (auth, provider, key, after) => {
    expect(authAfterKeySave(auth, provider, key)).toBe(after);
  });

  it('a local Custom entry given a key no longer reads "Local"', () => {
    const base = 'http://127.0.0.1:8080/v1';
    expect(authBadge('none', base).text).toBe('Local');
    expect(authBadge(authAfterKeySave('none', 'custom', 'sk-1'), base).text).toBe('API Key');
  });
});

describe('whether the chat key is OpenAI\'s, as the back end decides', () => {
  it.each([
    ['openai', 'https://api.openai.com/v1', true],
    ['openai', '', true],
    ['openai', 'http://127.0.0.1:8080/v1', false],
    ['openai', 'https://api.openai.com:8443/v1', false],
    ['custom', 'https://api.openai.com/v1', true],
    ['custom', 'https://my-server.example/v1', false],
    ['ollama', '', false],
    ['anthropic', 'https://api.openai.com/v1', false],
  ])('%s at %j: %s', (provider, baseUrl, lent) => {
    expect(chatKeyIsOpenAi({ provider, baseUrl })).toBe(lent);
  });
});
