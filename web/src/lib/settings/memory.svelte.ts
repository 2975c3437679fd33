// The memory section's figures and texts, and its state, which belongs to the settings panel
// and so outlives the section while the page lives.

import type { MemoryBrowserData } from '../../generated/command-results';
import { errorText } from '../bridge';
import * as commands from '../commands';
import { memoryChanged } from '../stores/memory_changes.svelte';
import { exportedText, exportFileName, saveJsonDownload } from './download';

export interface SearchRow {
  id: string;
  content: string;
  createdAt: string;
}

export type MemoryTab = 'episodes' | 'facts' | 'preferences' | 'moments';

export const memoryTabs: readonly { id: MemoryTab; label: string; table: commands.MemoryTable }[] = [
  { id: 'episodes', label: 'Episodes', table: 'episode' },
  { id: 'facts', label: 'Facts', table: 'fact' },
  { id: 'preferences', label: 'Preferences', table: 'preference' },
  { id: 'moments', label: 'Moments', table: 'relationship_event' },
];

export function percent(x: number): number {
  return Math.min(100, Math.max(0, Math.round(x * 100)));
}

export function relativeTime(iso: string | null | undefined, now: number = Date.now()): string {
  if (!iso) return 'Never';
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return 'Never';
  const minutes = Math.max(0, Math.floor((now - then) / 60000));
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hr${hours === 1 ? '' : 's'} ago`;
  const days = Math.floor(hours / 24);
  return `${days} day${days === 1 ? '' : 's'} ago`;
}

export function itemDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function shortText(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(flat);
  return chars.length > 60 ? chars.slice(0, 60).join('') + '...' : flat;
}

export const retentionChoices: readonly { label: string; days: number }[] = [
  { label: '30 days', days: 30 },
  { label: '90 days', days: 90 },
  { label: '1 year', days: 365 },
  { label: 'Forever', days: 3650 },
];

export function retentionLabel(days: number): string {
  if (days <= 30) return '30 days';
  if (days <= 90) return '90 days';
  if (days <= 365) return '1 year';
  return 'Forever';
}

export interface MemoryState {
  data: MemoryBrowserData | null;
  loading: boolean;
  clearing: boolean;
  deletingId: string;
  tab: MemoryTab;
  searchText: string;
  results: SearchRow[];
  searching: boolean;
  notice: string;
}

function initial(): MemoryState {
  return {
    data: null,
    loading: false,
    clearing: false,
    deletingId: '',
    tab: 'episodes',
    searchText: '',
    results: [],
    searching: false,
    notice: '',
  };
}

class MemoryBrowser {
  #state = $state.raw<MemoryState>(initial());

  get current(): MemoryState {
    return this.#state;
  }

  patch(changes: Partial<MemoryState>): void {
    this.#state = { ...this.#state, ...changes };
  }

  reset(): void {
    this.#state = initial();
  }
}

export const memoryState = new MemoryBrowser();

function patch(changes: Partial<MemoryState>): void {
  memoryState.patch(changes);
}

export function resetMemoryState(): void {
  memoryState.reset();
}

export function selectTab(tab: MemoryTab): void {
  patch({ tab });
}

export async function loadMemory(): Promise<void> {
  patch({ loading: true, notice: '' });
  try {
    patch({ data: await commands.getMemoryBrowser() });
  } catch {
    patch({ notice: 'Could not load memory data.' });
  } finally {
    patch({ loading: false });
  }
}

let searchSerial = 0;

export async function search(text: string): Promise<void> {
  patch({ searchText: text });
  const query = text.trim();
  const serial = ++searchSerial;
  if (!query) {
    patch({ results: [], searching: false });
    return;
  }
  patch({ searching: true });
  try {
    const rows = await commands.searchMemories(query);
    // Only the latest text's answer is shown; an older one arriving late is dropped.
    if (serial === searchSerial) patch({ results: rows ?? [] });
  } catch {
    if (serial === searchSerial) patch({ notice: 'Could not search memories.' });
  } finally {
    if (serial === searchSerial) patch({ searching: false });
  }
}

export async function deleteItem(table: commands.MemoryTable, id: string): Promise<void> {
  patch({ deletingId: id, notice: '' });
  try {
    await commands.deleteMemory(table, id);
    await loadMemory();
    const text = memoryState.current.searchText;
    if (text.trim()) await search(text);
  } catch {
    patch({ notice: 'Could not delete memory item.' });
  } finally {
    patch({ deletingId: '' });
    memoryChanged();
  }
}

export async function clearAll(confirmClear: (text: string) => boolean | Promise<boolean>): Promise<void> {
  if (!(await confirmClear('This will erase everything your companion has learned. Are you sure?'))) return;
  patch({ clearing: true, notice: '' });
  try {
    await commands.clearMemories();
    await loadMemory();
    patch({ notice: 'All memories cleared.' });
  } catch {
    patch({ notice: 'Could not clear memories.' });
  } finally {
    patch({ clearing: false });
    memoryChanged();
  }
}

export async function exportMemories(): Promise<void> {
  patch({ notice: '' });
  try {
    const data = await commands.getMemoryBrowser();
    const outcome = await saveJsonDownload(exportFileName('velmora-memories-'), data);
    if (outcome.outcome === 'saved') patch({ notice: exportedText(outcome) });
    else if (outcome.outcome === 'failed') patch({ notice: 'Could not export memories.' });
  } catch (e) {
    patch({ notice: errorText(e, 'Could not export memories.') });
  }
}
