// The spoken replies' audio the page holds, by message. Each clip is a blob kept in memory until
// its address is revoked, so a long session keeps only the newest few: an older reply loses its
// player (its text stays), as the first one does when the page is opened again.
import { chat } from '../stores/chat.svelte';

export const keptAudioClips = 20;

function dropClip(messageId: string, url: string): void {
  URL.revokeObjectURL(url);
  chat.setMessageAudioUrl(messageId, '');
}

export class AudioClips {
  private urls = new Map<string, string>();

  constructor(
    private readonly limit = keptAudioClips,
    private readonly dropped: (messageId: string, url: string) => void = dropClip,
  ) {}

  get size(): number {
    return this.urls.size;
  }

  get(messageId: string): string | undefined {
    return this.urls.get(messageId);
  }

  // The newest clip goes last; past the limit the oldest are dropped.
  set(messageId: string, url: string): this {
    this.urls.delete(messageId);
    this.urls.set(messageId, url);
    for (const [oldest, oldUrl] of this.urls) {
      if (this.urls.size <= this.limit) break;
      this.urls.delete(oldest);
      this.dropped(oldest, oldUrl);
    }
    return this;
  }

  delete(messageId: string): boolean {
    return this.urls.delete(messageId);
  }

  values(): IterableIterator<string> {
    return this.urls.values();
  }

  clear(): void {
    this.urls.clear();
  }
}
