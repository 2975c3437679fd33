import { beforeEach, describe, expect, it, vi } from 'vitest';

import backEndDefaults from '../src/generated/settings-defaults.json';
import { settingsToWire } from '../src/lib/commands';
import { companion, companionOf } from '../src/lib/stores/companion.svelte';
import { defaultSettings, settings } from '../src/lib/stores/settings.svelte';
import { tuningSummary } from '../src/lib/templates';

const llm = (id: string, providerId: string, enabled: boolean) => ({
  id,
  providerId,
  label: providerId,
  model: `${providerId}-model`,
  baseUrl: `http://127.0.0.1/${providerId}`,
  authMethod: 'api_key' as const,
  enabled,
});

describe('settings defaults', () => {
  // The defaults are written once, in the back end's record; the committed file is held current
  // by the back end's manifest test, and the page takes every value from it.
  it('takes every default from the generated record', async () => {
    vi.resetModules();
    vi.doMock('../src/generated/settings-defaults.json', async (original) => {
      const generated = (await original<{ default: Record<string, unknown> }>()).default;
      return { default: { ...generated, companionName: 'Ada', warmth: 12, autoPlay: false, llmChain: '[{"id":"a"}]' } };
    });
    try {
      const fresh = await import('../src/lib/stores/settings.svelte');
      expect(fresh.defaultSettings()).toMatchObject({ companionName: 'Ada', warmth: 12, autoPlay: false, llmChain: [{ id: 'a' }] });
    } finally {
      vi.doUnmock('../src/generated/settings-defaults.json');
      vi.resetModules();
    }
  });

  // The back end's record writes the same defaults (the file is generated from it): a default
  // changed on one side only fails here.
  it('agrees with the back end record on every default', () => {
    const { whisperApiKey, ...wire } = settingsToWire(defaultSettings());
    expect(whisperApiKey).toBe('');
    expect(wire).toEqual(backEndDefaults);
  });

  it('the default companion reads warm, light, balanced, responsive, honest but soft', () => {
    expect(companion.current.tuningSummary).toBe('warm · light · balanced · responsive · honest but soft');
  });
});

