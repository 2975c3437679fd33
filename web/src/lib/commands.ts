// One wrapper per command, each sending its argument object exactly as the back end decodes it.
// A wrapper adds no handling: a rejection (a plain text from the shell) reaches the caller.

import type { CommandArgs, SettingsPayload } from '../generated/command-args';
import type { CommandResults, MemoryBrowserData, ModeTurnResponse, PlatformSignUp } from '../generated/command-results';
import { invoke, invokeBytes } from './bridge';
import { defaultSettings, type Settings } from './stores/settings.svelte';
import type { ChatMessage, ConversationSummary, MessageAttachment, PlatformSession } from './types';

function call<K extends keyof CommandArgs, R>(name: K, args: CommandArgs[K]): Promise<R> {
  return invoke<R>(name, args as Record<string, unknown>);
}

// A command whose answer is typed by its handler's record.
function answer<K extends keyof CommandArgs & keyof CommandResults>(
  name: K,
  args: CommandArgs[K],
): Promise<CommandResults[K]> {
  return call(name, args);
}

function chainText(list: unknown): string {
  return JSON.stringify(Array.isArray(list) ? list : []);
}

function chainList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function settingsToWire(s: Settings): SettingsPayload & { whisperApiKey: string } {
  return {
    ...s,
    llmChain: chainText(s.llmChain),
    ttsChain: chainText(s.ttsChain),
    sttChain: chainText(s.sttChain),
  };
}

export function settingsFromWire(wire: Record<string, unknown>): Settings {
  return {
    ...defaultSettings(),
    ...(wire as Partial<Settings>),
    llmChain: chainList(wire.llmChain) as Settings['llmChain'],
    ttsChain: chainList(wire.ttsChain) as Settings['ttsChain'],
    sttChain: chainList(wire.sttChain) as Settings['sttChain'],
  };
}

export interface History {
  settings: Settings | null;
  conversations: ConversationSummary[];
  messages: ChatMessage[];
}

interface WireHistory {
  settings: Record<string, unknown> | null;
  conversations: ConversationSummary[];
  messages: ChatMessage[];
}

export async function getHistory(): Promise<History> {
  const h = await call<'get_history', WireHistory>('get_history', {});
  return {
    settings: h.settings ? settingsFromWire(h.settings) : null,
    conversations: h.conversations ?? [],
    messages: h.messages ?? [],
  };
}

export interface StartHistory extends History {
  // The conversation the messages belong to: the first wanted one that exists, else the newest.
  activeConversationId: string | null;
  // Whether that conversation has messages stored before those sent.
  olderMessages: boolean;
  // The whole conversation's stored token estimate, or null from a back end that sends none.
  estimatedTokens: number | null;
  // The context limit of the model the turns run with, as "context-update" reports it.
  modelContextLimit: number | null;
}

// What the first screen shows: the settings, the conversation list and the active conversation's
// newest messages; the rest stays in the database until it is opened or scrolled to.
export async function getStartHistory(wantedIds: string[]): Promise<StartHistory> {
  const h = await call<
    'get_start_history',
    WireHistory & {
      activeConversationId: string | null;
      olderMessages?: boolean;
      estimatedTokens?: number;
      modelContextLimit?: number;
    }
  >('get_start_history', { wantedIds });
  return {
    settings: h.settings ? settingsFromWire(h.settings) : null,
    conversations: h.conversations ?? [],
    messages: h.messages ?? [],
    activeConversationId: h.activeConversationId ?? null,
    olderMessages: h.olderMessages === true,
    estimatedTokens: typeof h.estimatedTokens === 'number' ? h.estimatedTokens : null,
    modelContextLimit: positive(h.modelContextLimit),
  };
}

export interface MessagePage {
  messages: ChatMessage[];
  olderMessages: boolean;
  // The whole conversation's stored token estimate (what "context-update" reports).
  estimatedTokens: number | null;
  // The model's context limit, by the rule "context-update" reports it with; absent from a page
  // of older messages.
  modelContextLimit: number | null;
}

