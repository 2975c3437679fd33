// The one formatting a message gets: a fixed set of text rules over escaped text, then an
// allow-list sanitizer, so neither a model reply nor a stored message can put script in the page.
import createDOMPurify, { type DOMPurify } from 'dompurify';

// A line is a stretch between "\n" breaks; "rest" is the remainder after the marker.
const lineStart = '(^|\\n)';
const rest = '([^\\n]+)';

type Rule = [RegExp, string | ((...groups: string[]) => string)] | ((html: string) => string);

const rules: Rule[] = [
  // The language name is taken whole, never shortened to retry: an unclosed fence then fails
  // once rather than once per letter of a long word after it.
  [/```(\w*)(?!\w)\n?([\s\S]*?)```/g, (_m, lang: string, code: string) => codeBlock(lang, code)],
  [/`([^`\n]+)`/g, '<code class="inline-code">$1</code>'],
  [/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>'],
  [/\*([^*\n]+)\*/g, '<em>$1</em>'],
  [new RegExp(`${lineStart}### ${rest}`, 'g'), '$1<h3 class="md-h3">$2</h3>'],
  [new RegExp(`${lineStart}## ${rest}`, 'g'), '$1<h2 class="md-h2">$2</h2>'],
  [new RegExp(`${lineStart}# ${rest}`, 'g'), '$1<h1 class="md-h1">$2</h1>'],
  lists,
  [
    new RegExp(`${lineStart}&gt; ${rest}`, 'g'),
    '$1<blockquote class="md-blockquote">$2</blockquote>',
  ],
  // Neither part can hold the character that starts another candidate, so every failed attempt
  // ends where the next one begins: one pass over the text, however it is built.
  [/\[([^[\]\n]+)\]\((https?:\/\/[^)\n[]+)\)/g, (_m, label: string, href: string) => link(label, href)],
  [/(^|\n)---(?=\n|$)/g, '$1<hr class="md-hr">'],
  [/\n\n/g, '</p><p class="md-p">'],
  [/\n/g, '<br>'],
];

const bullet = /^[-*] ([^\n]+)$/;
const numbered = /^(\d+)\. ([^\n]+)$/;

// Each run of consecutive item lines becomes one list of its own, so numbering starts per list;
// a numbered list starts at the number its first line gives.
function lists(html: string): string {
  const out: string[] = [];
  let open: 'ul' | 'ol' | null = null;
  for (const line of html.split('\n')) {
    const b = bullet.exec(line);
    const n = b ? null : numbered.exec(line);
    const kind = b ? 'ul' : n ? 'ol' : null;
    if (open && kind !== open) {
      out[out.length - 1] += `</${open}>`;
      open = null;
    }
    if (!kind) {
      out.push(line);
      continue;
    }
    const item = b ? `<li class="md-li">${b[1]}</li>` : `<li class="md-li md-oli">${n![2]}</li>`;
    if (open) {
      out[out.length - 1] += item;
      continue;
    }
    open = kind;
    const start = n ? Number(n[1]) : 1;
    const startAttr = Number.isSafeInteger(start) && start !== 1 ? ` start="${start}"` : '';
    out.push(b ? `<ul class="md-ul">${item}` : `<ol class="md-ol"${startAttr}>${item}`);
  }
  if (open) out[out.length - 1] += `</${open}>`;
  return out.join('\n');
}

function codeBlock(lang: string, code: string): string {
  const kind = lang ? `code-block lang-${lang}` : 'code-block';
  return `<pre class="${kind}"><code>${code.trim()}</code></pre>`;
}

// Ampersands and angle brackets are escaped already; a quote is all that could end the attribute.
function link(label: string, href: string): string {
  const target = href.replaceAll('"', '&quot;');
  return `<a class="md-link" href="${target}" target="_blank" rel="noopener">${label}</a>`;
}

export function escapeText(text: string): string {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
}

// The rules alone, before sanitising.
export function messageRulesHtml(text: string): string {
  let html = escapeText(text);
  for (const rule of rules) {
    if (typeof rule === 'function') {
      html = rule(html);
      continue;
    }
    const [pattern, replacement] = rule;
    html =
      typeof replacement === 'string'
        ? html.replace(pattern, replacement)
        : html.replace(pattern, replacement as (...groups: string[]) => string);
  }
  return `<p class="md-p">${html}</p>`;
}

// Exactly what the rules emit: these tags, these attributes, these classes.
const allowedTags = [
  'p',
  'br',
  'pre',
  'code',
  'strong',
  'em',
  'h1',
  'h2',
  'h3',
  'ul',
  'ol',
  'li',
  'blockquote',
  'a',
  'hr',
];
const classesByTag: Record<string, (token: string) => boolean> = {
  p: (c) => c === 'md-p',
  pre: (c) => c === 'code-block' || /^lang-\w+$/.test(c),
  code: (c) => c === 'inline-code',
  h1: (c) => c === 'md-h1',
  h2: (c) => c === 'md-h2',
  h3: (c) => c === 'md-h3',
  ul: (c) => c === 'md-ul',
  ol: (c) => c === 'md-ol',
  li: (c) => c === 'md-li' || c === 'md-oli',
  blockquote: (c) => c === 'md-blockquote',
  a: (c) => c === 'md-link',
  hr: (c) => c === 'md-hr',
};

