import { describe, expect, it, vi } from 'vitest';

import type { CommandArgs } from '../../generated/command-args';
import type { ConversationView } from './records';
import {
  SidebarCollapse,
  TitleEditor,
  plainPreview,
  deleteConversation,
  groupConversations,
  selectsItem,
  sidebarCollapsedKey,
  titleCounter,
  type KeyPress,
} from './sidebar';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe('the collapse rule', () => {
  it.each([
    ['nothing stored, wide', undefined, 1200, false],
    ['"true" stored, wide', 'true', 1200, true],
    ['"false" stored, wide', 'false', 1200, false],
    ['only "true" counts', 'TRUE', 1200, false],
    ['"false" stored, 900 px is narrow', 'false', 900, true],
    ['"false" stored, 901 px is wide', 'false', 901, false],
  ])('%s', (_name, stored, width, collapsed) => {
    const storage = memoryStorage(stored === undefined ? {} : { [sidebarCollapsedKey]: stored });
    expect(new SidebarCollapse(storage, width).collapsed).toBe(collapsed);
  });

  it('narrowing collapses and widening restores the stored choice without a reload', () => {
    const sidebar = new SidebarCollapse(memoryStorage({ [sidebarCollapsedKey]: 'false' }), 1200);
    sidebar.resize(800);
    expect([sidebar.collapsed, sidebar.toggle]).toEqual([
      true,
      { text: '>', label: 'Expand sidebar', expanded: false },
    ]);
    sidebar.resize(1000);
    expect([sidebar.collapsed, sidebar.toggle]).toEqual([
      false,
      { text: '<', label: 'Collapse sidebar', expanded: true },
    ]);
  });

  it('the toggle flips the stored choice and writes it as text', () => {
    const storage = memoryStorage();
    const sidebar = new SidebarCollapse(storage, 1200);
    sidebar.flip();
    expect([sidebar.collapsed, storage.items.get(sidebarCollapsedKey)]).toEqual([true, 'true']);
    sidebar.flip();
    expect([sidebar.collapsed, storage.items.get(sidebarCollapsedKey)]).toEqual([false, 'false']);
  });

  it('in a narrow window the toggle shows the list over the chat, and the stored choice stays', () => {
    const storage = memoryStorage({ [sidebarCollapsedKey]: 'false' });
    const sidebar = new SidebarCollapse(storage, 880);
    expect([sidebar.showsList, sidebar.toggle.label, sidebar.toggle.expanded]).toEqual([false, 'Expand sidebar', false]);
    sidebar.flip();
    expect([sidebar.showsList, sidebar.overlay, sidebar.toggle.label, sidebar.toggle.expanded]).toEqual([true, true, 'Collapse sidebar', true]);
    expect(storage.items.get(sidebarCollapsedKey)).toBe('false');
    expect(sidebar.closeOverlay()).toBe(true);
    expect([sidebar.showsList, sidebar.closeOverlay()]).toEqual([false, false]);
  });

  it('widening the window closes the overlay and restores the stored choice', () => {
    const sidebar = new SidebarCollapse(memoryStorage({ [sidebarCollapsedKey]: 'true' }), 800);
    sidebar.flip();
    sidebar.resize(1200);
    expect([sidebar.overlay, sidebar.showsList]).toEqual([false, false]);
    sidebar.resize(800);
    expect(sidebar.overlay).toBe(false);
  });
});

const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).toISOString();
const conversation = (id: string, updatedAt: string): ConversationView => ({
  id,
  title: `Title ${id}`,
  preview: '',
  updatedAt,
  compactionCount: 0,
});

describe('grouping conversations by day', () => {
  const now = () => new Date(2026, 2, 5, 9);

  it('keeps the given order and places each group where its first conversation stands', () => {
    const groups = groupConversations(
      [
        conversation('a', local(2026, 3, 5, 8)),
        conversation('b', local(2026, 3, 4)),
        conversation('c', local(2026, 3, 5, 1)),
        conversation('d', local(2026, 2, 14)),
        conversation('e', local(2025, 2, 14)),
      ],
      now,
      'en-US',
    );
    expect(groups.map((g) => [g.heading, g.conversations.map((c) => c.id)])).toEqual([
      ['TODAY', ['a', 'c']],
      ['YESTERDAY', ['b']],
      ['FEB 14', ['d', 'e']],
    ]);
  });

  it('an empty list has no groups', () => {
    expect(groupConversations([], now, 'en-US')).toEqual([]);
  });
});

