// Events the back end pushes, and the shell's extension calls the page uses.

import { bridge, desktopOnlyMessage, invoke, type BridgeChannel, createChannel } from './bridge';

export interface EventPayloads {
  'context-update': {
    conversationId: string;
    estimatedTokens: number;
    modelContextLimit: number;
    messageCount: number;
    compactionCount: number;
  };
  'compaction-event': { conversationId: string; compactionCount: number; summaryPreview: string };
  'conversation-renamed': { conversationId: string; title: string };
  // The memory task of a reply has stored its work.
  'memory-updated': Record<string, never>;
  'oauth-device-code': { url: string; code: string };
  'oauth-complete': { success: boolean; baseUrl?: string; provider?: string; error?: string };
  // From the shell, once a download the page started was saved, cancelled or failed.
  'download-outcome': { outcome: 'saved' | 'cancelled' | 'failed'; path?: string; error?: string };
}

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => Promise<void>;

export async function subscribe<K extends keyof EventPayloads>(
  name: K,
  handler: (event: BridgeEvent<EventPayloads[K]>) => void,
): Promise<Unsubscribe> {
  const b = bridge();
  if (!b) throw new Error(desktopOnlyMessage);
  const unlisten = await b.listen(name, (e) => handler(e as BridgeEvent<EventPayloads[K]>), {
    target: { kind: 'Any' },
  });
  return async () => {
    await unlisten();
  };
}

export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url, with: null });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function openFileDialog(options: {
  title: string;
  multiple: boolean;
  filters: DialogFilter[];
}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
}

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

export const updater = {
  check: () => invoke<UpdateMetadata | null>('plugin:updater|check', {}),
  downloadAndInstall: (rid: number, onEvent: (e: DownloadEvent) => void) => {
    const channel: BridgeChannel<DownloadEvent> = createChannel(onEvent);
    return invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid });
  },
  // The shell's own restart: closing the window would only hide it to the tray.
  restart: () => invoke<void>('plugin:process|restart', {}),
};
