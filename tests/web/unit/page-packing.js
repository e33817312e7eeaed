'use strict';
// The built-in page loads one packed, minified script and one style sheet: the
// script must behave as the separate files do, in the order the markup lists
// them, and each packed file names a source map beside it that leads back to
// those files. (That the packed sheet styles the page as the separate sheets
// do is checked in chromium: tests/e2e/packed-page.test.js.)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { STATIC_DIR, readTemplate, scriptPathsOf, laterScriptPathsOf, plain } = require('../harness');
const { packPage } = require('../../../tools/pack-page');
const S = require('./feedback-page-setup');

const readStatic = (name) => fs.readFileSync(path.join(STATIC_DIR, name), 'utf8');

// Minifying the whole page takes seconds: it is packed once for the file.
let packing = null;
function packed() {
  if (!packing) {
    const markup = readTemplate('feedback.html');
    packing = packPage(markup, readStatic).then((result) => ({ original: markup, ...result }));
  }
  return packing;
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

test('the markup loads one packed script, preloads the later one and loads one sheet, each naming its map', async () => {
  const { original, markup, files, scripts, later, styles } = await packed();
  assert.deepEqual([...scripts, ...later], scriptPathsOf(original));
  assert.deepEqual(later, laterScriptPathsOf(original));
  assert.ok(later.some((name) => /marked/.test(name)) && !scripts.some((name) => /marked/.test(name)), 'the Markdown parser waits');
  const packedScripts = Object.keys(files).filter((n) => /^js\/page-[0-9a-f]{16}\.js$/.test(n));
  const packedStyle = Object.keys(files).find((n) => /^css\/page-[0-9a-f]{16}\.css$/.test(n));
  assert.equal(packedScripts.length, 2, `packed files: ${Object.keys(files).join(', ')}`);
  assert.ok(packedStyle, `packed files: ${Object.keys(files).join(', ')}`);
  const [laterScript] = laterScriptPathsOf(markup);
  const [firstScript] = packedScripts.filter((n) => n !== laterScript);
  assert.deepEqual(scriptPathsOf(markup), [firstScript, laterScript]);
  assert.ok(markup.indexOf(`<link rel="preload" href="/static/${laterScript}" as="script">`) < markup.indexOf('</head>'));
  assert.deepEqual([...markup.matchAll(/rel="stylesheet" href="\/static\/([^"]+)"/g)].map((m) => m[1]), [packedStyle]);
  const packedNames = [firstScript, laterScript, packedStyle];
  assert.deepEqual(Object.keys(files).sort(), packedNames.flatMap((n) => [n, `${n}.map`]).sort());

  const sourcesTogether = (names) => names.reduce((sum, name) => sum + readStatic(name).length, 0);
  // The later pack is mostly libraries that come minified: the scripts are judged together.
  const scriptsPacked = files[firstScript].length + files[laterScript].length;
  assert.ok(scriptsPacked < sourcesTogether([...scripts, ...later]) * 0.8, 'the scripts are minified');
  assert.ok(files[packedStyle].length < sourcesTogether(styles) * 0.8, 'the style sheets are minified');
  for (const [name, sources] of [[firstScript, scripts], [laterScript, later], [packedStyle, styles]]) {
    const text = files[name];
    const comment = /[#@] sourceMappingURL=(\S+?)(?: \*\/)?\n$/.exec(text);
    assert.ok(comment, `${name} ends with the comment naming its map`);
    assert.equal(path.posix.join(path.posix.dirname(name), comment[1]), `${name}.map`);
    const map = JSON.parse(files[`${name}.map`]);
    assert.equal(map.version, 3);
    assert.equal(map.file, path.posix.basename(name));
    assert.equal(map.sourceRoot, '/static/');
    assert.ok(map.mappings.length > 0);
    // Every file the markup lists is a source of the map; the scripts' in load order.
    if (name === packedStyle) assert.deepEqual(styles.filter((s) => !map.sources.includes(s)), []);
    else assert.deepEqual(map.sources, sources);
  }
});

test('the page started from the packed scripts behaves as with the separate files', async () => {
  const { markup, files } = await packed();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-packed-'));
  try {
    // The packed scripts in the markup's order, the later one last.
    const onDisk = scriptPathsOf(markup).map((name) => {
      const file = path.join(dir, path.basename(name));
      fs.writeFileSync(file, files[name]);
      return file;
    });
    const apart = await observe(S.pageScripts());
    const together = await observe(onDisk);
    assert.deepEqual(together, apart);
    assert.ok(apart.published.includes('FeedbackApp') && apart.controller.includes('sendReply'));
    assert.ok(apart.published.includes('Prompt') && apart.published.includes('AudioManager'));
    assert.match(apart.summary, /<strong>good<\/strong>/);
    assert.deepEqual(apart.errors, []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a page file that does not parse stops the packing with its name', async () => {
  const markup = [
    '<link rel="stylesheet" href="/static/css/a.css">',
    '<script src="/static/js/a.js"></script>',
    '<script src="/static/js/b.js"></script>',
    '',
  ].join('\n');
  const cases = [
    { files: { 'js/a.js': 'let a = 1;', 'js/b.js': 'function (', 'css/a.css': 'p{color:red}' }, error: /scripts .*js\/b\.js/ },
    { files: { 'js/a.js': 'let a = 1;', 'js/b.js': 'a += 1;', 'css/a.css': 'p{color:red}}' }, error: /style sheets .*css\/a\.css:1:/ },
  ];
  for (const { files, error } of cases) {
    await assert.rejects(packPage(markup, (name) => files[name]), error);
  }
  await assert.rejects(packPage('<p>no scripts</p>\n', readStatic), /lists no scripts/);
});
