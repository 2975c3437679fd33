import { afterEach, describe, expect, expectTypeOf, it, vi } from 'vitest';

import type { CommandResults } from '../src/generated/command-results';
import { desktopOnlyMessage } from '../src/lib/bridge';
import * as commands from '../src/lib/commands';
import { openFileDialog, openUrl } from '../src/lib/events';
import { defaultSettings } from '../src/lib/stores/settings.svelte';
import { installFakeBridge } from './fake_bridge';

afterEach(() => vi.unstubAllGlobals());

// Each wrapper, the command it calls and the argument object exactly as sent.
const cases: [string, () => Promise<unknown>, string, unknown][] = [
  ['get_history', () => commands.getHistory(), 'get_history', {}],
  ['get_start_history', () => commands.getStartHistory(['c1', 'c2']), 'get_start_history', { wantedIds: ['c1', 'c2'] }],
  ['get_conversation_messages', () => commands.getConversationMessages('c1'), 'get_conversation_messages', { conversationId: 'c1' }],
  ['get_saved_settings', () => commands.getSavedSettings(), 'get_saved_settings', {}],
  ['create_conversation without title', () => commands.createConversation(), 'create_conversation', { request: {} }],
  ['create_conversation with title', () => commands.createConversation('New conversation'), 'create_conversation', { request: { title: 'New conversation' } }],
  ['get_provider_api_key', () => commands.getProviderApiKey('anthropic'), 'get_provider_api_key', { provider: 'anthropic' }],
  ['send_message', () => commands.sendMessage('c1', 'hi', 'off'), 'send_message', { request: { conversationId: 'c1', content: 'hi', thinkingLevel: 'off', attachmentIds: [] } }],
  ['send_message with attachments', () => commands.sendMessage('c1', 'hi', 'high', ['a1']), 'send_message', { request: { conversationId: 'c1', content: 'hi', thinkingLevel: 'high', attachmentIds: ['a1'] } }],
  ['regenerate_response', () => commands.regenerateResponse('c1', 'm1', 'off'), 'regenerate_response', { request: { conversationId: 'c1', assistantId: 'm1', thinkingLevel: 'off' } }],
  ['stage_message_attachment', () => commands.stageMessageAttachment('c1', '/p.png'), 'stage_message_attachment', { request: { conversationId: 'c1', filePath: '/p.png' } }],
  ['delete_staged_attachment', () => commands.deleteStagedAttachment('a1'), 'delete_staged_attachment', { attachmentId: 'a1' }],
  ['import_companion_avatar', () => commands.importCompanionAvatar('/a.png'), 'import_companion_avatar', { request: { filePath: '/a.png' } }],
  ['generate_chat_image', () => commands.generateChatImage('c1', 'a fox'), 'generate_chat_image', { request: { conversationId: 'c1', prompt: 'a fox' } }],
  ['get_codex_oauth_status', () => commands.getCodexOauthStatus(), 'get_codex_oauth_status', {}],
  ['start_codex_oauth', () => commands.startCodexOauth(), 'start_codex_oauth', {}],
  ['disconnect_codex_oauth', () => commands.disconnectCodexOauth(), 'disconnect_codex_oauth', {}],
  ['get_memory_browser', () => commands.getMemoryBrowser(), 'get_memory_browser', {}],
  ['search_memories', () => commands.searchMemories('tea'), 'search_memories', { query: 'tea' }],
  ['delete_memory', () => commands.deleteMemory('relationship_event', 'e1'), 'delete_memory', { table: 'relationship_event', id: 'e1' }],
  ['clear_memories', () => commands.clearMemories(), 'clear_memories', {}],
  ['record_session_memory', () => commands.recordSessionMemory({ summary: 's' }), 'record_session_memory', { request: { summary: 's' } }],
  ['generate_tts', () => commands.generateTts('hello'), 'generate_tts', { text: 'hello' }],
  ['generate_tts as bytes', () => commands.generateTtsBytes('hello'), 'generate_tts', { text: 'hello' }],
  ['rename_conversation', () => commands.renameConversation('c1', 'Tea'), 'rename_conversation', { conversationId: 'c1', newTitle: 'Tea' }],
  ['get_games_dashboard', () => commands.getGamesDashboard(), 'get_games_dashboard', {}],
  ['get_learning_dashboard', () => commands.getLearningDashboard(), 'get_learning_dashboard', {}],
  ['start_learning_session', () => commands.startLearningSession('l1'), 'start_learning_session', { request: { lessonId: 'l1' } }],
  ['submit_learning_turn', () => commands.submitLearningTurn('s1', 'next'), 'submit_learning_turn', { request: { sessionId: 's1', action: 'next', payload: {} } }],
  ['get_review_queue', () => commands.getReviewQueue(), 'get_review_queue', {}],
  ['rate_review_item', () => commands.rateReviewItem('v1', 'good'), 'rate_review_item', { request: { vocabularyId: 'v1', rating: 'good' } }],
  ['platform_sign_in', () => commands.platformSignIn('a@b.c', ' pw '), 'platform_sign_in', { email: 'a@b.c', password: ' pw ' }],
  ['platform_sign_up', () => commands.platformSignUp('a@b.c', 'pw'), 'platform_sign_up', { email: 'a@b.c', password: 'pw' }],
  ['platform_sign_out', () => commands.platformSignOut(), 'platform_sign_out', {}],
  ['platform_get_session', () => commands.platformGetSession(), 'platform_get_session', {}],
  ['platform_is_configured', () => commands.platformIsConfigured(), 'platform_is_configured', {}],
  ['check_connection', () => commands.direct.checkConnection(), 'check_connection', {}],
  ['generate_conversation_opening', () => commands.direct.generateConversationOpening('c1'), 'generate_conversation_opening', { conversationId: 'c1' }],
  ['notify_reply', () => commands.direct.notifyReply('Zudiz', 'hi'), 'notify_reply', { companionName: 'Zudiz', preview: 'hi' }],
  ['save_chain_api_key', () => commands.direct.saveChainApiKey('tts-openai', 'k'), 'save_chain_api_key', { provider: 'tts-openai', key: 'k' }],
  ['transcribe_audio', () => commands.direct.transcribeAudio('UklG'), 'transcribe_audio', { audioBase64: 'UklG' }],
  ['delete_conversation', () => commands.direct.deleteConversation('c1'), 'delete_conversation', { conversationId: 'c1' }],
  ['open_url', () => openUrl('https://x.test/signup'), 'plugin:opener|open_url', { url: 'https://x.test/signup', with: null }],
  ['dialog open', () => openFileDialog({ title: 'Attach image', multiple: true, filters: [{ name: 'Images', extensions: ['png'] }] }), 'plugin:dialog|open', { options: { title: 'Attach image', multiple: true, filters: [{ name: 'Images', extensions: ['png'] }] } }],
];

