// The conversation sidebar's rules: collapse, day groups, selection keys, inline rename, delete.
import type { ConversationView } from './records';
import { clockTime, conversationDayLabel, systemNow, type Now } from './time_labels';

export const sidebarCollapsedKey = 'velmora_sidebar_collapsed';
export const narrowWidth = 900;
export const emptyListTexts = ['No conversations yet.', 'Your first thread will land here.'];
export const renameFailedText = 'Could not rename conversation.';
export const deleteQuestion = 'Delete this conversation?';
export const deleteFailedText = 'Could not delete conversation.';

export interface CollapseStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The stored choice and the window's width; a narrow window is collapsed whatever is stored.
export class SidebarCollapse {
  stored: boolean;
  narrow: boolean;

  constructor(
    private readonly storage: CollapseStorage,
    innerWidth: number,
  ) {
    this.stored = storage.getItem(sidebarCollapsedKey) === 'true';
    this.narrow = innerWidth <= narrowWidth;
  }

  // In a narrow window the toggle opens the list over the chat instead of changing the choice.
  overlayOpen = false;

  get collapsed(): boolean {
    return this.stored || this.narrow;
  }

  get overlay(): boolean {
    return this.narrow && this.overlayOpen;
  }

  // Whether the list shows: expanded in place, or over the chat.
  get showsList(): boolean {
    return !this.collapsed || this.overlay;
  }

  // `expanded` is the toggle's aria-expanded: whether the list it controls shows.
  get toggle(): { text: string; label: string; expanded: boolean } {
    return this.showsList
      ? { text: '<', label: 'Collapse sidebar', expanded: true }
      : { text: '>', label: 'Expand sidebar', expanded: false };
  }

  resize(innerWidth: number): void {
    this.narrow = innerWidth <= narrowWidth;
    if (!this.narrow) this.overlayOpen = false;
  }

  flip(): void {
    if (this.narrow) {
      this.overlayOpen = !this.overlayOpen;
      return;
    }
    this.stored = !this.stored;
    this.storage.setItem(sidebarCollapsedKey, String(this.stored));
  }

  // A choice, Escape or a click outside closes the list shown over the chat.
  closeOverlay(): boolean {
    const was = this.overlay;
    this.overlayOpen = false;
    return was;
  }
}

export interface ConversationGroup<C extends ConversationView> {
  label: string;
  heading: string;
  conversations: C[];
}

// Labels are compared as text, so the same day of another year joins that day's group.
export function groupConversations<C extends ConversationView>(
  conversations: readonly C[],
  now: Now = systemNow,
  locale?: string,
): ConversationGroup<C>[] {
  const groups = new Map<string, ConversationGroup<C>>();
  for (const conversation of conversations) {
    const label = conversationDayLabel(conversation.updatedAt, now, locale);
    let group = groups.get(label);
    if (!group) {
      group = { label, heading: label.toLocaleUpperCase(locale), conversations: [] };
      groups.set(label, group);
    }
    group.conversations.push(conversation);
  }
  return [...groups.values()];
}

export function conversationTime(updatedAt: string, locale?: string): string {
  return clockTime(new Date(updatedAt), locale);
}

export interface KeyPress {
  key: string;
  shiftKey?: boolean;
  isComposing?: boolean;
  target?: EventTarget | null;
  currentTarget?: EventTarget | null;
  preventDefault(): void;
}

// Enter or Space on a focused item selects it, without the key's own action. Keys typed in the
// title input inside the item are the input's: a blank must stay typeable there.
export function selectsItem(event: KeyPress): boolean {
  if (event.key !== 'Enter' && event.key !== ' ') return false;
  if (event.target && event.currentTarget && event.target !== event.currentTarget) return false;
  event.preventDefault();
  return true;
}

// The back end keeps a title with its blanks collapsed and at most this many characters; the
// sidebar shows that same title, so it does not change at the next start.
export const titleLimit = 48;
export const titleLimitHint = `Up to ${titleLimit} characters are kept`;