function key(name: string, extra: Omit<Partial<KeyPress>, 'preventDefault'> = {}) {
  return { key: name, ...extra, preventDefault: vi.fn() };
}

describe('selecting an item by key', () => {
  it.each([
    ['Enter', true],
    [' ', true],
    ['a', false],
    ['Tab', false],
  ])('%j selects: %s', (name, selects) => {
    const event = key(name);
    expect(selectsItem(event)).toBe(selects);
    expect(event.preventDefault).toHaveBeenCalledTimes(selects ? 1 : 0);
  });

  it.each([
    ['on the item', 'item', true],
    ['in the title input inside it', 'input', false],
  ])('a blank typed %s', (_name, from, selects) => {
    const item = new EventTarget();
    const input = new EventTarget();
    const event = key(' ', { target: from === 'item' ? item : input, currentTarget: item });
    expect([selectsItem(event), event.preventDefault.mock.calls.length > 0]).toEqual([
      selects,
      selects,
    ]);
  });
});

describe('the rename counter', () => {
  // It counts what would be stored: blanks collapse, and a character outside the BMP is one.
  it.each([
    ['', '0/48', false],
    ['  Trip   to  Lisbon ', '14/48', false],
    ['😀'.repeat(48), '48/48', false],
    ['a'.repeat(49), '49/48', true],
  ])('%j reads %s (over: %s)', (title, text, over) => {
    expect(titleCounter(title)).toEqual({ text, over });
  });
});

type Call = { name: keyof CommandArgs; args: CommandArgs[keyof CommandArgs] };

function editorWith(fails = false) {
  const calls: Call[] = [];
  const alerts: string[] = [];
  const renamed: [string, string][] = [];
  const editor = new TitleEditor({
    rename: async (conversationId, newTitle) => {
      calls.push({ name: 'rename_conversation', args: { conversationId, newTitle } });
      if (fails) throw 'Conversation not found';
    },
    alert: (text) => alerts.push(text),
    renamed: (id, title) => renamed.push([id, title]),
  });
  editor.start(conversation('c1', local(2026, 3, 5)));
  return { editor, calls, alerts, renamed };
}

