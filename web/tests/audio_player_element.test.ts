// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it } from 'vitest';

import AudioPlayer from '../src/lib/chat/AudioPlayer.svelte';

describe('the audio player of a spoken reply', () => {
  // The webview keeps a player that has read its clip, and the bubble around it, after the bubble
  // is gone; a long session shows hundreds of replies.
  it('reads nothing of its clip until it plays', () => {
    const player = mount(AudioPlayer, { target: document.body, props: { audioUrl: 'blob:clip' } });
    flushSync();
    const audio = document.querySelector('audio');
    expect([audio?.getAttribute('preload'), audio?.hasAttribute('src')]).toEqual(['none', false]);
    expect(document.querySelector('.play')?.textContent).toBe('>');
    unmount(player);
    document.body.replaceChildren();
  });
});
