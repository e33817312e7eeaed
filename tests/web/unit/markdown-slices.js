'use strict';
// Where a long summary is cut: plain strings in, plain strings out, no DOM.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadWithoutDom } = require('../harness');

const { MarkdownSlices: M } = loadWithoutDom(['js/modules/summary/markdown-slices.js']);
const split = (text) => [...M.split(text)];

// Paragraphs of about 100 characters, separated by blank lines.
function paragraphs(count, tag = 'p') {
  return Array.from({ length: count }, (_, i) => `${tag}${i} ${'word '.repeat(19)}`.trimEnd()).join('\n\n');
}

// A fenced block of about `size` characters whose lines are separated by blank lines.
function fencedBlock(size, fence = '```') {
  const body = Array.from({ length: Math.ceil(size / 40) }, (_, i) => `code line ${i} ${'x'.repeat(24)}`).join('\n\n');
  return `${fence}\n${body}\n${fence}`;
}

test.describe('MarkdownSlices', () => {
  test('a text up to the threshold is drawn whole; one past it is cut', () => {
    const atLimit = 'a'.repeat(M.PROGRESSIVE_THRESHOLD - 2) + '\n\n';
    assert.deepEqual([...M.slicesOf(atLimit)], [atLimit]);
    const past = paragraphs(Math.ceil(M.PROGRESSIVE_THRESHOLD / 100) + 10);
    assert.ok(past.length > M.PROGRESSIVE_THRESHOLD);
    assert.ok(M.slicesOf(past).length > 1);
  });

  test('slices give the text back, cut only at blank lines, the first one small', () => {
    const text = paragraphs(1000);
    const slices = split(text);
    assert.equal(slices.join(''), text);
    assert.ok(slices.length > 10, `${slices.length} slices`);
    const [first, ...rest] = slices;
    assert.ok(first.length >= M.FIRST_SLICE_SIZE && first.length < M.FIRST_SLICE_SIZE + 200, `first: ${first.length}`);
    for (const slice of rest.slice(0, -1)) {
      assert.ok(slice.length >= M.SLICE_SIZE && slice.length < M.SLICE_SIZE + 200, `slice: ${slice.length}`);
    }
    for (const slice of slices.slice(0, -1)) assert.match(slice, /\n\n$/, 'a cut falls after a blank line');
  });

  test('a fence is never cut, whatever blank lines it holds', () => {
    const cases = [
      ['backticks', '```', '```'],
      ['tildes', '~~~', '~~~'],
      ['a longer fence is closed only by one as long', '````', '````'],
      ['an indented opener', '   ```', '```'],
    ];
    for (const [name, open, close] of cases) {
      // The block starts before the first cut would fall and runs far past it.
      const block = fencedBlock(3 * M.SLICE_SIZE, open).replace(/\n[^\n]+$/, `\n${close}`);
      const inner = name.startsWith('a longer') ? block.replace('code line 5 ', '```\ncode line 5 ') : block;
      const text = [paragraphs(20), inner, paragraphs(200)].join('\n\n');
      const slices = split(text);
      assert.equal(slices.join(''), text, name);
      const holding = slices.filter((slice) => slice.includes('code line'));
      assert.equal(holding.length, 1, `${name}: the block lies in one slice`);
      assert.ok(holding[0].includes(inner), `${name}: whole`);
      assert.ok(slices.length > 2, `${name}: the text after it is still cut`);
    }
  });

  test('a fence of the other kind does not close a block', () => {
    const block = '```\n' + paragraphs(80, 'inside') + '\n~~~\n\n' + paragraphs(80, 'still') + '\n```';
    const slices = split([paragraphs(10), block, paragraphs(200)].join('\n\n'));
    const holding = slices.filter((slice) => /inside|still/.test(slice));
    assert.equal(holding.length, 1);
  });

  test('reference link definitions go into every slice, and only when there are several', () => {
    const definitions = '[guide]: https://example.com/guide\n  [spec]: https://example.com/spec "Title"';
    const text = `See [the guide][guide].\n\n${paragraphs(1000)}\n\n${definitions}\n`;
    const slices = split(text);
    assert.ok(slices.length > 1);
    for (const slice of slices) {
      assert.match(slice, /\[guide\]: https:\/\/example\.com\/guide/);
      assert.match(slice, /\[spec\]: https:\/\/example\.com\/spec "Title"/);
    }
    const short = `See [the guide][guide].\n\n${definitions}\n`;
    assert.deepEqual(split(short), [short]);
  });

  test('a text without a blank line outside a fence stays one slice', () => {
    const cases = [
      ['one long line', 'x'.repeat(3 * M.SLICE_SIZE)],
      ['lines without blank ones', Array.from({ length: 3000 }, (_, i) => `line ${i}`).join('\n')],
      ['an unclosed fence', '```\n' + paragraphs(300)],
    ];
    for (const [name, text] of cases) assert.deepEqual(split(text), [text], name);
  });
});
