// The chat's state for the app's session: turns, their failures and the connection state outlive
// a visit to another page, and each conversation has a typing state of its own.
import { describe, expect, it } from 'vitest';

import { chat } from '../stores/chat.svelte';
import { Rejection, settle, type Handler } from '../../../tests/fake_bridge';
import * as fx from '../../../tests/root_fixture';

fx.rootFixture();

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

const reply = (id: string, content: string, conversationId = 'c1') => ({
  message: { id, conversationId, role: 'assistant', content, createdAt: '2026-01-01T00:00:05Z' },
});
const stored = (id: string, role: string, content: string) => ({ id, conversationId: 'c1', role, content, createdAt: '2026-01-01T00:00:01Z' });
const contents = (id = 'c1') => chat.current.messages.filter((m) => m.conversationId === id).map((m) => m.content);

// The back end's start answer, read anew on each return: what is stored at that moment.
function storedHistory(rows: () => Record<string, unknown>[]): Handler {
  return () => ({ settings: fx.stored, conversations: [fx.summary('c1'), fx.summary('c2')], activeConversationId: 'c1', messages: rows() });
}

async function visitAnotherPage() {
  fx.root.leave();
  await settle();
  await fx.root.mount();
  await settle();
}

describe('a turn across a visit to another page', () => {
  it.each([
    ['its reply', (t: ReturnType<typeof held>) => t.answer(reply('r1', 'Hello again!')), ['hi', 'Hello again!'], 'ready'],
    ['its failure', (t: ReturnType<typeof held>) => t.refuse('HTTP 500 Internal Server Error'), ['hi'], 'error'],
  ] as const)('keeps its typing state and busy status on return, then shows %s', async (_, settleTurn, shown, status) => {
    const turn = held();
    let rows: Record<string, unknown>[] = [];
    await fx.start({ get_start_history: storedHistory(() => rows), send_message: turn.handler });
    const sent = fx.root.turns.send('hi', [], []);
    await settle();
    // The back end stored the question before asking the model.
    rows = [stored('u1', 'user', 'hi')];
    const checks = fx.fake.callsOf('check_connection').length;
    await visitAnotherPage();
    expect([chat.current.isTyping, fx.root.current.connectionStatus, contents()]).toEqual([true, 'connecting', ['hi']]);
    // The return does not call a provider ready while its turn is under way.
    expect(fx.fake.callsOf('check_connection')).toHaveLength(checks);
    expect(fx.root.current.waitingIds).toEqual(new Set(['c1']));
    settleTurn(turn);
    await sent;
    expect([chat.current.isTyping, fx.root.current.connectionStatus, contents()]).toEqual([false, status, [...shown]]);
  });

  it('a failure that came while away is shown on return: the banner, and Retry on the question', async () => {
    const turn = held();
    let rows: Record<string, unknown>[] = [];
    await fx.start({ get_start_history: storedHistory(() => rows), send_message: turn.handler });
    const sent = fx.root.turns.send('hi', [], []);
    await settle();
    rows = [stored('u1', 'user', 'hi')];
    fx.root.leave();
    turn.refuse('HTTP 500 Internal Server Error');
    await sent;
    await fx.root.mount();
    await settle();
    expect(fx.root.current).toMatchObject({ connectionStatus: 'error', lastError: 'HTTP 500 Internal Server Error' });
    expect(fx.root.current.failures.has('c1')).toBe(true);
    expect(contents()).toEqual(['hi']);
  });

  it('a reply that comes while the start is read again is not lost to the older read', async () => {
    const turn = held();
    const read = held();
    let reads = 0;
    await fx.start({
      get_start_history: (a) => (++reads === 1 ? storedHistory(() => [])(a) : read.handler(a)),
      send_message: turn.handler,
    });
    const sent = fx.root.turns.send('hi', [], []);
    await settle();
    fx.root.leave();
    const back = fx.root.mount();
    await settle();
    turn.answer(reply('r1', 'Hello!'));
    await sent;
    // Read before the reply was stored.
    read.answer({ settings: fx.stored, conversations: [fx.summary('c1')], activeConversationId: 'c1', messages: [stored('u1', 'user', 'hi')] });
    await back;
    await settle();
    expect(contents()).toEqual(['hi', 'Hello!']);
  });
});

