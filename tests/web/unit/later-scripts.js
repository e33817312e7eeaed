'use strict';
// The scripts the page starts without run once, in the markup's order, when
// the page asks for them; one that fails to load is tried again next time.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage } = require('../harness');

const LATER = (name) => `<script type="text/x-quillmere-later" src="/static/js/${name}.js"></script>`;
const RUN = (name) => `window.ran = (window.ran || []).concat('${name}');`;

test('the later scripts run once and in order; a failed one keeps its place and is tried again', async () => {
  const serves = { '/static/js/a.js': RUN('a') };
  const page = await createPage({
    html: `<!doctype html><html><head></head><body>${LATER('a')}${LATER('b')}</body></html>`,
    scripts: ['js/modules/utils/later-scripts.js'],
    serves,
  });
  try {
    const later = page.Q.LaterScripts;
    let settled = false;
    later.loaded().then(() => (settled = true));
    await page.flush();
    assert.equal(settled, false, 'nothing waited for is there before the page loads it');
    await assert.rejects(later.load(), /could not be loaded: \/static\/js\/b\.js/);
    await page.flush();
    assert.equal(settled, true, 'what waits goes on with what loaded');
    assert.deepEqual([...page.window.ran], ['a']);
    const waiting = [...page.document.querySelectorAll(`script[type="${later.TYPE}"]`)].map((s) => s.getAttribute('src'));
    assert.deepEqual(waiting, ['/static/js/b.js']);

    serves['/static/js/b.js'] = RUN('b');
    const loading = later.load();
    assert.equal(later.load(), loading, 'one load at a time');
    await loading;
    await later.load();
    assert.deepEqual([...page.window.ran], ['a', 'b']);
    const added = [...page.document.querySelectorAll('script')];
    assert.deepEqual(added.map((s) => [s.getAttribute('src'), s.type, s.async]),
      [['/static/js/a.js', '', false], ['/static/js/b.js', '', false]]);
  } finally {
    page.close();
  }
});
