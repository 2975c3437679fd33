// One speech button's player: asks the back end for the audio of a text and plays it once.

import { writable } from 'svelte/store';

import * as commands from '../commands';
import { settings } from '../stores/settings';

export type SpeechState = 'idle' | 'loading' | 'playing';

export interface AudioLike {
  playbackRate: number;
  onended: ((event: Event) => void) | null;
  onerror: ((event: Event | string) => void) | null;
  play(): Promise<void>;
  pause(): void;
}

export interface SpeechHooks {
  makeAudio: (url: string) => AudioLike;
  makeUrl: (bytes: number[]) => string;
  revokeUrl: (url: string) => void;
}

const browserHooks: SpeechHooks = {
  makeAudio: (url) => new Audio(url),
  makeUrl: (bytes) => URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' })),
  revokeUrl: (url) => URL.revokeObjectURL(url),
};

export class SpeechPlayer {
  readonly state = writable<SpeechState>('idle');
  private status: SpeechState = 'idle';
  private audio: AudioLike | undefined;
  private url: string | undefined;
  private readonly hooks: SpeechHooks;

  constructor(hooks: Partial<SpeechHooks> = {}) {
    this.hooks = { ...browserHooks, ...hooks };
  }

  private set(status: SpeechState): void {
    this.status = status;
    this.state.set(status);
  }

  private release(): void {
    if (this.url) this.hooks.revokeUrl(this.url);
    this.url = undefined;
    this.audio = undefined;
  }

  async press(text: string): Promise<void> {
    if (this.status === 'playing') {
      this.audio?.pause();
      this.release();
      this.set('idle');
      return;
    }
    if (this.status === 'loading' || !text.trim()) return;
    this.set('loading');
    try {
      const bytes = await commands.generateTts(text);
      if (!bytes || bytes.length === 0) {
        this.set('idle');
        return;
      }
      const url = this.hooks.makeUrl(bytes);
      const audio = this.hooks.makeAudio(url);
      this.url = url;
      this.audio = audio;
      audio.playbackRate = settings.current().playbackSpeed || 1;
      const done = () => {
        if (this.audio !== audio) return;
        this.release();
        this.set('idle');
      };
      audio.onended = done;
      audio.onerror = done;
      this.set('playing');
      await audio.play();
    } catch {
      this.release();
      this.set('idle');
    }
  }

  dispose(): void {
    this.audio?.pause();
    this.release();
  }
}
