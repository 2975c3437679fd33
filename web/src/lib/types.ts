// Records the back end sends, as the page reads them.

export interface MessageAttachment {
  id: string;
  messageId?: string | null;
  conversationId: string;
  attachmentKind: string;
  source: string;
  status: string;
  fileName: string;
  mimeType: string;
  localPath: string;
  fileSizeBytes?: number;
  width?: number | null;
  height?: number | null;
  sha256?: string;
  altText?: string | null;
  prompt?: string | null;
  provider?: string | null;
  model?: string | null;
  remoteUrl?: string | null;
  providerFileId?: string | null;
  createdAt: string;
  dataUrl?: string;
}

export interface ChatMessage {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: string;
  tokenCount?: number | null;
  attachments?: MessageAttachment[];
  audioUrl?: string;
}

export interface ConversationSummary {
  id: string;
  title: string;
  preview: string;
  updatedAt: string;
  messageCount: number;
  compactionCount: number;
  providerThreadId: string | null;
  providerThreadProvider: string | null;
  mode?: string;
}

export interface PlatformSession {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  user: { id: string; email: string };
}

export interface LlmChainEntry {
  id: string;
  providerId: string;
  label: string;
  model: string;
  baseUrl: string;
  authMethod: 'api_key' | 'oauth' | 'none';
  enabled: boolean;
}

export interface TtsChainEntry {
  id: string;
  providerId: string;
  label: string;
  voice: string;
  enabled: boolean;
}

export interface SttChainEntry {
  id: string;
  providerId: string;
  label: string;
  enabled: boolean;
}
