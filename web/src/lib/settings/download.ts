// Files the panel hands to the user go through the shell's download handling, which asks where
// to save them; only a file that was written counts as exported.

import { subscribe, type EventPayloads } from '../events';

export type DownloadOutcome = EventPayloads['download-outcome'];

export function exportFileName(prefix: string, now: Date = new Date()): string {
  return `${prefix}${now.toISOString().slice(0, 10)}.json`;
}

// The fixed text of a written export, and where the file went when the window said.
export function exportedText(outcome: DownloadOutcome): string {
  return outcome.path ? `Export complete. Saved to ${outcome.path}` : 'Export complete.';
}

export async function saveJsonDownload(fileName: string, document: unknown): Promise<DownloadOutcome> {
  let settle: (outcome: DownloadOutcome) => void = () => {};
  const outcome = new Promise<DownloadOutcome>((resolve) => (settle = resolve));
  const unsubscribe = await subscribe('download-outcome', (e) => settle(e.payload));
  try {
    const link = window.document.createElement('a');
    link.href = 'data:application/json;charset=utf-8,' + encodeURIComponent(JSON.stringify(document, null, 2));
    link.download = fileName;
    link.style.display = 'none';
    window.document.body.appendChild(link);
    link.click();
    setTimeout(() => link.remove(), 100);
    return await outcome;
  } finally {
    void unsubscribe().catch(() => {});
  }
}
