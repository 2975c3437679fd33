// The message bubble's rules: label, avatar, images and their sources, copy and the lightbox.
import type { Clock } from '../clock';
import type { AttachmentView, MessageView } from './records';

export const copyIcon = '⎘';
export const copiedIcon = '✓';
export const copiedMs = 1500;
export const lightboxAlt = 'Expanded attachment';
export const regenerateLabel = '↻ Try again';
export const regenerateTooltip = 'Regenerate response';

export function isUserMessage(message: MessageView): boolean {
  return message.role === 'user';
}

// "You" shows only with the session details on; every other role is the companion's.
export function bubbleLabel(
  message: MessageView,
  companionName: string,
  showSessionDetails: boolean,
): string | null {
  if (!isUserMessage(message)) return companionName;
  return showSessionDetails ? 'You' : null;
}

export type Avatar =
  { kind: 'image'; src: string; alt: string } | { kind: 'initial'; text: string };

export function bubbleAvatar(companionName: string, companionAvatarUrl: string): Avatar {
  if (companionAvatarUrl) {
    return { kind: 'image', src: companionAvatarUrl, alt: `${companionName} avatar` };
  }
  const [first] = companionName;
  return { kind: 'initial', text: first === undefined ? '' : first.toUpperCase() };
}

export function messageImages<A extends AttachmentView>(message: { attachments?: A[] }): A[] {
  return (message.attachments ?? []).filter((a) => a.mimeType.startsWith('image/'));
}

// The shell's asset address of a local file (the bridge's convertFileSrc with "asset").
export type AssetUrl = (localPath: string) => string;

export function imageSource(attachment: AttachmentView, assetUrl: AssetUrl): string {
  return attachment.dataUrl ? attachment.dataUrl : assetUrl(attachment.localPath);
}

// A generated picture is described by what it was asked for; its file name says nothing.
// A picture's box before it loads, from its stored size (none when unknown: the list then
// follows it as it loads). A box that grew on load would push the newest messages below the view.
export function pictureRatio(attachment: Pick<AttachmentView, 'width' | 'height'>): string | undefined {
  const { width, height } = attachment;
  return width && height && width > 0 && height > 0 ? `${width} / ${height}` : undefined;
}

export function imageAlt(attachment: AttachmentView): string {
  return attachment.altText?.trim() || attachment.prompt?.trim() || attachment.fileName;
}

// The prompt shown under a generated picture; none for a picture the user attached.
export function imageCaption(attachment: AttachmentView): string {
  return attachment.prompt?.trim() ?? '';
}

// One picture shows whole at its own shape; several share a grid of tiles.
export function galleryLayout(count: number): 'single' | 'grid' {
  return count === 1 ? 'single' : 'grid';
}

export interface CopyDeps {
  clock: Clock;
  // The webview's clipboard; absent where the page has no clipboard API.
  writeText?: (text: string) => Promise<void>;
  // Copies through a text selection; true when the webview reports the copy done.
  selectionCopy(text: string): boolean;
  // Told when the tick appears or goes, so the view can follow.
  changed?: () => void;
}

// Only the last copied message shows the tick, for 1500 ms from its copy.
export class CopyState {
  copiedId = '';
  private cancel: (() => void) | null = null;

  constructor(private readonly deps: CopyDeps) {}

  icon(messageId: string): string {
    return messageId === this.copiedId && messageId !== '' ? copiedIcon : copyIcon;
  }

  async copy(message: MessageView): Promise<void> {
    let done: boolean;
    if (this.deps.writeText) {
      done = await this.deps.writeText(message.content).then(
        () => true,
        () => false,
      );
    } else {
      done = this.deps.selectionCopy(message.content);
    }
    if (!done) return;
    this.cancel?.();
    this.copiedId = message.id;
    this.cancel = this.deps.clock.after(copiedMs, () => {
      this.copiedId = '';
      this.cancel = null;
      this.deps.changed?.();
    });
    this.deps.changed?.();
  }

  dispose(): void {
    this.cancel?.();
    this.cancel = null;
  }
}

// The fallback copy: a hidden text area, selected and copied, then removed.
export function documentSelectionCopy(doc: Document): (text: string) => boolean {
  return (text) => {
    const area = doc.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    doc.body.appendChild(area);
    area.select();
    try {
      return doc.execCommand('copy');
    } catch {
      return false;
    } finally {
      area.remove();
    }
  };
}

export class Lightbox {
  source = '';

  get open(): boolean {
    return this.source !== '';
  }

  show(source: string): void {
    this.source = source;
  }

  close(): void {
    this.source = '';
  }