// The rename field's counter: the characters the stored title would have, of the limit.
export function titleCounter(title: string): { text: string; over: boolean } {
  const length = [...title.split(/\s+/u).filter(Boolean).join(' ')].length;
  return { text: `${length}/${titleLimit}`, over: length > titleLimit };
}

export function storedTitle(title: string): string {
  const collapsed = title.split(/\s+/u).filter(Boolean).join(' ');
  return [...collapsed].slice(0, titleLimit).join('');
}

// A preview is the start of a message as written; the list shows it without the marks the
// message renderer would format. A stored preview has its line breaks collapsed to blanks, so a
// mark that began a line stands after a blank: headings and numbered items wherever they stand,
// bullets and quotes after the end of a sentence (a dash inside one is the writer's).
export function plainPreview(preview: string): string {
  return preview
    .replace(/\[([^[\]\n]+)\]\((?:https?:\/\/[^)\n[]+)\)/g, '$1')
    .replace(/(^|\n)\s*(?:#{1,3}|[-*]|\d+\.|>) /g, '$1')
    .replace(/(^|\s)(?:#{1,3}|\d+\.) (?=\S)/g, '$1')
    .replace(/(^|[.!?:]\s+)(?:[-*]|>) (?=\S)/g, '$1')
    .replace(/```\w*/g, '')
    .replace(/\*\*([^*\n]+)\*\*/g, '$1')
    .replace(/\*([^*\n]+)\*/g, '$1')
    .replace(/`([^`\n]+)`/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}

export interface RenameDeps {
  // `rename_conversation` {conversationId, newTitle}.
  rename(conversationId: string, newTitle: string): Promise<unknown>;
  alert(text: string): void;
  renamed(id: string, title: string): void;
}

export class TitleEditor {
  editingId = '';
  editTitle = '';

  constructor(private readonly deps: RenameDeps) {}

  // The local placeholder has no row yet: a rename of it would report success and be lost.
  offersEdit(id: string, localOnlyIds: ReadonlySet<string> = new Set()): boolean {
    return id !== this.editingId && !localOnlyIds.has(id);
  }

  offersDelete(id: string): boolean {
    return id !== this.editingId;
  }

  start(conversation: ConversationView): void {
    this.editingId = conversation.id;
    this.editTitle = conversation.title;
  }

  cancel(): void {
    this.editingId = '';
    this.editTitle = '';
  }

  // Enter commits and Escape cancels, except while an input method is still composing.
  key(event: KeyPress): Promise<void> {
    if (event.isComposing) return Promise.resolve();
    if (event.key === 'Enter') {
      event.preventDefault();
      return this.commit();
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      this.cancel();
    }
    return Promise.resolve();
  }

  // The blur after an Enter finds no editing id, so one edit renames once.
  blur(): Promise<void> {
    return this.commit();
  }

  async commit(): Promise<void> {
    const id = this.editingId;
    if (!id) return;
    this.editingId = '';
    const title = this.editTitle.trim();
    if (!title) return;
    try {
      await this.deps.rename(id, title);
    } catch {
      this.deps.alert(renameFailedText);
      return;
    }
    this.deps.renamed(id, storedTitle(title));
  }
}

export interface DeleteDeps {
  // `delete_conversation` {conversationId}.
  remove(conversationId: string): Promise<unknown>;
  // Resolves to the user's answer; nothing is deleted before a yes.
  confirm(question: string): boolean | Promise<boolean>;
  alert(text: string): void;
  deleted(id: string): void;
}

export async function deleteConversation(id: string, deps: DeleteDeps): Promise<void> {
  if (!(await deps.confirm(deleteQuestion))) return;
  try {
    await deps.remove(id);
  } catch {
    deps.alert(deleteFailedText);
    return;
  }
  deps.deleted(id);
}
