import { newId, nowIso } from '../ids';
import type { ChatMessage, ConversationSummary } from '../types';

export interface ChatState {
  activeConversationId: string;
  conversations: ConversationSummary[];
  messages: ChatMessage[];
  isTyping: boolean;
}

export const emptyPreview = 'No messages yet';

export function placeholderConversation(): ConversationSummary {
  return {
    id: newId(),
    title: 'New conversation',
    preview: emptyPreview,
    updatedAt: nowIso(),
    messageCount: 0,
    compactionCount: 0,
    providerThreadId: null,
    providerThreadProvider: null,
    mode: 'chat',
  };
}

function initialState(): ChatState {
  const placeholder = placeholderConversation();
  return {
    activeConversationId: placeholder.id,
    conversations: [placeholder],
    messages: [],
    isTyping: false,
  };
}

// Newest first; ISO texts of one form compare as times.
function sorted(list: ConversationSummary[]): ConversationSummary[] {
  return [...list].sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
}

export function previewOf(content: string): string {
  const line = content.replace(/\s+/g, ' ').trim().slice(0, 90);
  return line || emptyPreview;
}

class ChatStore {
  #state = $state.raw<ChatState>(initialState());
  #watchers = new Set<(state: ChatState) => void>();

  get current(): ChatState {
    return this.#state;
  }

  // Called at once after every write: what follows a change (the typing flag, the stored
  // active conversation) must hold before the writer goes on.
  watch(watcher: (state: ChatState) => void): () => void {
    this.#watchers.add(watcher);
    return () => this.#watchers.delete(watcher);
  }

  private update(fn: (s: ChatState) => ChatState): void {
    this.#state = fn(this.#state);
    for (const watcher of [...this.#watchers]) watcher(this.#state);
  }

  hydrate(values: Partial<ChatState>): void {
    this.update((s) => {
      const conversations = values.conversations ? sorted(values.conversations) : s.conversations;
      return {
        conversations,
        activeConversationId: values.activeConversationId ?? conversations[0]?.id ?? s.activeConversationId,
        messages: values.messages ?? s.messages,
        isTyping: values.isTyping ?? s.isTyping,
      };
    });
  }

  addConversation(summary: ConversationSummary): void {
    this.update((s) => ({
      ...s,
      conversations: sorted([summary, ...s.conversations.filter((c) => c.id !== summary.id)]),
      activeConversationId: summary.id,
    }));
  }

  updateConversation(id: string, changes: Partial<ConversationSummary>): void {
    this.update((s) => ({
      ...s,
      conversations: sorted(s.conversations.map((c) => (c.id === id ? { ...c, ...changes } : c))),
    }));
  }

  deleteConversation(id: string): void {
    this.update((s) => {
      const conversations = s.conversations.filter((c) => c.id !== id);
      const active = s.activeConversationId === id ? (conversations[0]?.id ?? '') : s.activeConversationId;
      return {
        ...s,
        conversations,
        messages: s.messages.filter((m) => m.conversationId !== id),
        activeConversationId: active,
      };
    });
  }

  selectConversation(id: string): void {
    this.update((s) => ({ ...s, activeConversationId: id }));
  }

  // One conversation's stored messages, read when it is opened: they are the whole of it.
  loadMessages(id: string, loaded: ChatMessage[]): void {
    this.update((s) => ({
      ...s,
      messages: [...s.messages.filter((m) => m.conversationId !== id), ...loaded.filter((m) => m.conversationId === id)],
    }));
  }

  // Older stored messages of a conversation, read after the ones it holds: they go before them,
  // each message once.
  prependMessages(id: string, older: ChatMessage[]): void {
    this.update((s) => {
      const held = new Set(s.messages.map((m) => m.id));
      const added = older.filter((m) => m.conversationId === id && !held.has(m.id));
      return added.length === 0 ? s : { ...s, messages: [...added, ...s.messages] };
    });
  }

  pushMessage(message: ChatMessage): void {
    this.update((s) => {
      const full = message.id && message.createdAt ? message : { ...message, id: newId(), createdAt: nowIso() };
      const messages = [...s.messages, full];
      const count = messages.filter((m) => m.conversationId === full.conversationId).length;
      const conversations = s.conversations.map((c) =>
        c.id === full.conversationId
          ? { ...c, preview: previewOf(full.content), updatedAt: nowIso(), messageCount: Math.max(count, c.messageCount + 1) }
          : c,
      );
      return { ...s, messages, conversations: sorted(conversations) };
    });
  }

  removeMessage(id: string): void {
    this.update((s) => {
      const gone = s.messages.find((m) => m.id === id);
      if (!gone) return s;
      const messages = s.messages.filter((m) => m.id !== id);
      const remaining = messages.filter((m) => m.conversationId === gone.conversationId);
      const last = remaining[remaining.length - 1];
      const conversations = s.conversations.map((c) =>
        c.id === gone.conversationId
          ? {
              ...c,
              preview: last ? previewOf(last.content) : emptyPreview,
              updatedAt: last ? last.createdAt : c.updatedAt,
              // The store may hold only the newest part of a long conversation.
              messageCount: Math.max(remaining.length, c.messageCount - 1),
            }
          : c,
      );
      return { ...s, messages, conversations: sorted(conversations) };
    });
  }

  setMessageAudioUrl(id: string, url: string): void {
    this.update((s) => ({
      ...s,
      messages: s.messages.map((m) => (m.id === id ? { ...m, audioUrl: url } : m)),
    }));
  }

  setTyping(flag: boolean): void {
    this.update((s) => ({ ...s, isTyping: flag }));
  }
}

export const chat = new ChatStore();