describe('command wrappers', () => {
  it.each(cases)('%s', async (_, run, name, args) => {
    const fake = installFakeBridge({ [name]: () => ({ conversations: [], messages: [], settings: null, attachment: {}, dataUrl: '' }) });
    await run();
    expect(fake.calls).toEqual([{ cmd: name, args }]);
  });

  it('passes a rejection through unchanged, as a plain text', async () => {
    installFakeBridge({});
    await expect(commands.getHistory()).rejects.toBe('Command get_history not found');
  });

  it('outside the shell every call fails with one clear text and nothing is sent', async () => {
    await expect(commands.platformSignIn('a@b.c', 'pw')).rejects.toThrow(desktopOnlyMessage);
    await expect(commands.platformGetSession()).rejects.toBeInstanceOf(Error);
  });

  // Held by the type check (npm run check); at run time these are no-ops.
  it('answer with the types generated from what their handlers send', () => {
    expectTypeOf(commands.getMemoryBrowser).returns.resolves.toEqualTypeOf<CommandResults['get_memory_browser']>();
    expectTypeOf(commands.getGamesDashboard).returns.resolves.toEqualTypeOf<CommandResults['get_games_dashboard']>();
    expectTypeOf(commands.getLearningDashboard).returns.resolves.toEqualTypeOf<CommandResults['get_learning_dashboard']>();
    expectTypeOf(commands.startLearningSession).returns.resolves.toEqualTypeOf<CommandResults['start_learning_session']>();
    expectTypeOf(commands.submitLearningTurn).returns.resolves.toEqualTypeOf<CommandResults['submit_learning_turn']>();
    expectTypeOf(commands.getReviewQueue).returns.resolves.toEqualTypeOf<CommandResults['get_review_queue']>();
    expectTypeOf(commands.rateReviewItem).returns.resolves.toEqualTypeOf<CommandResults['rate_review_item']>();
    expectTypeOf(commands.platformSignUp).returns.resolves.toEqualTypeOf<CommandResults['platform_sign_up']>();
  });

  it('hands a staged attachment on with its data URL', async () => {
    installFakeBridge({ stage_message_attachment: () => ({ attachment: { id: 'a1', fileName: 'p.png' }, dataUrl: 'data:x' }) });
    expect(await commands.stageMessageAttachment('c', '/p.png')).toEqual({ id: 'a1', fileName: 'p.png', dataUrl: 'data:x' });
  });
});

describe('settings transport', () => {
  it('save_settings sends the chains as JSON texts, "[]" when empty', async () => {
    const fake = installFakeBridge({ save_settings: (a) => a.payload });
    const entry = { id: 'e', providerId: 'ollama', label: 'Ollama', model: 'm', baseUrl: 'u', authMethod: 'none' as const, enabled: true };
    const saved = await commands.saveSettings({ ...defaultSettings(), llmChain: [entry] });
    const payload = fake.callsOf('save_settings')[0].payload as Record<string, unknown>;
    expect([payload.llmChain, payload.ttsChain, payload.sttChain]).toEqual([JSON.stringify([entry]), '[]', '[]']);
    expect(saved.llmChain).toEqual([entry]);
  });

  it.each([
    ['not JSON', '{oops', []],
    ['a JSON object', '{"a":1}', []],
    ['a number', 7, []],
    ['a list', [{ id: 't' }], [{ id: 't' }]],
    ['a JSON list', '[{"id":"t"}]', [{ id: 't' }]],
  ])('get_history settings with a speech chain of %s', async (_, ttsChain, expected) => {
    installFakeBridge({ get_history: () => ({ settings: { ...defaultSettings(), ttsChain }, conversations: [], messages: [] }) });
    expect((await commands.getHistory()).settings?.ttsChain).toEqual(expected);
  });
});
