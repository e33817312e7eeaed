'use strict';
// The built-in page loads one packed script: it must behave as the separate
// files do, in the order the markup lists them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { STATIC_DIR, readTemplate, scriptPathsOf, plain } = require('../harness');
const { packPage } = require('../../../tools/pack-page');
const S = require('./feedback-page-setup');

function packed() {
  const markup = readTemplate('feedback.html');
  return { original: markup, ...packPage(markup, (name) => fs.readFileSync(path.join(STATIC_DIR, name), 'utf8')) };
}

/** The page started with the given scripts: what it published and what it did. */
async function observe(scripts) {
  const page = await S.servedPage({
    scripts,
    language: 'en',
    routes: {
      'GET /api/current-session': {
        body: { session_id: 'sess-1', summary: '# Done\n\nAll **good**.', project_directory: '/p', status: 'waiting' },
      },
    },
  });
  try {
    await page.advance(50);
    await S.settle(page);
    page.socket().open();
    page.socket().receive({ type: 'connection_established', binary_images: true });
    await page.advance(200);
    await S.settle(page);
    const Q = page.window.Quillmere;
    return plain({
      published: Object.keys(Q).sort(),
      controller: Object.keys(Object.getPrototypeOf(page.window.feedbackApp)).sort(),
      summary: page.document.getElementById('combinedSummaryContent').innerHTML,
      sent: page.socket().sentJson().map((m) => m.type),
      fetched: page.fetch.calls.map((c) => `${c.method} ${c.path}`).sort(),
      errors: page.errors.map(String),
    });
  } finally {
    page.close();
  }
}

test('the packed script holds the markup\'s scripts in order and the markup loads only it', () => {
  const { original, markup: packedMarkup, files, scripts, styles } = packed();
  assert.deepEqual(scripts, scriptPathsOf(original));
  const names = Object.keys(files);
  assert.deepEqual(scriptPathsOf(packedMarkup), [names.find((n) => n.endsWith('.js'))]);
  assert.equal((packedMarkup.match(/rel="stylesheet"/g) || []).length, styles.length > 0 ? 1 : 0);
  assert.match(names.join(' '), /js\/page-[0-9a-f]{16}\.js/);
  // Each file's text appears whole, in markup order.
  const script = files[names.find((n) => n.endsWith('.js'))];
  let at = 0;
  for (const name of scripts.filter((n) => !n.startsWith('js/vendor/'))) {
    const text = fs.readFileSync(path.join(STATIC_DIR, name), 'utf8').trimEnd();
    const found = script.indexOf(text, at);
    assert.ok(found >= at, `${name} is in the packed file after the scripts before it`);
    at = found + text.length;
  }
});

test('the page started from the packed script behaves as with the separate files', async () => {
  const { files } = packed();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-packed-'));
  try {
    const [name, text] = Object.entries(files).find(([n]) => n.endsWith('.js'));
    const file = path.join(dir, path.basename(name));
    fs.writeFileSync(file, text);
    const apart = await observe(S.pageScripts());
    const together = await observe([file]);
    assert.deepEqual(together, apart);
    assert.ok(apart.published.includes('FeedbackApp') && apart.controller.includes('sendReply'));
    assert.match(apart.summary, /<strong>good<\/strong>/);
    assert.deepEqual(apart.errors, []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