describe('settings store operations', () => {
  beforeEach(() => settings.reset());

  it('setAll derives the chat provider from the first enabled chain entry', () => {
    settings.setAll({ llmChain: [llm('a', 'anthropic', false), llm('b', 'openrouter', true)] });
    const s = settings.current;
    expect([s.provider, s.model, s.baseUrl]).toEqual(['openrouter', 'openrouter-model', 'http://127.0.0.1/openrouter']);
  });

  it('setAll with no speech entry enabled turns spoken replies off', () => {
    settings.setAll({ ttsChain: [{ id: 't', providerId: 'openai', label: 'x', voice: 'nova', enabled: false }] });
    expect(settings.current.ttsProvider).toBe('none');
    expect(settings.current.sttProvider).toBe('none');
  });

  it('setAll takes the speech voice, alloy when blank', () => {
    settings.setAll({ ttsChain: [{ id: 't', providerId: 'elevenlabs', label: 'x', voice: '', enabled: true }] });
    expect([settings.current.ttsProvider, settings.current.ttsVoice]).toEqual(['elevenlabs', 'alloy']);
  });

  it('updateField runs no derivation', () => {
    settings.updateField('ttsChain', []);
    expect(settings.current.ttsProvider).toBe('openai');
  });

  it('a reorder drops entries whose id is not given and skips unknown ids', () => {
    settings.setAll({ llmChain: [llm('a', 'anthropic', true), llm('b', 'ollama', true)] });
    settings.reorderLlmChain(['b', 'zzz']);
    expect(settings.current.llmChain.map((e) => e.id)).toEqual(['b']);
    expect(settings.current.provider).toBe('ollama');
  });

  it('chain edits end with their derivation', () => {
    settings.addSttChainEntry({ id: 's', providerId: 'openai_whisper', label: 'W', enabled: true });
    expect(settings.current.sttProvider).toBe('openai_whisper');
    settings.updateSttChainEntry('s', { enabled: false });
    expect(settings.current.sttProvider).toBe('none');
    settings.addTtsChainEntry({ id: 't', providerId: 'browser', label: 'B', voice: 'v', enabled: true });
    settings.removeTtsChainEntry('t');
    expect(settings.current.ttsProvider).toBe('none');
  });

  it.each([
    ['ollama', 'http://127.0.0.1:11434/v1', 'llama3.2', '', 'kept'],
    ['lmstudio', 'http://127.0.0.1:1234/v1', 'local-model', '', 'kept'],
    ['anthropic', 'https://api.anthropic.com/v1', 'claude-3-7-sonnet-latest', 'sk-1', 'kept'],
    ['openai', 'https://api.openai.com/v1', 'gpt-5.4', 'sk-1', 'openai_whisper'],
  ])('applyProviderDefaults(%s)', (id, baseUrl, model, apiKey, stt) => {
    settings.updateField('apiKey', 'sk-1');
    settings.updateField('sttProvider', 'kept');
    settings.applyProviderDefaults(id);
    const s = settings.current;
    expect([s.provider, s.baseUrl, s.model, s.apiKey, s.sttProvider]).toEqual([id, baseUrl, model, apiKey, stt]);
  });

  it('applyProviderDefaults with an unknown id changes nothing', () => {
    const before = settings.current;
    settings.applyProviderDefaults('nope');
    expect(settings.current).toEqual(before);
  });

  it('a template with a blank companion name inserts the default name', () => {
    settings.updateField('companionName', '  ');
    settings.applyTemplateProfile('spark');
    const s = settings.current;
    expect(s.personalityTemplate).toBe('spark');
    expect(s.starterGreeting).toBe("Hey, I'm Zudiz. Tell me what's happening and let's make something interesting out of it.");
    expect(s.profileBio).toBe('Zudiz is bright, witty, and quick to turn a quiet moment into momentum.');
    expect([s.warmth, s.playfulness, s.proactivityMode, s.voicePreset]).toEqual([74, 80, 'active', 'energetic']);
  });

  it('markSetupComplete keeps a written biography and fills an empty one', () => {
    settings.updateField('warmth', 10);
    settings.markSetupComplete();
    expect(settings.current).toEqual({ ...defaultSettings(), warmth: 10, setupComplete: true });
    settings.reset();
    settings.updateField('companionName', 'Ada');
    settings.updateField('profileBio', '');
    settings.markSetupComplete();
    expect(settings.current.profileBio).toBe('Ada is calm, grounded, and genuinely present when you need a steady voice.');
  });
});

describe('companion', () => {
  it.each([
    [70, 'warm'], [35, 'reserved'], [36, 'grounded'],
  ])('warmth %i reads %s', (warmth, word) => {
    expect(tuningSummary({ warmth, playfulness: 50, directness: 50, initiativeLevel: 50, challengeLevel: 50 }).split(' · ')[0]).toBe(word);
  });

  it.each([
    [{ playfulness: 65, directness: 30, initiativeLevel: 65, challengeLevel: 30 }, 'grounded · playful · gentle · proactive · reassuring first'],
    [{ playfulness: 30, directness: 65, initiativeLevel: 30, challengeLevel: 65 }, 'grounded · serious · direct · laid-back · willing to push back'],
  ])('tuning words at the thresholds', (t, text) => {
    expect(tuningSummary({ warmth: 50, ...t })).toBe(text);
  });

  it('uses an uploaded avatar only when it has data, and the first preset for an unknown id', () => {
    const s = defaultSettings();
    expect(companionOf({ ...s, avatarSource: 'upload', avatarDataUrl: 'data:image/png;base64,AA' }).avatarUrl).toBe('data:image/png;base64,AA');
    const preset = companionOf({ ...s, avatarSource: 'upload', avatarPresetId: 'unknown' }).avatarUrl;
    expect(preset).toBe(companionOf(s).avatarUrl);
    expect(preset.startsWith('data:image/svg+xml;charset=UTF-8,%3Csvg')).toBe(true);
    expect(decodeURIComponent(preset)).toContain('#f8d28d');
  });

  it('falls back to the steady template and to "there" for the user', () => {
    const c = companionOf({ ...defaultSettings(), personalityTemplate: 'nope' });
    expect([c.personality.id, c.soulSummary.startsWith('calm, grounded'), c.userName]).toEqual(['steady', true, 'there']);
  });
});
