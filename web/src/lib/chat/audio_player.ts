// The audio player of a spoken reply: its state from the audio element's events, and its labels.

// The part of the audio element the player drives.
export interface AudioElementLike {
  src: string;
  currentTime: number;
  duration: number;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
  removeAttribute(name: string): void;
  load(): void;
}

export class AudioPlayerState {
  playing = false;
  duration = 0;
  position = 0;
  // The clip is given to the element only when it is to play: an element with a source makes a
  // media pipeline of its own even when nothing is read, and every spoken reply has a player.
  #url = '';
  #attached = '';
  #rate = 1;

  // `changed`: told when the state moves without an event of the element (a refused start).
  constructor(
    private readonly element: AudioElementLike,
    private readonly changed: () => void = () => {},
  ) {}

  get buttonText(): string {
    return this.playing ? '||' : '>';
  }

  get fillPercent(): number {
    return this.duration > 0 ? (this.position / this.duration) * 100 : 0;
  }

  get positionLabel(): string {
    return positionLabel(this.position);
  }

  // The webview may refuse a start (its autoplay policy); the button then stays ">".
  press(): void {
    if (this.playing) this.element.pause();
    else this.start();
  }

  // Whenever the address, auto-play or the element change; auto-play turning false stops nothing.
  sourceChanged(audioUrl: string, autoPlay: boolean): void {
    if (this.#attached && this.#attached !== audioUrl) this.detach();
    this.#url = audioUrl;
    if (audioUrl && autoPlay) this.start();
  }

  rateChanged(playbackRate: number): void {
    this.#rate = playbackRate;
    this.element.playbackRate = playbackRate;
  }

  event(type: 'play' | 'pause' | 'ended' | 'timeupdate' | 'loadedmetadata' | 'error'): void {
    switch (type) {
      // A clip that cannot be decoded does not play, whatever its start said.
      case 'error':
        this.playing = false;
        this.position = 0;
        break;
      case 'play':
        this.playing = true;
        break;
      case 'pause':
        this.playing = false;
        break;
      case 'ended':
        this.playing = false;
        this.position = 0;
        break;
      case 'timeupdate':
        this.position = this.element.currentTime;
        break;
      case 'loadedmetadata':
        this.duration = this.element.duration;
        break;
    }
  }

  // A removed element keeps its media resource, and the webview keeps the element and the
  // bubble around it, until its source is emptied and loaded again.
  dispose(): void {
    if (this.#attached) this.detach();
  }

  private detach(): void {
    this.#attached = '';
    this.element.pause();
    this.element.currentTime = 0;
    this.element.removeAttribute('src');
    this.element.load();
  }

  // A start the webview refuses, or a clip it cannot decode, leaves the player stopped even when
  // the element announced "play" first.
  private start(): void {
    if (!this.#url) return;
    if (this.#attached !== this.#url) {
      this.#attached = this.#url;
      this.element.src = this.#url;
      // A new source resets the element's rate to its default.
      this.element.playbackRate = this.#rate;
    }
    this.element.play().catch(() => {
      if (!this.playing) return;
      this.playing = false;
      this.position = 0;
      this.changed();
    });
  }
}

export function speedLabel(playbackRate: number): string {
  return `${playbackRate.toFixed(2)}x`.toUpperCase();
}

export function positionLabel(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
