// @vitest-environment jsdom
// As the window runs it: the page's state view follows the parts' runes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, RootController, type RootHooks } from '../src/lib/root';
import { chat } from '../src/lib/stores/chat';
import { platformStore } from '../src/lib/stores/platform';
import { defaultSettings, settings } from '../src/lib/stores/settings';
import { restartApp, stopUpdateChecker } from '../src/lib/updater';
import { installFakeBridge, Rejection, settle, startHistory, type FakeBridge, type Handler } from './fake_bridge';

const stored = { ...defaultSettings(), companionName: 'Ada', apiKey: '•••••••• (stored)', setupComplete: true, llmChain: '[]', ttsChain: '[]', sttChain: '[]' };
const summary = (id: string) => ({ id, title: 'New conversation', preview: 'No messages yet', updatedAt: '2026-01-01T00:00:00Z', messageCount: 0, compactionCount: 0, providerThreadId: null, providerThreadProvider: null, mode: 'chat' });

function backEnd(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_codex_oauth_status: () => ({ connected: false }),
    get_start_history: startHistory(stored, [summary('c1')], []),
    check_connection: () => ({ success: true, message: 'ok' }),
    platform_is_configured: () => true,
    platform_get_session: () => ({ accessToken: 'a', refreshToken: 'r', expiresAt: 1, user: { id: 'u', email: 'e' } }),
    'plugin:updater|check': () => new Rejection('Updates are not available in this build.'),
    save_settings: (a) => a.payload,
    create_conversation: () => summary('new'),
    generate_conversation_opening: () => 'Hello!',
    ...overrides,
  };
}

let fake: FakeBridge;
let root: RootController;

async function start(overrides: Record<string, Handler> = {}, before: () => void = () => {}, hooks: Partial<RootHooks> = {}) {
  fake = installFakeBridge(backEnd(overrides));
  before();
  root = new RootController(hooks);
  await root.mount();
  await settle();
}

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

describe('settings autosave', () => {
  it('saves 850 ms after a change once loaded, with the settings as they were then', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs - 1);
    expect(fake.callsOf('save_settings')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const saves = fake.callsOf('save_settings');
    expect(saves).toHaveLength(1);
    expect(saves[0].payload).toMatchObject({ userName: 'Sam', companionName: 'Ada', apiKey: '•••••••• (stored)' });
  });

  it('restarts the wait on every change, so a burst saves once', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    for (const name of ['S', 'Sa', 'Sam']) {
      settings.updateField('userName', name);
      await vi.advanceTimersByTimeAsync(500);
    }
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { userName: string }).userName)).toEqual(['Sam']);
  });

  it('a failed first load shows the toast, saves nothing and deletes no key', async () => {
    await start({ get_start_history: () => new Rejection('database is locked') });
    expect(root.current.toast).toEqual({ kind: 'error', text: 'database is locked' });
    expect(root.current.loaded).toBe(true);
    expect(root.isArmed).toBe(false);
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3);
    root.unmount();
    await root.closeSettings();
    expect(fake.callsOf('save_settings')).toEqual([]);
  });

  it('the next successful load arms it again', async () => {
    let fail = true;
    await start({ get_start_history: () => (fail ? new Rejection('busy') : { settings: stored, conversations: [], messages: [] }) });
    root.unmount();
    fail = false;
    root = new RootController();
    await root.mount();
    await settle();
    expect(root.isArmed).toBe(true);
    settings.updateField('userName', 'Sam');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings').length).toBeGreaterThan(0);
  });

  it('changes before the load finished are not saved by themselves', async () => {
    let answer: (v: unknown) => void = () => {};
    fake = installFakeBridge(backEnd({ get_start_history: () => new Promise((r) => (answer = r)) }));
    root = new RootController();
    const mounted = root.mount();
    await settle();
    settings.updateField('userName', 'early');
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2);
    expect(fake.callsOf('save_settings')).toEqual([]);
    answer({ settings: stored, conversations: [], messages: [] });
    await mounted;
  });

  it('a restart writes an edit made 100 ms before and awaits the saves in flight first', async () => {
    const answers: (() => void)[] = [];
    await start({
      save_settings: (a) => new Promise((done) => answers.push(() => done(a.payload))),
      'plugin:process|restart': () => null,
    });
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    for (const answer of answers.splice(0)) answer();
    settings.updateField('userName', 'Sam');
    // This save goes out and waits for its answer.
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    settings.updateField('userName', 'Samantha');
    await vi.advanceTimersByTimeAsync(100);
    fake.calls.length = 0;
    let restarted = false;
    const restarting = restartApp().then(() => (restarted = true));
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['save_settings']);
    expect(fake.callsOf('save_settings')[0].payload).toMatchObject({ userName: 'Samantha' });
    answers.shift()!();
    await settle();
    expect(fake.callsOf('plugin:process|restart')).toEqual([]);
    answers.shift()!();
    await restarting;
    expect(restarted).toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['save_settings', 'plugin:process|restart']);
  });

  it('leaving the page within 850 ms of a change still saves it', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    fake.calls.length = 0;
    settings.updateField('userName', 'Sam');
    root.unmount();
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { userName: string }).userName)).toEqual(['Sam']);
  });
});