  key(event: { key: string }): void {
    if (event.key === 'Escape') this.close();
  }
}

// Links in a message open in the system browser through the shell's opener, never in the page.
export function openMessageLink(
  event: { target: EventTarget | null; preventDefault(): void },
  openUrl: (url: string) => void,
): boolean {
  const target = event.target as Element | null;
  const link = target?.closest?.('a.md-link');
  if (!link) return false;
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (/^https?:\/\//i.test(href)) openUrl(href);
  return true;
}

// A very long message shows its start until the reader asks for the rest, so opening a
// conversation never lays out megabytes of text at once.
export const foldAbove = 6000;
export const foldedLength = 4000;
export const showMoreLabel = 'Show more';

export function foldedContent(content: string, expanded: boolean): { text: string; folded: boolean } {
  if (expanded || content.length <= foldAbove) return { text: content, folded: false };
  let end = foldedLength;
  // Never split a surrogate pair; end at a blank near the cut when there is one.
  const code = content.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  const blank = Math.max(content.lastIndexOf(' ', end), content.lastIndexOf('\n', end));
  if (blank > end - 400) end = blank;
  return { text: content.slice(0, end).trimEnd() + ' …', folded: true };
}

// The webview builds the boxes of one long list in time that grows with the square of its items
// when they arrive at once, so a message goes into its box a bounded number of nodes per step;
// an element holding elements arrives as an empty copy that its children follow.
export const nodesPerStep = 1000;

// Calls the step later (the next frame in the page); returns what cancels it.
export type Later = (step: () => void) => () => void;

export const nextFrame: Later = (step) => {
  const id = requestAnimationFrame(step);
  return () => cancelAnimationFrame(id);
};

// An element holding blocks (a list, a quote, an item with a nested list) grows in place, a child
// at a time. One holding only inline content is a run of lines the webview lays out anew whole
// each time it grows, so a long paragraph filled in place costs the square of its nodes: it is
// filled apart and goes in whole once complete.
const blockTags = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'CAPTION', 'DD', 'DETAILS', 'DIV', 'DL', 'DT', 'FIGCAPTION',
  'FIGURE', 'FOOTER', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P',
  'PRE', 'SECTION', 'TABLE', 'TBODY', 'TD', 'TFOOT', 'TH', 'THEAD', 'TR', 'UL',
]);

function holdsBlocks(element: Element): boolean {
  for (let child = element.firstElementChild; child; child = child.nextElementSibling) {
    if (blockTags.has(child.tagName)) return true;
  }
  return false;
}

function fitsOneStep(root: Node): boolean {
  let count = 0;
  for (let node: Node | null = root.firstChild; node; ) {
    if (++count > nodesPerStep) return false;
    if (node.firstChild) {
      node = node.firstChild;
      continue;
    }
    while (node && node !== root && !node.nextSibling) node = node.parentNode;
    node = node && node !== root ? node.nextSibling : null;
  }
  return true;
}

// The first step runs at once, so a short message shows whole before this returns; `done` runs
// when the last node is in. The result cancels the steps still to come.
export function showInSteps(box: Element, html: string, later: Later, done: () => void): () => void {
  const template = box.ownerDocument.createElement('template');
  template.innerHTML = html;
  // The usual message fits in one step: its parsed nodes go in as they are, with no copy of each
  // element that holds others (a list re-drawn on a change of conversation is many of them).
  if (fitsOneStep(template.content)) {
    box.replaceChildren(template.content);
    done();
    return () => {};
  }
  box.replaceChildren();
  // Sources still holding children, each with the copy its children go into and, for a copy
  // filled apart, the parent it goes into once complete; innermost last.
  const pending: [Node, Node, Node | null][] = [[template.content, box, null]];
  let cancel: (() => void) | null = null;
  const step = () => {
    cancel = null;
    let budget = nodesPerStep;
    while (pending.length > 0 && budget > 0) {
      const [from, to, parent] = pending[pending.length - 1];
      const next = from.firstChild;
      if (!next) {
        pending.pop();
        if (parent) parent.appendChild(to);
        continue;
      }
      if (next instanceof Element && next.firstElementChild) {
        from.removeChild(next);
        const shell = next.cloneNode(false);
        // Inside a copy still apart, everything is apart already.
        if (parent === null && !holdsBlocks(next)) pending.push([next, shell, to]);
        else {
          to.appendChild(shell);
          pending.push([next, shell, null]);
        }
        budget -= 1;
      } else {
        to.appendChild(next);
        budget -= 1 + next.childNodes.length;
      }
    }
    if (pending.length > 0) cancel = later(step);
    else done();
  };
  step();
  return () => cancel?.();
}