function keepAttribute(tag: string, name: string, value: string): string | null {
  if (name === 'class') {
    const allowed = classesByTag[tag];
    if (!allowed) return null;
    const kept = value.split(/\s+/).filter((token) => token && allowed(token));
    return kept.length ? kept.join(' ') : null;
  }
  if (tag === 'ol' && name === 'start') return /^\d{1,16}$/.test(value) ? value : null;
  if (tag !== 'a') return null;
  if (name === 'href') return /^https?:\/\//i.test(value) ? value : null;
  if (name === 'target') return value === '_blank' ? value : null;
  if (name === 'rel') return value === 'noopener' ? value : null;
  return null;
}

let purifier: DOMPurify | null = null;

function sanitizer(): DOMPurify {
  if (purifier) return purifier;
  const instance = createDOMPurify(globalThis.window);
  instance.addHook('uponSanitizeAttribute', (node, data) => {
    const kept = keepAttribute(node.nodeName.toLowerCase(), data.attrName, data.attrValue);
    if (kept === null) data.keepAttr = false;
    else data.attrValue = kept;
  });
  purifier = instance;
  return instance;
}

export function sanitizeMessageHtml(html: string): string {
  return sanitizer().sanitize(html, {
    ALLOWED_TAGS: allowedTags,
    ALLOWED_ATTR: ['class', 'href', 'target', 'rel', 'start'],
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    // Their only values are fixed by the hook; the address pattern is for href alone.
    ADD_URI_SAFE_ATTR: ['target', 'rel', 'start'],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

// Runs longer than this get a break chance every `runPiece` code points: line breaking of one
// unbroken run costs the webview far more than linear time in its length. A run goes on across
// adjacent inline elements ("**a**a**a…" is one word of many nodes), so it is counted along the
// text nodes of a block, not within each alone.
export const longRun = 48;
export const runPiece = 24;
const breakChance = '\u200b';
const inlineTags = new Set(['STRONG', 'EM', 'CODE', 'A']);
const inlineTag = /<\/?(?:strong|em|code|a)\b[^>]*>/g;
const anyLongRun = new RegExp(`[^\\s<>]{${longRun},}`);
const endsRun = /[\s\u200b]/u;

// A stretch of one text node inside the current run, in UTF-16 offsets.
type Piece = { node: Text; start: number; end: number };

function isRunChar(code: number, data: string, at: number, size: number): boolean {
  if (code > 0x20 && code < 0x7f) return true;
  return !endsRun.test(data.slice(at, at + size));
}

export function breakLongRuns(html: string): string {
  // Without inline tags the text reads as one string: no long run there, none in the nodes.
  if (!anyLongRun.test(html.replace(inlineTag, ''))) return html;
  const template = document.createElement('template');
  template.innerHTML = html;
  const breaks = new Map<Text, number[]>();
  let run: Piece[] = [];
  let length = 0;
  // One pass over the run's code points again: a chance after every piece but the last.
  const endRun = () => {
    if (length >= longRun) {
      let counted = 0;
      for (const { node, start, end } of run) {
        const data = node.data;
        for (let i = start; i < end; ) {
          i += data.codePointAt(i)! > 0xffff ? 2 : 1;
          counted += 1;
          if (counted % runPiece === 0 && counted < length) {
            const at = breaks.get(node);
            if (at) at.push(i);
            else breaks.set(node, [i]);
          }
        }
      }
    }
    run = [];
    length = 0;
  };
  let block: Element | null = null;
  const walker = document.createTreeWalker(
    template.content,
    NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT,
  );
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      if (!inlineTags.has((node as Element).tagName)) endRun();
      continue;
    }
    const text = node as Text;
    let parent = text.parentElement;
    while (parent && inlineTags.has(parent.tagName)) parent = parent.parentElement;
    if (parent !== block) {
      endRun();
      block = parent;
    }
    // A code block keeps its lines whole (it scrolls sideways) and copies as written.
    if (parent?.closest('pre')) continue;
    const data = text.data;
    let start = 0;
    for (let i = 0; i < data.length; ) {
      const code = data.codePointAt(i)!;
      const size = code > 0xffff ? 2 : 1;
      if (isRunChar(code, data, i, size)) {
        length += 1;
      } else {
        if (i > start) run.push({ node: text, start, end: i });
        endRun();
        start = i + size;
      }
      i += size;
    }
    if (data.length > start) run.push({ node: text, start, end: data.length });
  }
  endRun();
  for (const [text, offsets] of breaks) {
    const data = text.data;
    const parts: string[] = [];
    let from = 0;
    for (const at of offsets) {
      parts.push(data.slice(from, at), breakChance);
      from = at;
    }
    parts.push(data.slice(from));
    text.data = parts.join('');
  }
  return template.innerHTML;
}

export function renderMessageHtml(text: string): string {
  return breakLongRuns(sanitizeMessageHtml(messageRulesHtml(text)));
}

// What a bubble shows. Opening a conversation again shows the same texts again, and each costs
// the sanitizer a whole parsed document: a text is rendered once and kept, the least recently
// shown leaving first once the kept texts and their markup pass this many characters.
export const keptBudget = 1_000_000;
const kept = new Map<string, string>();
let keptSize = 0;

export function shownMessageHtml(text: string): string {
  const found = kept.get(text);
  if (found !== undefined) {
    kept.delete(text);
    kept.set(text, found);
    return found;
  }
  const html = renderMessageHtml(text);
  const size = text.length + html.length;
  if (size > keptBudget) return html;
  kept.set(text, html);
  keptSize += size;
  for (const [oldText, oldHtml] of kept) {
    if (keptSize <= keptBudget) break;
    kept.delete(oldText);
    keptSize -= oldText.length + oldHtml.length;
  }
  return html;
}