describe('a conversation chosen while the return reads the start again', () => {
  // The read went out naming the conversation shown when the page was left; the user chose
  // another before it answered.
  it.each([
    ['the one waiting for its reply', 'c1', true],
    ['one with nothing pending', 'c1', false],
  ])('stays shown: %s', async (_, chosen, pending) => {
    const turn = held();
    const read = held();
    let reads = 0;
    const history = () => ({
      settings: fx.stored,
      conversations: [fx.summary('c1'), fx.summary('new')],
      activeConversationId: 'new',
      messages: [{ ...stored('o1', 'assistant', 'Hi, new here!'), conversationId: 'new' }],
    });
    await fx.start({
      get_start_history: (a) => (++reads === 1 ? storedHistory(() => [])(a) : read.handler(a)),
      send_message: pending ? turn.handler : () => reply('r0', 'Answered.'),
      generate_conversation_opening: () => 'Hi, new here!',
    });
    const sent = fx.root.turns.send('hi', [], []);
    await settle();
    await fx.root.conversations.create();
    await settle();
    fx.root.leave();
    const back = fx.root.mount();
    await settle();
    await fx.root.conversations.select(chosen);
    expect(chat.current.activeConversationId).toBe(chosen);
    read.answer(history());
    await back;
    await settle();
    expect([chat.current.activeConversationId, chat.current.isTyping, contents(chosen)]).toEqual([
      chosen, pending, pending ? ['hi'] : ['hi', 'Answered.'],
    ]);
    expect(contents('new')).toEqual(['Hi, new here!']);
    turn.answer(reply('r1', 'Hello!'));
    await sent;
    if (pending) expect([contents(chosen), chat.current.isTyping]).toEqual([['hi', 'Hello!'], false]);
  });
});

describe('the typing state of each conversation', () => {
  it('shows only in the conversation whose reply is pending, which the list marks as waiting', async () => {
    const turn = held();
    await fx.start({
      get_start_history: storedHistory(() => []),
      send_message: turn.handler,
      generate_conversation_opening: () => 'Hi, new here!',
    });
    const sent = fx.root.turns.send('hi', [], []);
    await settle();
    await fx.root.conversations.create();
    await settle();
    expect(chat.current.activeConversationId).toBe('new');
    expect([chat.current.isTyping, [...fx.root.current.waitingIds]]).toEqual([false, ['c1']]);
    await fx.root.conversations.select('c1');
    expect(chat.current.isTyping).toBe(true);
    turn.answer(reply('r1', 'Hello!'));
    await sent;
    expect([chat.current.isTyping, fx.root.current.waitingIds.size]).toEqual([false, 0]);
  });
});

