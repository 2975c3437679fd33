// The update banner's state and the checks behind it.

import { settleAllAutosaves } from './autosave';
import { isDesktop } from './bridge';
import { updater } from './events';

export type UpdateStatus =
  | { state: 'idle' }
  | { state: 'available'; version: string }
  | { state: 'downloading'; version: string; progress: number }
  | { state: 'ready'; version: string }
  | { state: 'error'; message: string };

export const checkIntervalMs = 14_400_000;
export const errorDismissMs = 5000;
// What a build without an update feed answers; it means there is nothing to offer.
export const updatesUnavailable = 'Updates are not available in this build.';

export const updateFailed = 'Update failed';

let interval: ReturnType<typeof setInterval> | undefined;
let errorTimer: ReturnType<typeof setTimeout> | undefined;

// An error goes by itself after a while; anything newer takes its place at once.
class UpdateState {
  #status = $state.raw<UpdateStatus>({ state: 'idle' });

  get current(): UpdateStatus {
    return this.#status;
  }

  set(status: UpdateStatus): void {
    this.#status = status;
    if (status.state !== 'error') return;
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = setTimeout(dismissUpdate, errorDismissMs);
  }
}

export const updateStatus = new UpdateState();

export function dismissUpdate(): void {
  updateStatus.set({ state: 'idle' });
}

export async function checkForUpdate(): Promise<void> {
  if (!isDesktop()) return;
  try {
    const update = await updater.check();
    updateStatus.set(update ? { state: 'available', version: update.version } : { state: 'idle' });
  } catch (e) {
    if (e === updatesUnavailable) {
      updateStatus.set({ state: 'idle' });
      return;
    }
    console.warn('Update check failed:', e);
  }
}

export async function downloadAndInstall(): Promise<void> {
  if (!isDesktop()) return;
  try {
    let update;
    try {
      update = await updater.check();
    } catch (e) {
      if (e === updatesUnavailable) return;
      throw e;
    }
    if (!update) return;
    const version = update.version;
    updateStatus.set({ state: 'downloading', version, progress: 0 });
    let total = 0;
    let received = 0;
    await updater.downloadAndInstall(update.rid, (message) => {
      if (message.event === 'Started') {
        const length = message.data?.contentLength;
        if (length) total = length;
      } else if (message.event === 'Progress') {
        received += message.data?.chunkLength ?? 0;
        const progress = total > 0 ? Math.min(received / total, 1) : 0;
        updateStatus.set({ state: 'downloading', version, progress });
      } else if (message.event === 'Finished') {
        updateStatus.set({ state: 'ready', version });
      }
    });
    updateStatus.set({ state: 'ready', version });
  } catch (e) {
      updateStatus.set({state: 'error', message: failureText(e)});
  }
}

// The updater rejects with its cause as a plain text; the fixed text leads so the banner still
// says what failed.
function failureText(error: unknown): string {
    if (error instanceof Error) return error.message || updateFailed;
    const cause = typeof error === 'string' ? error.trim() : '';
    return cause ? `${updateFailed}: ${cause}` : updateFailed;
}

export async function restartApp(): Promise<void> {
  // An edit younger than the autosave's delay, or a save on its way, is written first.
  await settleAllAutosaves();
  try {
    await updater.restart();
  } catch {
    // Nothing to tell the user: the banner stays and the button can be pressed again.
  }
}

export function startUpdateChecker(): void {
  if (interval) clearInterval(interval);
  void checkForUpdate();
  interval = setInterval(() => void checkForUpdate(), checkIntervalMs);
}

export function stopUpdateChecker(): void {
  if (interval) clearInterval(interval);
  interval = undefined;
}
