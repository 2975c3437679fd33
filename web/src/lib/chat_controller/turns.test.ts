import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { keyRefusedLead } from '../chat/failure';
import { autosaveDelayMs, RootController, type RootHooks } from '../chat_controller';
import { chat } from '../stores/chat.svelte';
import { platformStore } from '../stores/platform.svelte';
import { defaultSettings, settings } from '../stores/settings.svelte';
import { stopUpdateChecker } from '../updater.svelte';
import { installFakeBridge, Rejection, settle, startHistory, type FakeBridge, type Handler } from '../../../tests/fake_bridge';
import * as fx from '../../../tests/root_fixture';

const stored = { ...defaultSettings(), apiKey: 'k', setupComplete: true, imageGenerationEnabled: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = (id: string) => ({ id, title: 'New conversation', preview: 'No messages yet', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' });
const reply = (id: string, content = 'Hi!') => ({ message: { id, conversationId: 'c1', role: 'assistant', content, createdAt: '2026-01-01T00:00:01Z' } });

// A command's answer held until the test gives it.
function held() {
  let answer: (value: unknown) => void = () => {};
  let refuse: (text: string) => void = () => {};
  const handler: Handler = () =>
    new Promise((resolve, reject) => {
      answer = resolve;
      refuse = reject;
    });
  return { handler, answer: (v: unknown) => answer(v), refuse: (t: string) => refuse(t) };
}

let fake: FakeBridge;
let root: RootController;

async function start(overrides: Record<string, Handler> = {}) {
  fake = installFakeBridge({
    get_codex_oauth_status: () => ({ connected: false }),
    get_start_history: startHistory(stored, [summary('c1')], []),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => false,
    'plugin:updater|check': () => Promise.reject('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
    ...overrides,
  });
  root = new RootController();
  await root.mount();
  await settle();
}

const title = () => chat.current.conversations.find((c) => c.id === 'c1')?.title;

beforeEach(() => {
  vi.useFakeTimers();
  settings.reset();
  platformStore.reset();
  chat.hydrate({ conversations: [summary('placeholder')], messages: [] });
});

afterEach(() => {
  root?.unmount();
  stopUpdateChecker();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the title of a new conversation', () => {
  it('is the first message’s right after the first exchange, then the model’s when it comes', async () => {
    let n = 0;
    await start({ send_message: () => reply(`r${++n}`) });
    await root.turns.send(`  Where should   we go ${'far '.repeat(20)}`, [], []);
    // As the back end stores it: the first 48 characters as typed, white space collapsed.
    expect(title()).toBe('Where should we go far far far far far far f');
    fake.emit('conversation-renamed', { conversationId: 'c1', title: 'Trip Plans' });
    expect(title()).toBe('Trip Plans');
    // Later exchanges leave a title alone.
    await root.turns.send('and then?', [], []);
    expect(title()).toBe('Trip Plans');
  });
});

describe('the typing state', () => {
  it('lasts while any turn is pending, not until the first answer', async () => {
    const first = held();
    const second = held();
    const queue = [first, second];
    await start({ send_message: (a) => queue.shift()!.handler(a) });
    const one = root.turns.send('first', [], []);
    await settle();
    const two = root.turns.send('second', [], []);
    await settle();
    expect(chat.current.isTyping).toBe(true);
    first.answer(reply('r1'));
    await one;
    expect(chat.current.isTyping).toBe(true);
    second.answer(reply('r2'));
    await two;
    expect(chat.current.isTyping).toBe(false);
  });
});

describe('a failed turn', () => {
  it('leads with a plain sentence and keeps the raw text under it', async () => {
    const raw = 'HTTP 401 Unauthorized from http://127.0.0.1:9/v1/chat/completions: {"error": {"message": "no"}}';
    await start({ send_message: () => Promise.reject(raw) });
    await root.turns.send('hi', [], []);
    expect(root.current.lastError).toBe(raw);
    expect(root.current.toast).toEqual({ kind: 'error', text: keyRefusedLead, details: raw });
  });
});

describe('generating a picture', () => {
  it('is pending until the picture comes, and says it came', async () => {
    const image = held();
    await start({ generate_chat_image: image.handler });
    const done = root.turns.generateImage('a red fox');
    await settle();
    expect([chat.current.isTyping, root.current.connectionStatus]).toEqual([true, 'connecting']);
    image.answer(reply('img', "Here's what I'm imagining."));
    expect(await done).toBe(true);
    expect([chat.current.isTyping, root.current.connectionStatus]).toEqual([false, 'ready']);
    expect(chat.current.messages.map((m) => m.id)).toEqual(['img']);
    // A first act that is a picture names the conversation, as the back end does.
    expect(chat.current.conversations.find((c) => c.id === 'c1')?.title).toBe('a red fox');
  });

  it('keeps the fixed text on failure and adds the cause the back end gave', async () => {
    const cause = 'Add an OpenAI API key in Agent Profile before generating images.';
    await start({ generate_chat_image: () => Promise.reject(cause) });
    expect(await root.turns.generateImage('a red fox')).toBe(false);
    expect(root.current.toast).toEqual({ kind: 'error', text: 'Could not generate image.', details: cause });
    expect([chat.current.isTyping, root.current.connectionStatus]).toEqual([false, 'ready']);
  });
});

describe('the settings before a turn', () => {
  const cmds = () => fake.calls.map((c) => c.cmd).filter((c) => c === 'save_settings' || c === 'send_message');
  it.each([
    ['no change is pending', () => {}, ['send_message']],
    ['a change is pending', () => settings.updateField('userName', 'Sam'), ['save_settings', 'send_message']],
  ])('when %s, the send saves only what is pending', async (_, change, expected) => {
    await start({ send_message: () => reply('r1') });
    // The load's own save goes out on its delay.
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    change();
    await root.turns.send('hi', [], []);
    expect(cmds()).toEqual(expected);
    if (expected.length > 1) expect(fake.callsOf('save_settings')[0].payload).toMatchObject({ userName: 'Sam' });
    // The pending change was the one sent: nothing is saved again after the delay.
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(cmds()).toEqual(expected);
  });

  it('waits for a save already sent instead of sending another', async () => {
    const save = held();
    await start({ save_settings: save.handler, send_message: () => reply('r1') });
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(cmds()).toEqual(['save_settings']);
    const sent = root.turns.send('hi', [], []);
    await settle();
    expect(cmds()).toEqual(['save_settings']);
    save.answer(stored);
    await sent;
    expect(cmds()).toEqual(['save_settings', 'send_message']);
  });
});

describe('a message sent', () => {
  // Each await before the ask lets the page lay out and draw first, so the turn starts later.
  it('goes out within the keypress when nothing is pending, and is shown once it has', async () => {
    await start({ send_message: () => reply('r1') });
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    await root.turns.send('opens c1', [], []);
    fake.calls.length = 0;
    const sent = root.turns.send('hi', [], []);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['send_message']);
    expect(chat.current.messages.at(-1)).toMatchObject({ role: 'user', content: 'hi' });
    await sent;
    expect(chat.current.messages.at(-1)?.id).toBe('r1');
  });
});

describe('opening lines and failed sends', () => {
  fx.rootFixture();

  it('an opening line is asked only while the conversation holds no message', async () => {
    await fx.start({ generate_conversation_opening: () => '  Hello!  ' });
    chat.pushMessage({ id: 'x', conversationId: 'other', role: 'assistant', content: 'Hello!', createdAt: '2026-01-01T00:00:00Z' });
    await fx.root.turns.openingLine('other');
    expect(fx.fake.callsOf('generate_conversation_opening')).toEqual([]);
    chat.removeMessage('x');
    await fx.root.turns.openingLine('other');
    await fx.root.turns.openingLine('other');
    expect(chat.current.messages.filter((m) => m.conversationId === 'other')).toHaveLength(1);
  });

  it('a failed send shows the command\'s own message', async () => {
    await fx.start({ send_message: () => new Rejection('API key is required for this provider.') });
    await fx.root.turns.send('hi', [], []);
    expect(fx.root.current).toMatchObject({ connectionStatus: 'error', lastError: 'API key is required for this provider.' });
    expect(fx.root.current.toast?.text).toBe('API key is required for this provider.');
    expect(chat.current.isTyping).toBe(false);
  });
});

// A stand-in for the page: a rendering tick draws what the stores hold, a scroll sees only what
// was drawn, and the composer keeps what the user typed.
function fakePage() {
  type Drawn = { last: string; typing: boolean };
  const page = { drawn: { last: '', typing: false } as Drawn, scrolls: [] as Drawn[], cleared: 0 };
  const hooks: Partial<RootHooks> = {
    tick: async () => {
      const c = chat.current;
      page.drawn = { last: c.messages.at(-1)?.content ?? '', typing: c.isTyping };
    },
    scrollToEnd: () => void page.scrolls.push(page.drawn),
  };
  return { page, hooks };
}

const replying = (content: string) => () => ({ message: { id: 'r-' + content, conversationId: 'c1', role: 'assistant', content, createdAt: '2026-01-01T00:00:01Z' } });

describe('the newest message after a turn', () => {
  fx.rootFixture();

  const cases: { name: string; backEnd: Record<string, Handler>; turn: () => Promise<void>; pending: object; end: object }[] = [
    {
      name: 'a send that gets its reply',
      backEnd: { send_message: replying('A long reply') },
      turn: () => fx.root.turns.send('hi', [], []),
      pending: { last: 'hi', typing: true },
      end: { last: 'A long reply', typing: false },
    },
    {
      name: 'a send that fails',
      backEnd: { send_message: () => new Rejection('The provider refused.') },
      turn: () => fx.root.turns.send('hi', [], []),
      pending: { last: 'hi', typing: true },
      end: { last: 'hi', typing: false },
    },
    {
      // The reply asked again stays shown until its successor comes.
      name: 'a regeneration',
      backEnd: { regenerate_response: replying('Again') },
      turn: () => fx.root.turns.regenerate('old'),
      pending: { last: 'first try', typing: true },
      end: { last: 'Again', typing: false },
    },
  ];
  for (const c of cases) {
    it(`${c.name}: is scrolled to once drawn, with the typing state in between`, async () => {
      const { page, hooks } = fakePage();
      await fx.start(c.backEnd, () => {}, hooks);
      chat.pushMessage({ id: 'q', conversationId: 'c1', role: 'user', content: 'question', createdAt: '2026-01-01T00:00:00Z' });
      chat.pushMessage({ id: 'old', conversationId: 'c1', role: 'assistant', content: 'first try', createdAt: '2026-01-01T00:00:01Z' });
      page.scrolls.length = 0;
      await c.turn();
      await settle();
      expect(page.scrolls).toContainEqual(c.pending);
      expect(page.scrolls.at(-1)).toEqual(c.end);
    });
  }

  it('a draft typed while the reply is pending stays: the composer is cleared only at send', async () => {
    let clears = 0;
    // The page's operation, should anything still ask for it after a send.
    const asked = { clearComposer: () => void clears++ } as Partial<RootHooks>;
    await fx.start({ send_message: replying('Hi!'), generate_chat_image: replying('Here is a picture.') }, () => {}, asked);
    settings.updateField('imageGenerationEnabled', true);
    await fx.root.turns.send('hi', [], []);
    await fx.root.turns.generateImage('a cat');
    await settle();
    expect(clears).toBe(0);
    expect(chat.current.messages.map((m) => m.content)).toEqual(['hi', 'Hi!', 'Here is a picture.']);
  });
});
