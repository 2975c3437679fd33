// A scripted stand-in for the shell's bridge: records every call, answers from a table of
// handlers, and rejects with plain texts as the shell does.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  channels: Map<number, (message: unknown) => void>;
  callsOf(cmd: string): Record<string, unknown>[];
  // Delivers an event to every page listener of that name.
  emit(event: string, payload: unknown): void;
}

export class Rejection {
  constructor(readonly text: string) {}
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    handlers: new Map(Object.entries(handlers)),
    channels: new Map(),
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, id: 0, payload });
    },
  };
  const listeners = new Map<string, Set<(e: unknown) => void>>();
  let nextChannel = 1;
  class Channel {
    id: number;
    onmessage: (m: unknown) => void;
    constructor(onmessage: (m: unknown) => void) {
      this.id = nextChannel++;
      this.onmessage = onmessage;
      fake.channels.set(this.id, (m) => this.onmessage(m));
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const bridge = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      const plain = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      fake.calls.push({ cmd, args: plain });
      const handler = fake.handlers.get(cmd);
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      try {
        const value = handler(plain);
        if (value instanceof Rejection) return Promise.reject(value.text);
        return Promise.resolve(value);
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    Channel,
    listen: (event: string, handler: (e: unknown) => void) => {
      fake.calls.push({ cmd: 'plugin:event|listen', args: { event } });
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => {
        set.delete(handler);
        return Promise.resolve();
      });
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
    convertFileSrc: (p: string) => p,
  };
  const storage = new Map<string, string>();
  vi.stubGlobal('window', {
    __VELMORA__: bridge,
    addEventListener: () => {},
    removeEventListener: () => {},
  });
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, String(v)),
    removeItem: (k: string) => void storage.delete(k),
    clear: () => storage.clear(),
  });
  return fake;
}

// Lets every pending promise chain run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

type StartConversation = { id: string } & Record<string, unknown>;
type StartMessage = { conversationId: string } & Record<string, unknown>;

// The back end's start answer over a stored history: the first wanted conversation that exists
// (else the first listed) and its messages alone.
export function startHistory(
  settings: unknown,
  conversations: StartConversation[],
  messages: StartMessage[] = [],
): Handler {
  return (args) => {
    const wanted = (args.wantedIds as string[] | undefined) ?? [];
    const active = wanted.find((id) => conversations.some((c) => c.id === id)) ?? conversations[0]?.id ?? null;
    return {
      settings,
      conversations,
      activeConversationId: active,
      messages: messages.filter((m) => m.conversationId === active),
    };
  };
}
