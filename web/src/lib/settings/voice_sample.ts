// Plays a few bytes of speech at the chosen speed; the object URL goes when playback ends.

export function playSpeech(bytes: number[], rate: number, onDone: () => void, onStart: () => void = () => {}): void {
  const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/mpeg' }));
  const audio = new Audio(url);
  audio.playbackRate = rate || 1;
  let finished = false;
  const done = () => {
    if (finished) return;
    finished = true;
    URL.revokeObjectURL(url);
    onDone();
  };
  audio.onended = done;
  audio.onerror = done;
  audio.play().then(onStart, done);
}