describe('start-up', () => {
  it('runs its steps in order and shows the main shell with a stored session', async () => {
    await start();
    const order = fake.calls.map((c) => c.cmd).filter((c) => c !== 'get_codex_oauth_status');
    expect(order.slice(0, 6)).toEqual([
      'plugin:event|listen', 'get_start_history', 'platform_is_configured', 'platform_get_session', 'check_connection', 'plugin:updater|check',
    ]);
    expect(fake.callsOf('plugin:event|listen')).toEqual([{ event: 'conversation-renamed' }]);
    expect(root.current).toMatchObject({ ready: true, loaded: true, accountRequired: true, connectionStatus: 'ready', canSend: true });
    expect(platformStore.current().session?.user.id).toBe('u');
    expect(localStorage.getItem('velmora.activeConversationId')).toBe('c1');
  });

  // Each start read held back in turn: the shell waits for the history and the account answers,
  // all asked at once, and not for the ChatGPT status.
  const heldBack = [
    { cmd: 'get_codex_oauth_status', readyWhileHeld: true },
    { cmd: 'get_start_history', readyWhileHeld: false },
    { cmd: 'platform_is_configured', readyWhileHeld: false },
    { cmd: 'platform_get_session', readyWhileHeld: false },
  ];
  for (const c of heldBack) {
    it(`with ${c.cmd} unanswered the shell ${c.readyWhileHeld ? 'shows' : 'waits'}; the others were asked at once`, async () => {
      const answers = backEnd();
      let release: () => void = () => {};
      const held = new Promise<void>((r) => (release = r));
      fake = installFakeBridge({ ...answers, [c.cmd]: (a) => held.then(() => answers[c.cmd](a)) });
      root = new RootController();
      const mounted = root.mount();
      await settle(60);
      const asked = fake.calls.map((x) => x.cmd);
      for (const cmd of ['get_codex_oauth_status', 'get_start_history', 'platform_is_configured']) expect(asked).toContain(cmd);
      expect(root.current.ready).toBe(c.readyWhileHeld);
      release();
      await mounted;
      await settle(60);
      expect(root.current).toMatchObject({ ready: true, loaded: true, accountRequired: true, connectionStatus: 'ready' });
      expect(platformStore.current().session?.user.id).toBe('u');
    });
  }

  const gates: { name: string; overrides: Record<string, Handler>; required: boolean; session: boolean }[] = [
    { name: 'no stored session', overrides: { platform_get_session: () => null }, required: true, session: false },
    { name: 'the session read fails', overrides: { platform_get_session: () => new Rejection('locked') }, required: true, session: false },
    { name: 'the service question fails', overrides: { platform_is_configured: () => new Rejection('boom') }, required: true, session: true },
    { name: 'no account service', overrides: { platform_is_configured: () => false }, required: false, session: false },
  ];
  for (const g of gates) {
    it(`${g.name}: the sign-in gate ${g.required ? 'applies' : 'is off'}`, async () => {
      await start(g.overrides);
      expect(root.current).toMatchObject({ ready: true, accountRequired: g.required });
      expect(!!platformStore.current().session).toBe(g.session);
    });
  }

  it('storage that refuses the read fails the history step like a refused command', async () => {
    await start({}, () =>
      vi.stubGlobal('localStorage', {
        getItem: () => {
          throw new Error('SecurityError');
        },
        setItem: () => {},
        removeItem: () => {},
      }),
    );
    expect(root.current).toMatchObject({ loaded: true, loadedOk: false, ready: true, toast: { kind: 'error' } });
  });

  it('a page left before the start answers leaves the stores alone', async () => {
    const answers = backEnd();
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const later = (cmd: string) => (a: Record<string, unknown>) => held.then(() => answers[cmd](a));
    fake = installFakeBridge({ ...answers, get_start_history: later('get_start_history'), platform_get_session: later('platform_get_session') });
    root = new RootController();
    const mounted = root.mount();
    await settle(60);
    root.unmount();
    release();
    await mounted;
    await settle(60);
    expect(chat.current().conversations.map((c) => c.id)).toEqual(['placeholder']);
    expect(settings.current().companionName).not.toBe('Ada');
    expect(platformStore.current().session).toBeNull();
    expect(root.current.ready).toBe(false);
  });

  it('a build without an account service skips the session and the sign-in gate', async () => {
    await start({ platform_is_configured: () => false });
    expect(fake.callsOf('platform_get_session')).toEqual([]);
    expect(root.current.accountRequired).toBe(false);
  });

  it('shows the main shell without waiting for the provider to answer the connection check', async () => {
    let answer: (v: unknown) => void = () => {};
    fake = installFakeBridge(backEnd({ check_connection: () => new Promise((r) => (answer = r)) }));
    root = new RootController();
    void root.mount();
    await settle(60);
    expect(root.current).toMatchObject({ ready: true, loaded: true, connectionStatus: 'ready' });
    answer({ success: false, message: 'The provider is down.' });
    await settle();
    expect(root.current).toMatchObject({ connectionStatus: 'error', lastError: 'The provider is down.' });
  });

  it('a stored active conversation missing from the history selects the first', async () => {
    await start(
      { get_start_history: startHistory(stored, [summary('c1'), { ...summary('c2'), updatedAt: '2025-01-01T00:00:00Z' }], []) },
      () => localStorage.setItem('velmora.activeConversationId', 'gone'),
    );
    expect(chat.current().activeConversationId).toBe('c1');
  });

  it('a stored active conversation of the history stays active', async () => {
    await start(
      { get_start_history: startHistory(stored, [summary('c1'), { ...summary('c2'), updatedAt: '2025-01-01T00:00:00Z' }], []) },
      () => localStorage.setItem('velmora.activeConversationId', 'c2'),
    );
    expect(chat.current().activeConversationId).toBe('c2');
  });

  it('history of other modes only: a chat conversation is created and greeted', async () => {
    await start({ get_start_history: startHistory(stored, [{ ...summary('g1'), mode: 'games' }], []) });
    expect(fake.callsOf('create_conversation')).toEqual([{ request: {} }]);
    expect(fake.callsOf('generate_conversation_opening')).toEqual([{ conversationId: 'new' }]);
    expect(chat.current().messages.map((m) => [m.id, m.content])).toEqual([['opening-new', 'Hello!']]);
  });

  it('a first start with no saved settings creates nothing and keeps the placeholder', async () => {
    await start({ get_start_history: startHistory(null, [], []) });
    expect(fake.callsOf('create_conversation')).toEqual([]);
    expect(chat.current().conversations.map((c) => c.id)).toEqual(['placeholder']);
    expect(root.current.connectionStatus).toBe('connecting');
  });

  it('settings not yet complete complete silently when the provider answers', async () => {
    await start({ get_start_history: startHistory({ ...stored, setupComplete: false }, [], []) });
    expect(settings.current().setupComplete).toBe(true);
    expect((fake.callsOf('save_settings')[0].payload as { setupComplete: boolean }).setupComplete).toBe(true);
  });

  it('a failed set-up save keeps the history shown and the autosave on, with its own notice', async () => {
    const stored_message = { id: 'm1', conversationId: 'c1', role: 'user', content: 'hi', createdAt: '2026-01-01T00:00:00Z' };
    let saves = 0;
    await start({
      get_start_history: startHistory({ ...stored, setupComplete: false }, [summary('c1')], [stored_message]),
      save_settings: (a) => (++saves === 1 ? new Rejection('disk I/O error') : a.payload),
    });
    expect(chat.current().conversations.map((c) => c.id)).toEqual(['c1']);
    expect(chat.current().messages.map((m) => m.id)).toEqual(['m1']);
    expect(root.current.toast).toEqual({ kind: 'error', text: 'disk I/O error' });
    expect(root.current.loadedOk).toBe(true);
    expect(root.isArmed).toBe(true);
    expect(fake.callsOf('create_conversation')).toEqual([]);
    // The autosave writes the completed set-up the failed save did not.
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(fake.callsOf('save_settings').at(-1)?.payload).toMatchObject({ setupComplete: true });
  });

  it('a failed history step creates no first conversation', async () => {
    await start({ get_start_history: () => new Rejection('') }, () => {
      settings.markSetupComplete();
      chat.hydrate({ conversations: [], messages: [] });
    });
    expect(root.current.toast).toEqual({ kind: 'error', text: 'Could not load history.' });
    expect(fake.callsOf('create_conversation')).toEqual([]);
  });

  it('a failed connection check keeps setup open', async () => {
    await start({
      get_start_history: startHistory({ ...stored, setupComplete: false }, [], []),
      check_connection: () => ({ success: false, message: 'nope' }),
    });
    expect(settings.current().setupComplete).toBe(false);
    expect(root.current.lastError).toBe('');
    expect(fake.callsOf('save_settings')).toEqual([]);
  });
});

