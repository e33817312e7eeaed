'use strict';
// The harness itself: real script files in a jsdom window, fake clock, fetch and WebSocket.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { createPage } = require('../harness');

const ECHO = path.join(__dirname, '..', 'fixtures', 'echo-page.js');

test.describe('harness', () => {
  test('page scripts run under their own file name, on the fake clock', async () => {
    const page = await createPage({ scripts: [ECHO], now: 1_700_000_000_000 });
    try {
      const Echo = page.Q.Echo;
      assert.equal(Echo.startedAt, 1_700_000_000_000);
      Echo.startTicking();
      page.clock.tick(3500);
      assert.equal(Echo.ticks, 3);
      assert.equal(page.window.Date.now(), 1_700_000_003_500);
      // a stack trace names the real file
      const stack = page.eval('(function(){ try { Quillmere.Echo.explode() } catch (e) { return e.stack } })()');
      assert.match(String(stack), /echo-page\.js/);
    } finally {
      page.close();
    }
  });

  test('fake fetch records requests and answers from routes', async () => {
    const page = await createPage({ scripts: [ECHO], routes: { 'GET /api/title': { body: { title: 'Hello' } } } });
    try {
      assert.equal(await page.Q.Echo.loadTitle(), 'Hello');
      assert.equal(page.document.title, 'Hello');
      const [call] = page.fetch.calls;
      assert.equal(call.query.get('lang'), 'en');
      assert.equal(call.headers['content-type'], 'application/json');

      page.fetch.route('GET /api/title', { status: 500, body: { error: 'x' } });
      await assert.rejects(page.Q.Echo.loadTitle(), /status 500/);
    } finally {
      page.close();
    }
  });

  test('a request without a route rejects and fails the test at close, unless the page is not strict', async () => {
    for (const strict of [true, false]) {
      const page = await createPage({ scripts: [ECHO], strict });
      await assert.rejects(page.window.fetch('/nowhere'), /no fake route for GET \/nowhere/);
      assert.equal(page.fetch.unrouted[0].path, '/nowhere');
      if (strict) assert.throws(() => page.close(), /no fake route for GET \/nowhere/);
      else page.close();
    }
  });

  test('fake WebSocket records frames; the test plays the server', async () => {
    const page = await createPage({ scripts: [ECHO], url: 'http://127.0.0.1:4321/' });
    try {
      const ws = page.Q.Echo.connect();
      const sock = page.socket();
      assert.equal(sock.url, 'ws://127.0.0.1:4321/ws');
      sock.open().receive({ type: 'ping', timestamp: 42 });
      assert.deepEqual(sock.sentJson(), [{ type: 'hello' }, { type: 'pong', timestamp: 42 }]);
      ws.close();
      assert.equal(sock.readyState, page.window.WebSocket.CLOSING);
      let closed = null;
      ws.addEventListener('close', (ev) => { closed = [ev.code, ev.reason]; });
      sock.serverClose(1000, 'bye');
      assert.deepEqual(closed, [1000, 'bye']);
    } finally {
      page.close();
    }
  });

  test('facilities without a stub are missing or reported, so forgotten stubs fail loudly', async () => {
    const page = await createPage();
    for (const name of ['Notification', 'matchMedia']) assert.equal(typeof page.window[name], 'undefined', name);
    assert.equal(page.window.navigator.clipboard, undefined);
    page.window.alert('hi');
    assert.throws(() => page.close(), /alert/);
  });
});
