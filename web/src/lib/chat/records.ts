// The parts of the shared records the chat page reads; the stores' full records fit these shapes.

export interface AttachmentView {
  id: string;
  fileName: string;
  mimeType: string;
  localPath: string;
  fileSizeBytes?: number;
  altText?: string | null;
  // What a generated picture was asked for.
  prompt?: string | null;
  dataUrl?: string;
  width?: number | null;
  height?: number | null;
}

export interface MessageView {
  id: string;
  conversationId: string;
  role: string;
  content: string;
  createdAt: string;
  attachments?: AttachmentView[];
  audioUrl?: string;
}

export interface ConversationView {
  id: string;
  title: string;
  preview: string;
  updatedAt: string;
  compactionCount: number;
}

export interface ChainEntryView {
  enabled: boolean;
  authMethod?: string;
  label?: string;
}

// The settings fields the chat page and its parts read.
export interface ChatSettingsView {
  provider: string;
  apiKey: string;
  model: string;
  llmChain: ChainEntryView[];
  ttsChain: ChainEntryView[];
  autoPlay: boolean;
  playbackSpeed?: number;
  thinkingLevel?: string;
  imageGenerationEnabled: boolean;
  showSessionDetails: boolean;
  showContextBar: boolean;
  setupComplete: boolean;
}

// A chain's primary is its first enabled entry.
export function firstEnabled<T extends ChainEntryView>(chain: readonly T[]): T | undefined {
  return chain.find((entry) => entry.enabled !== false);
}
