// Replies spoken aloud: each once, by the chosen voice or the system's, with the audio kept
// until its conversation or the page goes, and only the newest few.

import * as commands from '../commands';
import { AudioClips } from '../chat/audio_clips';
import { repliesMuted } from '../chat/session_card';
import { chat } from '../stores/chat.svelte';
import { systemSpeechRow } from '../providers';
import { settings } from '../stores/settings.svelte';
import type { ChatMessage } from '../types';

export const autoPlayMs = 600;
export const browserTtsMarker = '__browser_tts__';

export class ReplySpeech {
  autoPlayMessageId = $state.raw('');
  #spoken = new Set<string>();
  #audioUrls = new AudioClips();

  // `showNewest`: scrolls to the newest message once the audio player is drawn.
  constructor(private readonly showNewest: () => Promise<void>) {}

  async speak(message: ChatMessage): Promise<void> {
    const s = settings.current;
    if (message.role !== 'assistant' || this.#spoken.has(message.id) || !message.content.trim()) return;
    if (s.ttsProvider === 'none') return;
    this.#spoken.add(message.id);
    if (s.ttsProvider === systemSpeechRow.id) {
      this.speakWithSystem(message.content, s.playbackSpeed);
      return;
    }
    try {
      const bytes = await commands.generateTtsBytes(message.content);
      if (!bytes || bytes.length === 0) return;
      const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      const url = URL.createObjectURL(new Blob([data], { type: 'audio/mpeg' }));
      const earlier = this.#audioUrls.get(message.id);
      if (earlier) URL.revokeObjectURL(earlier);
      this.#audioUrls.set(message.id, url);
      chat.setMessageAudioUrl(message.id, url);
      this.autoPlayMessageId = message.id;
      void this.showNewest();
      setTimeout(() => {
        if (this.autoPlayMessageId === message.id) this.autoPlayMessageId = '';
      }, autoPlayMs);
    } catch (e) {
      if (e === browserTtsMarker) this.speakWithSystem(message.content, s.playbackSpeed);
    }
  }

  private speakWithSystem(text: string, rate: number): void {
    // A voice toggle that reads "Muted" silences the system voice too.
    if (repliesMuted(settings.current)) return;
    if (typeof speechSynthesis === 'undefined' || typeof SpeechSynthesisUtterance === 'undefined') return;
    speechSynthesis.cancel();
    const utterance = new SpeechSynthesisUtterance(text);
    utterance.rate = rate;
    speechSynthesis.speak(utterance);
  }

  // Before the store drops the conversation's messages.
  forgetConversation(id: string): void {
    for (const m of chat.current.messages) {
      if (m.conversationId !== id) continue;
      const url = this.#audioUrls.get(m.id);
      if (url) URL.revokeObjectURL(url);
      this.#audioUrls.delete(m.id);
    }
  }

  dispose(): void {
    for (const url of this.#audioUrls.values()) URL.revokeObjectURL(url);
    this.#audioUrls.clear();
  }
}