describe('a failed send asked again', () => {
  const page = (messages: Record<string, unknown>[]) => () => ({ messages, olderMessages: false, estimatedTokens: 0, modelContextLimit: 128000 });
  it.each([
    // The usual failure: the question was stored, then the provider failed.
    ['stored before the failure: the turn runs for it', [stored('u1', 'user', 'hi')], 1, [{ conversationId: 'c1', assistantId: '', thinkingLevel: 'off' }]],
    // The send failed before the back end stored it (no settings, a locked keyring): it is sent
    // again, and stored once.
    ['never stored: it is sent again', [], 2, []],
    ['never stored after an earlier exchange', [stored('u0', 'user', 'earlier'), stored('a0', 'assistant', 'ok')], 2, []],
  ] as const)('a question %s, with no second copy shown and the first exchange titled', async (_, rows, sendCount, regenerates) => {
    let sends = 0;
    await fx.start({
      send_message: () => (++sends === 1 ? new Rejection('HTTP 500 Internal Server Error') : reply('r1', 'Here it is.')),
      regenerate_response: () => reply('r1', 'Here it is.'),
      get_conversation_messages: page([...rows]),
    });
    await fx.root.turns.send('hi', [], []);
    expect(fx.root.current.failures.get('c1')?.details).toContain('HTTP 500');
    await fx.root.turns.retry('c1');
    expect(sends).toBe(sendCount);
    if (sendCount === 2) expect(fx.fake.callsOf('send_message')[1].request).toMatchObject({ conversationId: 'c1', content: 'hi' });
    expect(fx.fake.callsOf('regenerate_response').map((c) => c.request)).toEqual(regenerates);
    expect(contents()).toEqual(['hi', 'Here it is.']);
    expect([fx.root.current.failures.size, fx.root.current.connectionStatus]).toEqual([0, 'ready']);
    expect(chat.current.conversations.find((c) => c.id === 'c1')?.title).toBe('hi');
  });

  it('a retry that fails again keeps the question and its Retry', async () => {
    await fx.start({
      send_message: () => new Rejection('HTTP 500 Internal Server Error'),
      regenerate_response: () => new Rejection('HTTP 503 Service Unavailable'),
      get_conversation_messages: page([stored('u1', 'user', 'hi')]),
    });
    await fx.root.turns.send('hi', [], []);
    await fx.root.turns.retry('c1');
    expect(contents()).toEqual(['hi']);
    expect(fx.root.current.failures.get('c1')?.details).toContain('HTTP 503');
  });
});

describe('a reply asked again', () => {
  it.each([
    ['comes', () => reply('r2', 'Second try.'), ['question', 'Second try.']],
    ['fails', () => new Rejection('HTTP 500 Internal Server Error'), ['question', 'first try']],
  ] as const)('stays shown until its successor %s', async (_, answer, end) => {
    const turn = held();
    await fx.start({ regenerate_response: turn.handler });
    chat.pushMessage(stored('q', 'user', 'question'));
    chat.pushMessage(stored('old', 'assistant', 'first try'));
    const asked = fx.root.turns.regenerate('old');
    await settle();
    expect([contents(), chat.current.isTyping]).toEqual([['question', 'first try'], true]);
    const a = answer();
    if (a instanceof Rejection) turn.refuse(a.text);
    else turn.answer(a);
    await asked;
    expect(contents()).toEqual([...end]);
    // A failure here leaves no Retry: the reply it was replacing keeps its Try again.
    expect(fx.root.current.failures.size).toBe(0);
  });
});

describe('the context limit', () => {
  it('is the back end\'s, from the start answer and from a conversation read', async () => {
    await fx.start({
      get_start_history: () => ({ settings: fx.stored, conversations: [fx.summary('c1'), fx.summary('c2')], activeConversationId: 'c1', messages: [], estimatedTokens: 49, modelContextLimit: 1_000_000 }),
      get_conversation_messages: () => ({ messages: [], olderMessages: false, estimatedTokens: 1500, modelContextLimit: 1_000_000 }),
    });
    expect(fx.root.current.contextLimits.get('c1')).toBe(1_000_000);
    await fx.root.conversations.select('c2');
    expect(fx.root.current.contextLimits.get('c2')).toBe(1_000_000);
  });
});

describe('a return that opens another conversation', () => {
  it('reads its newest page and knows older pages are stored', async () => {
    let reads = 0;
    await fx.start({
      get_start_history: () =>
        ++reads === 1
          ? { settings: fx.stored, conversations: [fx.summary('c1'), fx.summary('long')], activeConversationId: 'c1', messages: [] }
          : {
              settings: fx.stored,
              conversations: [fx.summary('c1'), fx.summary('long')],
              activeConversationId: 'long',
              messages: [{ ...stored('l1', 'user', 'Long line'), conversationId: 'long' }],
              olderMessages: true,
              estimatedTokens: 9,
            },
    });
    await visitAnotherPage();
    expect(chat.current.activeConversationId).toBe('long');
    expect([fx.root.current.olderIds.has('long'), fx.root.current.storedTokens.get('long')]).toEqual([true, 9]);
  });
});
