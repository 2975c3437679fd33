// The shell's bridge object, injected into every page of the app scheme. Outside the desktop
// shell (a plain browser) there is no bridge and every call fails with one clear text.

export interface BridgeChannel<T> {
  id: number;
  onmessage: (message: T) => void;
  toJSON(): string;
}

export interface VelmoraBridge {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  Channel: new <T>(onmessage?: (message: T) => void) => BridgeChannel<T>;
  listen(
    event: string,
    handler: (event: unknown) => void,
    options?: { target?: unknown },
  ): Promise<() => Promise<unknown>>;
  convertFileSrc(path: string, protocol?: string): string;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraBridge;
  }
}

export const desktopOnlyMessage = 'This needs the Velmora desktop app.';

export function bridge(): VelmoraBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELMORA__;
}

export function isDesktop(): boolean {
  return bridge() !== undefined;
}

// Rejections of the shell are plain texts; this one is raised in the page, so it is an Error.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(desktopOnlyMessage));
  return b.invoke(cmd, args) as Promise<T>;
}

// A command that answers byte values: the shell's bridge reads them into a Uint8Array without
// building an array of numbers first (another bridge may still answer the plain array).
export function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array<ArrayBuffer> | number[]> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(desktopOnlyMessage));
  return b.invoke(cmd, args, { bytes: true }) as Promise<Uint8Array<ArrayBuffer> | number[]>;
}

export function createChannel<T>(onmessage: (message: T) => void): BridgeChannel<T> {
  const b = bridge();
  if (!b) throw new Error(desktopOnlyMessage);
  return new b.Channel<T>(onmessage);
}

// What a call site shows: the message of an error raised in the page, else its fixed text.
export function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

// The send and regenerate handlers show the command's own message.
export function rejectionText(error: unknown, fallback: string): string {
  let text = '';
  if (typeof error === 'string') text = error;
  else if (error instanceof Error) text = error.message;
  else if (error !== undefined && error !== null) text = String(error);
  return text.trim() ? text : fallback;
}
