'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

test.describe('TabManager', () => {
  test('registers itself, keeps beating, drops silent tabs, leaves on cleanup', async () => {
    const now = Date.UTC(2026, 0, 1);
    const page = await createPage({
      now,
      scripts: [F.UTILS, F.TAB_MANAGER],
      storage: { quillmereActiveTabs: JSON.stringify({ old: now - 60001, recent: now - 1000 }) },
    });
    try {
      const tabs = new page.Q.TabManager();
      assert.match(tabs.getTabId(), /^tab_\d+_[0-9a-z]+$/);
      assert.notEqual(new page.Q.TabManager().getTabId(), tabs.getTabId());
      tabs.start();
      const registry = () => JSON.parse(page.window.localStorage.getItem('quillmereActiveTabs'));
      assert.deepEqual(Object.keys(registry()).sort(), ['recent', tabs.getTabId()].sort());
      page.clock.tick(10000);
      assert.equal(registry()[tabs.getTabId()], now + 10000);
      page.clock.tick(60000);
      assert.deepEqual(plain(tabs.getActiveTabs()), [tabs.getTabId()]);
      tabs.updateLastActivity();
      assert.equal(tabs.lastActivity, now + 70000);
      tabs.cleanup();
      assert.deepEqual(registry(), {});
      page.clock.tick(30000);
      assert.deepEqual(registry(), {}, 'no beats after cleanup');
    } finally {
      page.close();
    }
  });

  test('a corrupt registry is replaced, not fatal', async () => {
    const page = await createPage({ scripts: [F.TAB_MANAGER], storage: { quillmereActiveTabs: '{oops' } });
    try {
      const tabs = new page.Q.TabManager({ tabId: 'me' });
      tabs.start();
      assert.deepEqual(JSON.parse(page.window.localStorage.getItem('quillmereActiveTabs')), { me: page.window.Date.now() });
      assert.match(page.consoleText('warn'), /分頁記錄損壞/);
      tabs.stop();
    } finally {
      page.close();
    }
  });
});
