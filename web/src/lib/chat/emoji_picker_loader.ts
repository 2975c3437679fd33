// The emoji picker and its data ship with the app: the module loads on first use and the picker
// reads the bundled data file from the app's own origin, never from the network.
import emojiDataUrl from 'emoji-picker-element-data/en/emojibase/data.json?url';

import { loadOnce } from './emoji';

export const emojiDataSource = emojiDataUrl;

export const loadEmojiPicker = loadOnce(() => import('emoji-picker-element'));

// A picker element bound to the bundled data, reporting each chosen emoji's text.
export function createEmojiPicker(onChoose: (emoji: string) => void): HTMLElement {
  const picker = document.createElement('emoji-picker') as HTMLElement & { dataSource: string };
  picker.dataSource = emojiDataSource;
  picker.classList.add('dark');
  picker.addEventListener('emoji-click', (event) => {
    const unicode = (event as CustomEvent<{ unicode?: string }>).detail?.unicode;
    if (unicode) onChoose(unicode);
  });
  return picker;
}
