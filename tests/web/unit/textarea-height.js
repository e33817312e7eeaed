'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage } = require('../harness');

const SCRIPT = 'js/modules/reply/textarea-height-manager.js';

/**
 * A page with one text area whose rendered height the test sets (jsdom does
 * no layout), a ResizeObserver the test drives, and a recording settings store.
 */
async function heightPage({ saved, minHeight, observer = true } = {}) {
  const observed = [];
  class FakeResizeObserver {
    constructor(callback) {
      this.callback = callback;
      this.targets = new Set();
      observed.push(this);
    }
    observe(target) {
      this.targets.add(target);
    }
    unobserve(target) {
      this.targets.delete(target);
    }
    disconnect() {
      this.targets.clear();
    }
  }
  const page = await createPage({
    html: '<body><textarea id="box"></textarea><input id="line"></body>',
    globals: observer ? { ResizeObserver: FakeResizeObserver } : {},
    scripts: [SCRIPT],
  });
  const box = page.document.getElementById('box');
  if (minHeight) box.style.minHeight = minHeight;
  let rendered = 150;
  Object.defineProperty(box, 'offsetHeight', { configurable: true, get: () => rendered });
  const record = saved === undefined ? {} : { boxHeight: saved };
  const writes = [];
  const settingsManager = {
    get: (key, fallback) => (key in record ? record[key] : fallback),
    set: (key, value) => {
      record[key] = value;
      writes.push([key, value]);
    },
  };
  const manager = new page.Q.TextareaHeightManager({ settingsManager, debounceDelay: 500 });
  manager.initialize();
  const resizeTo = (height) => {
    rendered = height;
    for (const o of observed) if (o.targets.has(box)) o.callback([{ target: box }]);
  };
  return { page, box, manager, writes, resizeTo };
}

test.describe('TextareaHeightManager', () => {
  test('restores a saved height, raised to the minimum; ignores anything but a positive number', async () => {
    const cases = [
      [{ saved: 260 }, '260px'],
      [{ saved: 120 }, '150px'],
      [{ saved: 150, minHeight: '220px' }, '220px'],
      [{ saved: 0 }, ''],
      [{ saved: -40 }, ''],
      [{ saved: '300' }, ''],
      [{ saved: null }, ''],
      [{}, ''],
    ];
    for (const [options, expected] of cases) {
      const { page, box, manager } = await heightPage(options);
      try {
        assert.equal(manager.registerTextarea('box', 'boxHeight'), true);
        assert.equal(box.style.height, expected, JSON.stringify(options));
      } finally {
        page.close();
      }
    }
  });

  test('a drag stores one value half a second after it ends; ending where it was stores nothing', async () => {
    const { page, manager, writes, resizeTo } = await heightPage();
    try {
      manager.registerTextarea('box', 'boxHeight');
      for (let h = 160; h <= 360; h += 10) {
        resizeTo(h);
        page.clock.tick(100);
      }
      assert.deepEqual(writes, []);
      page.clock.tick(400);
      assert.deepEqual(writes, [['boxHeight', 360]]);
      resizeTo(300);
      page.clock.tick(100);
      resizeTo(360);
      page.clock.tick(1000);
      assert.deepEqual(writes, [['boxHeight', 360]], 'back to the stored height');
      resizeTo(0); // the box was hidden with its tab
      page.clock.tick(1000);
      assert.deepEqual(writes, [['boxHeight', 360]]);
    } finally {
      page.close();
    }
  });

  test('registering reads no layout; the observation a browser sends on observe() stores nothing', async () => {
    const { page, box, manager, writes, resizeTo } = await heightPage({ saved: 260 });
    try {
      let measured = false;
      const rendered = Object.getOwnPropertyDescriptor(box, 'offsetHeight').get;
      Object.defineProperty(box, 'offsetHeight', { configurable: true, get: () => { measured = true; return rendered(); } });
      manager.registerTextarea('box', 'boxHeight');
      assert.equal(measured, false, 'no layout read while the page is being built');
      resizeTo(260); // the first observation, at the restored height
      page.clock.tick(1000);
      assert.deepEqual(writes, []);
      resizeTo(300);
      page.clock.tick(1000);
      assert.deepEqual(writes, [['boxHeight', 300]]);
    } finally {
      page.close();
    }
  });

  test('refuses what is not a text area; unregister and destroy cancel pending stores', async () => {
    const { page, manager, writes, resizeTo } = await heightPage({ saved: 200 });
    try {
      assert.equal(manager.registerTextarea('line', 'lineHeight'), false);
      assert.equal(manager.registerTextarea('missing', 'x'), false);
      assert.equal(page.document.getElementById('line').style.height, '');
      manager.registerTextarea('box', 'boxHeight');
      resizeTo(300);
      assert.equal(manager.unregisterTextarea('box'), true);
      assert.equal(manager.unregisterTextarea('box'), false);
      page.clock.tick(1000);
      assert.deepEqual(writes, []);
      manager.registerTextarea('box', 'boxHeight');
      resizeTo(320);
      manager.destroy();
      page.clock.tick(1000);
      assert.deepEqual(writes, []);
    } finally {
      page.close();
    }
  });

  test('without ResizeObserver heights are restored only', async () => {
    const { page, box, manager } = await heightPage({ saved: 240, observer: false });
    try {
      assert.equal(manager.resizeObserver, null);
      assert.equal(manager.registerTextarea('box', 'boxHeight'), true);
      assert.equal(box.style.height, '240px');
      assert.match(page.consoleText('warn'), /ResizeObserver not available/);
    } finally {
      page.close();
    }
  });
});
