// One speech button's player: asks the back end for the audio of a text and plays it once;
// when no voice provider answers (no key, a failed chain, or the system voice chosen), the
// system voice reads the text, as in chat.


import * as commands from '../commands';
import { settings } from '../stores/settings.svelte';

export type SpeechState = 'idle' | 'loading' | 'playing';

export interface AudioLike {
  playbackRate: number;
  onended: ((event: Event) => void) | null;
  onerror: ((event: Event | string) => void) | null;
  play(): Promise<void>;
  pause(): void;
}

export interface SystemVoice {
  // Starts reading; calls done once when it ends, with true when it failed.
  speak(text: string, rate: number, done: (failed?: boolean) => void): void;
  cancel(): void;
}

export interface SpeechHooks {
  makeAudio: (url: string) => AudioLike;
  makeUrl: (bytes: number[]) => string;
  revokeUrl: (url: string) => void;
  // The window's own voice, or null where it has none.
  systemVoice: () => SystemVoice | null;
}

export const noVoiceNotice = 'No voice is available. Add a voice key in Settings → Voice.';
export const voiceFailedNotice = 'The system voice could not read this. Add a voice key in Settings → Voice.';

// Everything these buttons read is Spanish.
export const spokenLanguage = 'es-ES';
// A system voice that has not begun after this long is taken as failed; one that began is never cut.
export const voiceStartMs = 8000;

interface VoiceLike {
  lang: string;
  localService?: boolean;
}

// A Spanish voice of the system, Spain's first, then any Spanish one; none when it has none.
export function spanishVoice<V extends VoiceLike>(voices: readonly V[]): V | undefined {
  const lang = (v: V) => v.lang.toLowerCase().replace('_', '-');
  return voices.find((v) => lang(v) === 'es-es') ?? voices.find((v) => lang(v) === 'es' || lang(v).startsWith('es-'));
}

export function windowVoice(): SystemVoice | null {
  if (typeof speechSynthesis === 'undefined' || typeof SpeechSynthesisUtterance === 'undefined') return null;
  let guard: ReturnType<typeof setTimeout> | undefined;
  return {
    speak(text, rate, done) {
      speechSynthesis.cancel();
      const utterance = new SpeechSynthesisUtterance(text);
      utterance.rate = rate;
      utterance.lang = spokenLanguage;
      const voice = spanishVoice(speechSynthesis.getVoices?.() ?? []);
      if (voice) utterance.voice = voice;
      let over = false;
      const end = (failed: boolean) => {
        if (over) return;
        over = true;
        clearTimeout(guard);
        done(failed);
      };
      utterance.onstart = () => clearTimeout(guard);
      utterance.onend = () => end(false);
      // Our own cancel (a second press) interrupts it; any other error is a failure to report.
      utterance.onerror = (e) => end(e.error !== 'interrupted' && e.error !== 'canceled');
      clearTimeout(guard);
      guard = setTimeout(() => {
        speechSynthesis.cancel();
        end(true);
      }, voiceStartMs);
      speechSynthesis.speak(utterance);
    },
    cancel: () => speechSynthesis.cancel(),
  };
}

const browserHooks: SpeechHooks = {
  makeAudio: (url) => new Audio(url),
  makeUrl: (bytes) => URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' })),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  systemVoice: windowVoice,
};

export class SpeechPlayer {
  status = $state.raw<SpeechState>('idle');
  // Said beside the button when nothing could speak.
  notice = $state.raw('');
  private audio: AudioLike | undefined;
  private voice: SystemVoice | undefined;
  private round = 0;
  private url: string | undefined;
  private readonly hooks: SpeechHooks;

  constructor(hooks: Partial<SpeechHooks> = {}) {
    this.hooks = { ...browserHooks, ...hooks };
  }

  private set(status: SpeechState): void {
    this.status = status;
  }

  private release(): void {
    if (this.url) this.hooks.revokeUrl(this.url);
    this.url = undefined;
    this.audio = undefined;
    this.voice = undefined;
  }

  private speakWithSystem(text: string, rate: number): void {
    const voice = this.hooks.systemVoice();
    if (!voice) {
      this.set('idle');
      this.notice = noVoiceNotice;
      return;
    }
    const round = ++this.round;
    this.voice = voice;
    this.set('playing');
    voice.speak(text, rate, (failed) => {
      if (round !== this.round || this.voice !== voice) return;
      this.release();
      this.set('idle');
      if (failed) this.notice = voiceFailedNotice;
    });
  }

  async press(text: string): Promise<void> {
    if (this.status === 'playing') {
      this.audio?.pause();
      this.voice?.cancel();
      this.round++;
      this.release();
      this.set('idle');
      return;
    }
    if (this.status === 'loading' || !text.trim()) return;
    this.notice = '';
    this.set('loading');
    const rate = settings.current.playbackSpeed || 1;
    let bytes: number[] | null = null;
    try {
      bytes = await commands.generateTts(text);
    } catch {
      // No key, a failed chain or the system voice chosen: the system voice reads it.
    }
    if (!bytes || bytes.length === 0) {
      this.speakWithSystem(text, rate);
      return;
    }
    try {
      const url = this.hooks.makeUrl(bytes);
      const audio = this.hooks.makeAudio(url);
      this.url = url;
      this.audio = audio;
      audio.playbackRate = rate;
      const done = () => {
        if (this.audio !== audio) return;
        this.release();
        this.set('idle');
      };
      audio.onended = done;
      // Sound that cannot play (no decoder or output for it) is read by the system voice instead.
      audio.onerror = () => {
        if (this.audio !== audio) return;
        this.release();
        this.speakWithSystem(text, rate);
      };
      this.set('playing');
      await audio.play();
    } catch {
      this.release();
      this.speakWithSystem(text, rate);
    }
  }

  dispose(): void {
    this.audio?.pause();
    this.voice?.cancel();
    this.round++;
    this.release();
  }
}