describe('renaming inline', () => {
  it('starts with the old title and commits the trimmed one on Enter', async () => {
    const { editor, calls, renamed } = editorWith();
    expect(editor.editTitle).toBe('Title c1');
    editor.editTitle = '  Trip plans  ';
    const enter = key('Enter');
    await editor.key(enter);
    expect(enter.preventDefault).toHaveBeenCalled();
    expect(calls).toEqual([
      { name: 'rename_conversation', args: { conversationId: 'c1', newTitle: 'Trip plans' } },
    ]);
    expect(renamed).toEqual([['c1', 'Trip plans']]);
    expect(editor.editingId).toBe('');
  });

  it.each([
    ['a title within the limit', 'Trip plans', 'Trip plans'],
    ['blanks inside collapse', 'Trip \t\n  plans', 'Trip plans'],
    ['a long title keeps its first 48 characters', 'a'.repeat(60), 'a'.repeat(48)],
    ['characters outside the basic plane count once', '😀'.repeat(50), '😀'.repeat(48)],
  ])('shows what the back end stores: %s', async (_name, typed, shown) => {
    const { editor, calls, renamed } = editorWith();
    editor.editTitle = typed;
    await editor.key(key('Enter'));
    expect((calls[0].args as { newTitle: string }).newTitle).toBe(typed.trim());
    expect(renamed).toEqual([['c1', shown]]);
  });

  it('the blur after Enter renames nothing more', async () => {
    const { editor, calls } = editorWith();
    editor.editTitle = 'New';
    await Promise.all([editor.key(key('Enter')), editor.blur()]);
    expect(calls).toHaveLength(1);
  });

  it('losing the focus commits', async () => {
    const { editor, calls } = editorWith();
    editor.editTitle = 'By blur';
    await editor.blur();
    expect(calls).toHaveLength(1);
  });

  it.each([
    ['Escape keeps the old title', (e: TitleEditor) => e.key(key('Escape'))],
    [
      'a blank title calls nothing',
      (e: TitleEditor) => {
        e.editTitle = ' \t ';
        return e.key(key('Enter'));
      },
    ],
    [
      'Enter while an input method composes commits nothing',
      (e: TitleEditor) => {
        e.editTitle = 'にほん';
        return e.key(key('Enter', { isComposing: true }));
      },
    ],
  ])('%s', async (_name, act) => {
    const { editor, calls, renamed } = editorWith();
    await act(editor);
    expect([calls, renamed]).toEqual([[], []]);
  });

  it('Enter after the composition ends commits the composed title', async () => {
    const { editor, calls } = editorWith();
    editor.editTitle = 'にほん';
    await editor.key(key('Enter', { isComposing: true }));
    expect(editor.editingId).toBe('c1');
    await editor.key(key('Enter'));
    expect(calls).toEqual([
      { name: 'rename_conversation', args: { conversationId: 'c1', newTitle: 'にほん' } },
    ]);
  });

  it('a failed rename alerts the fixed text and keeps the title', async () => {
    const { editor, alerts, renamed } = editorWith(true);
    editor.editTitle = 'New';
    await editor.commit();
    expect([alerts, renamed]).toEqual([['Could not rename conversation.'], []]);
  });

  it('offers no actions on the item being edited and no Edit on the local placeholder', () => {
    const { editor } = editorWith();
    const localOnly = new Set(['draft']);
    expect([
      editor.offersEdit('c1', localOnly),
      editor.offersDelete('c1'),
      editor.offersEdit('c2', localOnly),
      editor.offersDelete('c2'),
      editor.offersEdit('draft', localOnly),
    ]).toEqual([false, false, true, true, false]);
  });
});

describe('deleting a conversation', () => {
  async function run(confirmed: boolean, fails = false) {
    const calls: Call[] = [];
    const alerts: string[] = [];
    const deleted: string[] = [];
    const questions: string[] = [];
    await deleteConversation('c9', {
      remove: async (conversationId) => {
        calls.push({ name: 'delete_conversation', args: { conversationId } });
        if (fails) throw 'database is locked';
      },
      confirm: (question) => {
        questions.push(question);
        return confirmed;
      },
      alert: (text) => alerts.push(text),
      deleted: (id) => deleted.push(id),
    });
    return { calls, alerts, deleted, questions };
  }

  it('asks, deletes and reports the id', async () => {
    expect(await run(true)).toEqual({
      calls: [{ name: 'delete_conversation', args: { conversationId: 'c9' } }],
      alerts: [],
      deleted: ['c9'],
      questions: ['Delete this conversation?'],
    });
  });

  it('a cancelled question calls nothing', async () => {
    const { calls, deleted } = await run(false);
    expect([calls, deleted]).toEqual([[], []]);
  });

  it('a failure alerts the fixed text and reports nothing', async () => {
    const { alerts, deleted } = await run(true, true);
    expect([alerts, deleted]).toEqual([['Could not delete conversation.'], []]);
  });
});

describe('sidebar previews', () => {
  it.each([
    ['Take the **quick tour** first', 'Take the quick tour first'],
    ['an *aside* and `code`', 'an aside and code'],
    ['## Plan\n- one\n1. two\n> said', 'Plan one two said'],
    ['see [the guide](https://a.b/c) now', 'see the guide now'],
    ['```js\nlet a = 1;\n```', 'let a = 1;'],
    ['a lone * star stays', 'a lone * star stays'],
    // As stored: the line breaks already collapsed.
    ['Here is a quick tour. ### Steps 1. Water the plants 2. Feed the cat', 'Here is a quick tour. Steps Water the plants Feed the cat'],
    ['Two things: - milk - bread. > as you said', 'Two things: milk - bread. as you said'],
    ['well - maybe', 'well - maybe'],
    ['plain words stay', 'plain words stay'],
  ])('%s reads %s', (preview, shown) => {
    expect(plainPreview(preview)).toBe(shown);
  });
});