function positive(value: unknown): number | null {
  return typeof value === 'number' && value > 0 ? value : null;
}

function messagePage(page: Partial<MessagePage> | null): MessagePage {
  return {
    messages: page?.messages ?? [],
    olderMessages: page?.olderMessages === true,
    estimatedTokens: typeof page?.estimatedTokens === 'number' ? page.estimatedTokens : null,
    modelContextLimit: positive(page?.modelContextLimit),
  };
}

// The page of a conversation's messages just before one of them, oldest first.
export async function getOlderMessages(conversationId: string, beforeMessageId: string): Promise<MessagePage> {
  return messagePage(
    await call<'get_older_messages', Partial<MessagePage> | null>('get_older_messages', {
      conversationId,
      beforeMessageId,
    }),
  );
}

// The newest page of a conversation opened from the list; older pages follow on scroll.
export async function getConversationMessages(conversationId: string): Promise<MessagePage> {
  return messagePage(
    await call<'get_conversation_messages', Partial<MessagePage> | null>('get_conversation_messages', {
      conversationId,
    }),
  );
}

// The saved settings alone, for the pages that need nothing else.
export async function getSavedSettings(): Promise<Settings | null> {
  const wire = await call<'get_saved_settings', Record<string, unknown> | null>('get_saved_settings', {});
  return wire ? settingsFromWire(wire) : null;
}

export async function saveSettings(s: Settings): Promise<Settings> {
  const saved = await call<'save_settings', Record<string, unknown>>('save_settings', {
    payload: settingsToWire(s),
  });
  return settingsFromWire(saved);
}

// A connection test of the given provider fields, saving nothing; rejects with the back end's
// reason when the test fails.
export function testApiConnection(s: Settings): Promise<{ ok: boolean; provider: string; model: string; message: string }> {
  return call('test_api_connection', { payload: settingsToWire(s) as never });
}

export function createConversation(title?: string, initialMessage?: string): Promise<ConversationSummary> {
  const request: { title?: string; initialMessage?: string } = {};
  if (title !== undefined) request.title = title;
  if (initialMessage !== undefined) request.initialMessage = initialMessage;
  return call('create_conversation', { request });
}

export function getProviderApiKey(provider: string): Promise<string> {
  return call('get_provider_api_key', { provider });
}

export function sendMessage(
  conversationId: string,
  content: string,
  thinkingLevel: string,
  attachmentIds: string[] = [],
): Promise<{ message: ChatMessage }> {
  return call('send_message', { request: { conversationId, content, thinkingLevel, attachmentIds } });
}

export function regenerateResponse(
  conversationId: string,
  assistantId: string,
  thinkingLevel: string,
): Promise<{ message: ChatMessage }> {
  return call('regenerate_response', { request: { conversationId, assistantId, thinkingLevel } });
}

export async function stageMessageAttachment(
  conversationId: string,
  filePath: string,
): Promise<MessageAttachment> {
  const staged = await call<'stage_message_attachment', { attachment: MessageAttachment; dataUrl: string }>(
    'stage_message_attachment',
    { request: { conversationId, filePath } },
  );
  return { ...staged.attachment, dataUrl: staged.dataUrl };
}

export function deleteStagedAttachment(attachmentId: string): Promise<void> {
  return call('delete_staged_attachment', { attachmentId });
}

export function importCompanionAvatar(filePath: string): Promise<{ localPath: string; dataUrl: string }> {
  return call('import_companion_avatar', { request: { filePath } });
}

export function generateChatImage(conversationId: string, prompt: string): Promise<{ message: ChatMessage }> {
  return call('generate_chat_image', { request: { conversationId, prompt } });
}

export function getCodexOauthStatus(): Promise<{ connected: boolean }> {
  return call('get_codex_oauth_status', {});
}

export function startCodexOauth(): Promise<void> {
  return call('start_codex_oauth', {});
}

export function disconnectCodexOauth(): Promise<void> {
  return call('disconnect_codex_oauth', {});
}

export function getMemoryBrowser(): Promise<MemoryBrowserData> {
  return answer('get_memory_browser', {});
}

