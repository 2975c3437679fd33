// The voice recorder: hold to record, release to transcribe, the transcript goes out as a message.
import type { Cancel, Clock } from '../clock';
import { isNotConfigured } from './failure';
import { bytesToBase64 } from './wav';

export const deniedMs = 3000;
export const tickMs = 100;
export const minRecordingBytes = 1000;
export const barCount = 12;
export const restLevel = 0.18;
export const tooShortText = 'Recording too short — hold the mic button longer.';

// A running capture: the level meter's frequency bins, and its end.
export interface Capture {
  // The analyser's byte frequency data (32 bins of 0 to 255).
  frequencies(): Uint8Array;
  // Ends the capture (tracks, audio context) and gives the recorded file's bytes.
  stop(): Promise<Uint8Array>;
  // Ends the capture and drops what it recorded.
  release(): void;
}

export interface Microphone {
  // Rejects when access is refused or there is no microphone.
  start(): Promise<Capture>;
}

export interface AnimationFrames {
  request(run: () => void): number;
  cancel(handle: number): void;
}

export interface RecorderEvents {
  recorded(transcript: string): void;
  comingSoon(): void;
  error(message: string): void;
}

export interface RecorderDeps {
  microphone: Microphone;
  // `transcribe_audio` with the recording in Base64.
  transcribe(audioBase64: string): Promise<string>;
  clock: Clock;
  frames: AnimationFrames;
  events: RecorderEvents;
  // Told on every change that timers, frames or awaited calls make.
  changed?: () => void;
}

export function restLevels(): number[] {
  return Array<number>(barCount).fill(restLevel);
}

// Each bar averages its share of the bins; the upper bins that do not fill a bar are not shown.
export function barLevels(bins: ArrayLike<number>): number[] {
  const per = Math.max(1, Math.floor(bins.length / barCount));
  const levels: number[] = [];
  for (let bar = 0; bar < barCount; bar++) {
    let sum = 0;
    for (let j = 0; j < per; j++) sum += bins[bar * per + j] ?? 0;
    levels.push(Math.min(1, Math.max(restLevel, sum / per / 160)));
  }
  return levels;
}

export function barHeightPx(level: number): number {
  return Math.round(10 + level * 18);
}

export function elapsedLabel(elapsedMs: number): string | null {
  return elapsedMs >= 1000 ? `${(elapsedMs / 1000).toFixed(1)}s` : null;
}

export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export const needsKeyText = 'Voice input needs a key: add one in Settings → Voice';

export interface RecorderButton {
  kind: 'denied' | 'transcribing' | 'recording' | 'needs-key' | 'idle';
  tooltip: string;
  label: string;
  disabled: boolean;
}

export function recorderButton(state: {
  denied: boolean;
  transcribing: boolean;
  recording: boolean;
  needsKey?: boolean;
}): RecorderButton {
  if (state.denied) {
    const text = 'Microphone access denied';
    return { kind: 'denied', tooltip: text, label: text, disabled: false };
  }
  if (state.transcribing) {
    return {
      kind: 'transcribing',
      tooltip: 'Transcribing',
      label: 'Transcribing voice note',
      disabled: true,
    };
  }
  if (state.recording) {
    return {
      kind: 'recording',
      tooltip: 'Release to send',
      label: 'Release to send voice note',
      disabled: false,
    };
  }
  // Said before anything is recorded: a recording nobody can transcribe would only be lost.
  if (state.needsKey) {
    return { kind: 'needs-key', tooltip: needsKeyText, label: needsKeyText, disabled: false };
  }
  return {
    kind: 'idle',
    tooltip: 'Hold to record',
    label: 'Hold to record voice note',
    disabled: false,
  };
}

// Space held on the focused microphone records: down starts, up stops; the key's repeats and its
// click are the recorder's, so they are swallowed.
export function spaceAction(event: { key: string; repeat?: boolean; type: string }): 'press' | 'release' | 'swallow' | null {
  if (event.key !== ' ' && event.key !== 'Spacebar') return null;
  if (event.type === 'keydown') return event.repeat ? 'swallow' : 'press';
  if (event.type === 'keyup') return 'release';
  return null;
}

export class VoiceRecorder {
  // Set by the page from the stored keys: no transcription can work.
  needsKey = false;
  recording = false;
  transcribing = false;
  elapsed = 0;
  denied = false;
  levels = restLevels();
  private capture: Capture | null = null;
  private starting = false;
  private disposed = false;
  private stopTick: Cancel | null = null;
  private stopDenied: Cancel | null = null;
  private frame: number | null = null;

  constructor(private readonly deps: RecorderDeps) {}

  get button(): RecorderButton {
    return recorderButton(this);
  }

  async press(): Promise<void> {
    // One microphone at a time: a press while access is still being asked starts nothing more.
    if (this.recording || this.transcribing || this.starting) return;
    if (this.needsKey) {
      this.deps.events.comingSoon();
      return;
    }
    this.starting = true;
    let capture: Capture;
    try {
      capture = await this.deps.microphone.start();
    } catch {
      this.deny();
      return;
    } finally {
      this.starting = false;
    }
    // Access granted after the recorder went away: nobody is holding the button.
    if (this.disposed) {
      capture.release();
      return;
    }
    this.capture = capture;
    this.recording = true;
    this.elapsed = 0;
    this.stopTick = this.deps.clock.every(tickMs, () => {
      this.elapsed += tickMs;
      this.deps.changed?.();
    });
    this.animate();
  }

  // Also the window-wide release while recording, so sliding off the button still stops.
  async release(): Promise<void> {
    const capture = this.capture;
    if (!this.recording || !capture) return;
    this.recording = false;
    this.endMeter();
    this.deps.changed?.();
    await this.stopped(await capture.stop());
  }

  // Unmounting releases a running recording and sends nothing.
  dispose(): void {
    this.disposed = true;
    this.endMeter();
    this.stopDenied?.();
    this.stopDenied = null;
    this.capture?.release();
    this.capture = null;
    this.recording = false;
  }

  private async stopped(bytes: Uint8Array): Promise<void> {
    if (bytes.length < minRecordingBytes) {
      this.capture = null;
      this.deps.events.error(tooShortText);
      return;
    }
    this.transcribing = true;
    this.deps.changed?.();
    try {
      const transcript = await this.deps.transcribe(bytesToBase64(bytes));
      if (transcript.trim() !== '') this.deps.events.recorded(transcript);
    } catch (failure) {
      const text = failureText(failure);
      if (isNotConfigured(text)) this.deps.events.comingSoon();
      else this.deps.events.error(text);
    } finally {
      this.transcribing = false;
      this.capture = null;
      this.deps.changed?.();
    }
  }

  private deny(): void {
    this.denied = true;
    this.stopDenied?.();
    this.stopDenied = this.deps.clock.after(deniedMs, () => {
      this.denied = false;
      this.stopDenied = null;
      this.deps.changed?.();
    });
    this.deps.changed?.();
  }

  private animate(): void {
    const capture = this.capture;
    if (!this.recording || !capture) return;
    this.levels = barLevels(capture.frequencies());
    this.deps.changed?.();
    this.frame = this.deps.frames.request(() => this.animate());
  }

  private endMeter(): void {
    this.stopTick?.();
    this.stopTick = null;
    if (this.frame !== null) this.deps.frames.cancel(this.frame);
    this.frame = null;
    this.levels = restLevels();
  }
}
