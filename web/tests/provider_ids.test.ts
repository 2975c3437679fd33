// A provider is decided by its row of the generated provider table, never by comparing its id
// as a text: a comparison with a provider id outside the table fails here.
import { describe, expect, it } from 'vitest';

import rows from '../src/generated/providers.json';

const ids = [...new Set((rows as { id: string }[]).map((r) => r.id))];

const sources = import.meta.glob(['../src/**/*.ts', '../src/**/*.svelte', '!../src/**/*.test.ts', '!../src/generated/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const quoted = `['"\`](?:${ids.map((id) => id.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|')})['"\`]`;
// `x === 'openai'`, `'openai' !== x`, `case 'openai':`, `.includes('openai')`, `=== "openai"`.
const comparison = new RegExp(`[!=]==?\\s*${quoted}|${quoted}\\s*[!=]==?|\\bcase\\s+${quoted}|\\.(?:includes|startsWith|endsWith)\\(\\s*${quoted}`);

function providerComparisons(text: string): string[] {
  return text.split('\n').filter((line) => comparison.test(line)).map((line) => line.trim());
}

describe('provider ids in the page', () => {
  it('the reader finds each form of comparison, and not an assignment or a table read', () => {
    expect(providerComparisons("if (s.provider === 'openai') x();\nconst t = 'anthropic' !== p;\ncase \"ollama\":\nids.includes('custom')")).toHaveLength(4);
    expect(providerComparisons("provider: 'openai',\nif (row.protocol === 'anthropic_messages') x();\nif (id === systemSpeechRow.id) y();")).toEqual([]);
  });

  it('no file outside the generated table compares a provider id as a text', () => {
    const found: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      for (const line of providerComparisons(text)) found.push(`${file.replace(/^\.\.\/src\//, '')}: ${line}`);
    }
    expect(found).toEqual([]);
  });
});