describe('root handlers', () => {
  it('a rename to a blank title calls nothing', async () => {
    await start();
    fake.calls.length = 0;
    await root.renameConversation('c1', '   ');
    expect(fake.calls).toEqual([]);
  });

  it('deleting the last chat conversation creates a new one at once', async () => {
    await start();
    root.chatPageEvents().ondeleteConversation({ id: 'c1' });
    await settle();
    expect(chat.current().conversations.map((c) => c.id)).toEqual(['new']);
    expect(chat.current().activeConversationId).toBe('new');
  });

  it('an opening line is asked only while the conversation holds no message', async () => {
    await start({ generate_conversation_opening: () => '  Hello!  ' });
    chat.pushMessage({ id: 'x', conversationId: 'other', role: 'assistant', content: 'Hello!', createdAt: '2026-01-01T00:00:00Z' });
    await root.openingLine('other');
    expect(fake.callsOf('generate_conversation_opening')).toEqual([]);
    chat.removeMessage('x');
    await root.openingLine('other');
    await root.openingLine('other');
    expect(chat.current().messages.filter((m) => m.conversationId === 'other')).toHaveLength(1);
  });

  it.each([
    ['none', 0],
    ['openai', 1],
  ])('a reply with speech "%s" asks generate_tts %i times', async (tts, times) => {
    await start({ send_message: () => ({ message: { id: 'r1', conversationId: 'c1', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }), generate_tts: () => [] });
    settings.updateField('ttsProvider', tts);
    await root.send('hi', [], []);
    await settle();
    expect(fake.callsOf('generate_tts')).toHaveLength(times);
    expect(fake.callsOf('notify_reply')).toEqual([{ companionName: 'Ada', preview: 'Hi!' }]);
  });

  it.each([
    [true, [{ enabled: true }], 1],
    [false, [{ enabled: true }], 0],
    [true, [], 0],
  ])('the system voice with auto-play %s and TTS chain %j speaks %i times', async (autoPlay, chain, times) => {
    const speak = vi.fn();
    vi.stubGlobal('speechSynthesis', { cancel: vi.fn(), speak });
    vi.stubGlobal('SpeechSynthesisUtterance', class { rate = 1; constructor(public text: string) {} });
    await start({ send_message: () => ({ message: { id: 'r1', conversationId: 'c1', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }) });
    settings.updateField('ttsChain', chain as never);
    settings.updateField('ttsProvider', 'browser');
    settings.updateField('autoPlay', autoPlay);
    await root.send('hi', [], []);
    await settle();
    expect(speak).toHaveBeenCalledTimes(times);
  });

  it('only the local placeholder is offered as not held by the back end, until its first reply', async () => {
    await start({
      get_start_history: startHistory(stored, [], []),
      send_message: () => ({ message: { id: 'r1', conversationId: 'placeholder', role: 'assistant', content: 'Hi!', createdAt: '2026-01-01T00:00:01Z' } }),
    });
    expect([...root.current.localOnlyIds]).toEqual(['placeholder']);
    await root.send('hi', [], []);
    expect([...root.current.localOnlyIds]).toEqual([]);
    await root.newConversation();
    expect([...root.current.localOnlyIds]).toEqual([]);
  });

  it('conversations of the history are held by the back end', async () => {
    await start();
    expect([...root.current.localOnlyIds]).toEqual([]);
  });

  it('a failed send shows the command\'s own message', async () => {
    await start({ send_message: () => new Rejection('API key is required for this provider.') });
    await root.send('hi', [], []);
    expect(root.current).toMatchObject({ connectionStatus: 'error', lastError: 'API key is required for this provider.' });
    expect(root.current.toast?.text).toBe('API key is required for this provider.');
    expect(chat.current().isTyping).toBe(false);
  });

  it('Ctrl+N with the settings panel open does nothing; Escape with it closed does nothing', async () => {
    await start();
    fake.calls.length = 0;
    const key = (init: Partial<KeyboardEvent>) => ({ ctrlKey: false, metaKey: false, shiftKey: false, preventDefault: vi.fn(), ...init }) as unknown as KeyboardEvent;
    root.handleKey(key({ key: 'Escape' }));
    root.openSettings();
    root.handleKey(key({ key: 'n', ctrlKey: true }));
    await settle();
    expect(fake.callsOf('create_conversation')).toEqual([]);
    root.handleKey(key({ key: 'Escape' }));
    await settle();
    expect(root.current.settingsOpen).toBe(false);
    expect(fake.callsOf('save_settings')).toHaveLength(1);
  });
});

// A stand-in for the page: a rendering tick draws what the stores hold, a scroll sees only what
// was drawn, and the composer keeps what the user typed.
function fakePage() {
  type Drawn = { last: string; typing: boolean };
  const page = { drawn: { last: '', typing: false } as Drawn, scrolls: [] as Drawn[], cleared: 0 };
  const hooks: Partial<RootHooks> = {
    tick: async () => {
      const c = chat.current();
      page.drawn = { last: c.messages.at(-1)?.content ?? '', typing: c.isTyping };
    },
    scrollToEnd: () => void page.scrolls.push(page.drawn),
  };
  return { page, hooks };
}

const reply = (content: string) => () => ({ message: { id: 'r-' + content, conversationId: 'c1', role: 'assistant', content, createdAt: '2026-01-01T00:00:01Z' } });

describe('the newest message after a turn', () => {
  const cases: { name: string; backEnd: Record<string, Handler>; turn: () => Promise<void>; pending: object; end: object }[] = [
    {
      name: 'a send that gets its reply',
      backEnd: { send_message: reply('A long reply') },
      turn: () => root.send('hi', [], []),
      pending: { last: 'hi', typing: true },
      end: { last: 'A long reply', typing: false },
    },
    {
      name: 'a send that fails',
      backEnd: { send_message: () => new Rejection('The provider refused.') },
      turn: () => root.send('hi', [], []),
      pending: { last: 'hi', typing: true },
      end: { last: 'hi', typing: false },
    },
    {
      name: 'a regeneration',
      backEnd: { regenerate_response: reply('Again') },
      turn: () => root.regenerate('old'),
      pending: { last: 'question', typing: true },
      end: { last: 'Again', typing: false },
    },
  ];
  for (const c of cases) {
    it(`${c.name}: is scrolled to once drawn, with the typing state in between`, async () => {
      const { page, hooks } = fakePage();
      await start(c.backEnd, () => {}, hooks);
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
    await start({ send_message: reply('Hi!'), generate_chat_image: reply('Here is a picture.') }, () => {}, asked);
    settings.updateField('imageGenerationEnabled', true);
    await root.send('hi', [], []);
    await root.generateImage('a cat');
    await settle();
    expect(clears).toBe(0);
    expect(chat.current().messages.map((m) => m.content)).toEqual(['hi', 'Hi!', 'Here is a picture.']);
  });
});

describe('completing setup', () => {
  // The toast claims readiness only when a message could be sent.
  it.each([
    ['a stored key', { apiKey: 'sk-1' }, [{ kind: 'success', text: 'Setup saved. Your companion is ready.' }]],
    ['no provider that can send', { apiKey: '' }, []],
  ])('with %s the toasts are %j', async (_name, fields, toasts) => {
    await start();
    settings.updateField('apiKey', fields.apiKey);
    const seen: unknown[] = [];
    const un = root.state.subscribe((s) => {
      if (s.toast && !seen.some((t) => JSON.stringify(t) === JSON.stringify(s.toast))) seen.push(s.toast);
    });
    await root.completeSetup();
    un();
    expect(seen).toEqual(toasts);
  });

  it('seeds the default speech chains, so replies speak the same after a restart', async () => {
    await start();
    expect(settings.current().ttsProvider).toBe('none');
    await root.completeSetup();
    const saved = fake.callsOf('save_settings').at(-1)?.payload as Record<string, unknown>;
    expect(JSON.parse(String(saved.ttsChain)).map((e: { providerId: string; voice: string }) => [e.providerId, e.voice])).toEqual([['openai', 'alloy']]);
    expect(JSON.parse(String(saved.sttChain)).map((e: { providerId: string }) => e.providerId)).toEqual(['openai_whisper']);
    expect([saved.ttsProvider, saved.sttProvider]).toEqual(['openai', 'openai_whisper']);
  });
});