export function searchMemories(query: string): Promise<{ id: string; content: string; createdAt: string }[]> {
  return call('search_memories', { query });
}

export type MemoryTable = 'episode' | 'fact' | 'preference' | 'relationship_event';

export function deleteMemory(table: MemoryTable, id: string): Promise<void> {
  return call('delete_memory', { table, id });
}

export function clearMemories(): Promise<void> {
  return call('clear_memories', {});
}

export function recordSessionMemory(request: CommandArgs['record_session_memory']['request']): Promise<void> {
  return call('record_session_memory', { request });
}

export function generateTts(text: string, voice?: string): Promise<number[]> {
  return call('generate_tts', voice === undefined ? { text } : { text, voice });
}

// The same answer for a caller that only makes a blob of it, read without an array of numbers:
// a spoken reply on every turn would otherwise leave several times its size in garbage.
export function generateTtsBytes(text: string): Promise<Uint8Array<ArrayBuffer> | number[]> {
  return invokeBytes('generate_tts', { text } satisfies CommandArgs['generate_tts']);
}

export function renameConversation(conversationId: string, newTitle: string): Promise<void> {
  return call('rename_conversation', { conversationId, newTitle });
}

export function getGamesDashboard(): Promise<ModeTurnResponse> {
  return answer('get_games_dashboard', {});
}

export function getLearningDashboard(): Promise<ModeTurnResponse> {
  return answer('get_learning_dashboard', {});
}

export function startLearningSession(lessonId: string): Promise<ModeTurnResponse> {
  return answer('start_learning_session', { request: { lessonId } });
}

export function submitLearningTurn(
  sessionId: string,
  action: string,
  payload: Record<string, unknown> = {},
): Promise<ModeTurnResponse> {
  return answer('submit_learning_turn', { request: { sessionId, action, payload } });
}

export function getReviewQueue(): Promise<ModeTurnResponse> {
  return answer('get_review_queue', {});
}

export function rateReviewItem(vocabularyId: string, rating: string): Promise<ModeTurnResponse> {
  return answer('rate_review_item', { request: { vocabularyId, rating } });
}

export function platformSignIn(email: string, password: string): Promise<PlatformSession> {
  return call('platform_sign_in', { email, password });
}

export function platformSignUp(email: string, password: string): Promise<PlatformSignUp> {
  return answer('platform_sign_up', { email, password });
}

export function platformSignOut(): Promise<void> {
  return call('platform_sign_out', {});
}

export function platformGetSession(): Promise<PlatformSession | null> {
  return call('platform_get_session', {});
}

export function platformIsConfigured(): Promise<boolean> {
  return call('platform_is_configured', {});
}

// Called at their call sites without a wrapper of their own.
export const direct = {
  checkConnection: () => call<'check_connection', { success: boolean; message: string }>('check_connection', {}),
  generateConversationOpening: (conversationId: string) =>
    call<'generate_conversation_opening', string>('generate_conversation_opening', { conversationId }),
  notifyReply: (companionName: string, preview: string) =>
    call<'notify_reply', void>('notify_reply', { companionName, preview }),
  refreshAuthToken: () => call<'refresh_auth_token', void>('refresh_auth_token', {}),
  saveChainApiKey: (provider: string, key: string) =>
    call<'save_chain_api_key', void>('save_chain_api_key', { provider, key }),
  transcribeAudio: (audioBase64: string) =>
    call<'transcribe_audio', string>('transcribe_audio', { audioBase64 }),
  deleteConversation: (conversationId: string) =>
    call<'delete_conversation', void>('delete_conversation', { conversationId }),
  getAppDataPath: () => call<'get_app_data_path', string>('get_app_data_path', {}),
  getAppVersion: () => call<'get_app_version', string>('get_app_version', {}),
  openAppDataFolder: () => call<'open_app_data_folder', void>('open_app_data_folder', {}),
  exportAllData: () => answer('export_all_data', {}),
  deleteAllData: () => call<'delete_all_data', void>('delete_all_data', {}),
};
