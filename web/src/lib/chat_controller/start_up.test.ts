// @vitest-environment jsdom
// As the window runs it: the page's state view follows the parts' runes.
import { describe, expect, it, vi } from 'vitest';

import { autosaveDelayMs, RootController } from '../chat_controller';
import { chat } from '../stores/chat.svelte';
import { platformStore } from '../stores/platform.svelte';
import { settings } from '../stores/settings.svelte';
import { installFakeBridge, Rejection, settle, startHistory, type Handler } from '../../../tests/fake_bridge';
import { backEnd, fake, root, rootFixture, start, stored, summary, useFake, useRoot } from '../../../tests/root_fixture';

rootFixture();

describe('start-up', () => {
  it('runs its steps in order and shows the main shell with a stored session', async () => {
    await start();
    const order = fake.calls.map((c) => c.cmd).filter((c) => c !== 'get_codex_oauth_status');
    expect(order.slice(0, 6)).toEqual([
      'plugin:event|listen', 'get_start_history', 'platform_is_configured', 'platform_get_session', 'check_connection', 'plugin:updater|check',
    ]);
    expect(fake.callsOf('plugin:event|listen')).toEqual([{ event: 'conversation-renamed' }]);
    expect(root.current).toMatchObject({ ready: true, loaded: true, accountRequired: true, connectionStatus: 'ready', canSend: true });
    expect(platformStore.current.session?.user.id).toBe('u');
    expect(localStorage.getItem('velmora.activeConversationId')).toBe('c1');
  });

  // The status read beside the history serves the connection check: a second read would hold
  // the check back until the chat is drawn.
  it('asks the ChatGPT status once and checks the connection with it', async () => {
    await start();
    expect(fake.callsOf('get_codex_oauth_status')).toHaveLength(1);
    expect(fake.callsOf('check_connection')).toHaveLength(1);
    expect(root.current).toMatchObject({ connectionStatus: 'ready', canSend: true });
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
      useFake(installFakeBridge({ ...answers, [c.cmd]: (a) => held.then(() => answers[c.cmd](a)) }));
      useRoot(new RootController());
      const mounted = root.mount();
      await settle(60);
      const asked = fake.calls.map((x) => x.cmd);
      for (const cmd of ['get_codex_oauth_status', 'get_start_history', 'platform_is_configured']) expect(asked).toContain(cmd);
      expect(root.current.ready).toBe(c.readyWhileHeld);
      release();
      await mounted;
      await settle(60);
      expect(root.current).toMatchObject({ ready: true, loaded: true, accountRequired: true, connectionStatus: 'ready' });
      expect(platformStore.current.session?.user.id).toBe('u');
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
      expect(!!platformStore.current.session).toBe(g.session);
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
    useFake(installFakeBridge({ ...answers, get_start_history: later('get_start_history'), platform_get_session: later('platform_get_session') }));
    useRoot(new RootController());
    const mounted = root.mount();
    await settle(60);
    root.unmount();
    release();
    await mounted;
    await settle(60);
    expect(chat.current.conversations.map((c) => c.id)).toEqual(['placeholder']);
    expect(settings.current.companionName).not.toBe('Ada');
    expect(platformStore.current.session).toBeNull();
    expect(root.current.ready).toBe(false);
  });

  it('a build without an account service skips the session and the sign-in gate', async () => {
    await start({ platform_is_configured: () => false });
    expect(fake.callsOf('platform_get_session')).toEqual([]);
    expect(root.current.accountRequired).toBe(false);
  });

  it('shows the main shell without waiting for the provider to answer the connection check', async () => {
    let answer: (v: unknown) => void = () => {};
    useFake(installFakeBridge(backEnd({ check_connection: () => new Promise((r) => (answer = r)) })));
    useRoot(new RootController());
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
    expect(chat.current.activeConversationId).toBe('c1');
  });

  it('a stored active conversation of the history stays active', async () => {
    await start(
      { get_start_history: startHistory(stored, [summary('c1'), { ...summary('c2'), updatedAt: '2025-01-01T00:00:00Z' }], []) },
      () => localStorage.setItem('velmora.activeConversationId', 'c2'),
    );
    expect(chat.current.activeConversationId).toBe('c2');
  });

  it('history of other modes only: a chat conversation is created and greeted', async () => {
    await start({ get_start_history: startHistory(stored, [{ ...summary('g1'), mode: 'games' }], []) });
    expect(fake.callsOf('create_conversation')).toEqual([{ request: {} }]);
    expect(fake.callsOf('generate_conversation_opening')).toEqual([{ conversationId: 'new' }]);
    expect(chat.current.messages.map((m) => [m.id, m.content])).toEqual([['opening-new', 'Hello!']]);
  });

  it('a first start with no saved settings creates nothing and keeps the placeholder', async () => {
    await start({ get_start_history: startHistory(null, [], []) });
    expect(fake.callsOf('create_conversation')).toEqual([]);
    expect(chat.current.conversations.map((c) => c.id)).toEqual(['placeholder']);
    expect(root.current.connectionStatus).toBe('connecting');
  });

  it('settings not yet complete complete silently when the provider answers', async () => {
    await start({ get_start_history: startHistory({ ...stored, setupComplete: false }, [], []) });
    expect(settings.current.setupComplete).toBe(true);
    expect((fake.callsOf('save_settings')[0].payload as { setupComplete: boolean }).setupComplete).toBe(true);
  });

  it('a failed set-up save keeps the history shown and the autosave on, with its own notice', async () => {
    const stored_message = { id: 'm1', conversationId: 'c1', role: 'user', content: 'hi', createdAt: '2026-01-01T00:00:00Z' };
    let saves = 0;
    await start({
      get_start_history: startHistory({ ...stored, setupComplete: false }, [summary('c1')], [stored_message]),
      save_settings: (a) => (++saves === 1 ? new Rejection('disk I/O error') : a.payload),
    });
    expect(chat.current.conversations.map((c) => c.id)).toEqual(['c1']);
    expect(chat.current.messages.map((m) => m.id)).toEqual(['m1']);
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
    expect(settings.current.setupComplete).toBe(false);
    expect(root.current.lastError).toBe('');
    expect(fake.callsOf('save_settings')).toEqual([]);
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
    const { notices } = root;
    const show = notices.showToast.bind(notices);
    const spy = vi.spyOn(notices, 'showToast').mockImplementation((...args) => {
      show(...args);
      if (!seen.some((t) => JSON.stringify(t) === JSON.stringify(notices.toast))) seen.push(notices.toast);
    });
    await root.startUp.completeSetup();
    spy.mockRestore();
    expect(seen).toEqual(toasts);
  });

  it('seeds the default speech chains, so replies speak the same after a restart', async () => {
    await start();
    expect(settings.current.ttsProvider).toBe('none');
    await root.startUp.completeSetup();
    const saved = fake.callsOf('save_settings').at(-1)?.payload as Record<string, unknown>;
    expect(JSON.parse(String(saved.ttsChain)).map((e: { providerId: string; voice: string }) => [e.providerId, e.voice])).toEqual([['openai', 'alloy']]);
    expect(JSON.parse(String(saved.sttChain)).map((e: { providerId: string }) => e.providerId)).toEqual(['openai_whisper']);
    expect([saved.ttsProvider, saved.sttProvider]).toEqual(['openai', 'openai_whisper']);
  });
});
