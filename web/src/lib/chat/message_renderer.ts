// The one formatting a message gets: a fixed set of text rules over escaped text, then an
// allow-list sanitizer, so neither a model reply nor a stored message can put script in the page.
import createDOMPurify, { type DOMPurify } from 'dompurify';

// A line is a stretch between "\n" breaks; "rest" is the remainder after the marker.
const lineStart = '(^|\\n)';
const rest = '([^\\n]+)';

type Rule = [RegExp, string | ((...groups: string[]) => string)];

const rules: Rule[] = [
  [/```(\w*)\n?([\s\S]*?)```/g, (_m, lang: string, code: string) => codeBlock(lang, code)],
  [/`([^`\n]+)`/g, '<code class="inline-code">$1</code>'],
  [/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>'],
  [/\*([^*\n]+)\*/g, '<em>$1</em>'],
  [new RegExp(`${lineStart}### ${rest}`, 'g'), '$1<h3 class="md-h3">$2</h3>'],
  [new RegExp(`${lineStart}## ${rest}`, 'g'), '$1<h2 class="md-h2">$2</h2>'],
  [new RegExp(`${lineStart}# ${rest}`, 'g'), '$1<h1 class="md-h1">$2</h1>'],
  [new RegExp(`${lineStart}[-*] ${rest}`, 'g'), '$1<li class="md-li">$2</li>'],
  [new RegExp(`${lineStart}\\d+\\. ${rest}`, 'g'), '$1<li class="md-li md-oli">$2</li>'],
  [
    new RegExp(`${lineStart}&gt; ${rest}`, 'g'),
    '$1<blockquote class="md-blockquote">$2</blockquote>',
  ],
  [/\[([^\]]+)\]\((https?:\/\/[^)]+)\)/g, (_m, label: string, href: string) => link(label, href)],
  [/(^|\n)---(?=\n|$)/g, '$1<hr class="md-hr">'],
  [/\n\n/g, '</p><p class="md-p">'],
  [/\n/g, '<br>'],
];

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
  for (const [pattern, replacement] of rules) {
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
    ALLOWED_ATTR: ['class', 'href', 'target', 'rel'],
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    // Their only values are fixed by the hook; the address pattern is for href alone.
    ADD_URI_SAFE_ATTR: ['target', 'rel'],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

export function renderMessageHtml(text: string): string {
  return sanitizeMessageHtml(messageRulesHtml(text));
}
