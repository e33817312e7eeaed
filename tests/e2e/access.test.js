'use strict';
// Who may use the server: only its owner's processes (another Unix user is
// refused for pages, posts and the socket alike), through its own port or a
// forwarded one, and only from its own page (not from another local port or site).
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startServer, api } = require('./server_harness.js');
const { statusOf, startForwarder } = require('./support/access');
const S = require('./feedback-support');

const LONG = { timeout: 180000 };

test('access table: another user is refused everywhere; the owner is served directly and forwarded', LONG, async () => {
  const server = await startServer();
  const forwarder = await startForwarder(server.port);
  const own = `127.0.0.1:${server.port}`;
  const forwarded = `127.0.0.1:${forwarder.port}`;
  const settings = (value) => ({ method: 'POST', path: '/api/save-settings', body: JSON.stringify({ who: value }) });
  const cases = [
    ['another user: page', { host: own }, 'nobody', '403'],
    ['another user: post', { ...settings('nobody'), host: own, origin: `http://${own}` }, 'nobody', '403'],
    ['another user: socket', { path: '/ws', ws: true, host: own, origin: `http://${own}` }, 'nobody', '403'],
    ['owner: page', { host: own }, null, '200'],
    ['owner: post', { ...settings('owner'), host: own, origin: `http://${own}` }, null, '200'],
    ['owner: socket', { path: '/ws', ws: true, host: own, origin: `http://${own}` }, null, '101'],
    ['owner, forwarded: page', { host: forwarded }, null, '200', forwarder.port],
    ['owner, forwarded: post', { ...settings('owner'), host: forwarded, origin: `http://${forwarded}` }, null, '200', forwarder.port],
    ['owner, forwarded: socket', { path: '/ws', ws: true, host: forwarded, origin: `http://${forwarded}` }, null, '101', forwarder.port],
    ['foreign origin: socket', { path: '/ws', ws: true, host: own, origin: 'http://evil.example' }, null, '403'],
    ['another local port: socket', { path: '/ws', ws: true, host: own, origin: 'http://127.0.0.1:3000' }, null, '403'],
    ['another local port: post', { ...settings('dev server'), host: own, origin: 'http://localhost:3000' }, null, '403'],
    ['rebinding host', { host: `evil.example:${server.port}` }, null, '403'],
    ['rebinding host, forwarded', { host: `evil.example:${forwarder.port}` }, null, '403', forwarder.port],
  ];
  try {
    const results = [];
    for (const [name, request, asUser, , port = server.port] of cases) {
      results.push([name, await statusOf(port, request, { asUser })]);
    }
    assert.deepEqual(results, cases.map(([name, , , status]) => [name, status]));
    await server.log.waitFor(/refused the connection from port \d+, owned by user 65534: only user \d+/);
    // Only the owner's save was stored.
    assert.deepEqual(await (await api(server.base, '/api/load-settings')).json(), { who: 'owner' });
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log.text.slice(-3000)}`;
    throw error;
  } finally {
    await forwarder.close();
    await server.stop();
  }
});

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

test('through a forwarded port the page works end to end in chromium', LONG, async () => {
  const server = await S.startMcp();
  const forwarder = await startForwarder(server.port);
  try {
    const call = server.ask('Reached through a tunnel');
    const { page, problems } = await S.openPage(browser, `http://127.0.0.1:${forwarder.port}`);
    await S.waitForSummary(page, 'Reached through a tunnel');
    assert.equal(await page.evaluate(() => window.location.port), String(forwarder.port));
    await page.fill('#combinedFeedbackText', 'answered through the tunnel');
    await page.focus('#combinedFeedbackText');
    await page.keyboard.press('Control+Enter');
    assert.equal(S.textOf(await call), 'answered through the tunnel');
    assert.deepEqual(problems, []);
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log.text.slice(-3000)}`;
    throw error;
  } finally {
    await forwarder.close();
    await server.close();
  }
});

test('a page served from another local port cannot open the socket or post', LONG, async () => {
  const server = await S.startMcp();
  const other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>another dev server</title>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await page.evaluate(async (port) => {
      const socket = await new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
        ws.onopen = () => resolve('opened');
        ws.onerror = () => resolve('refused');
      });
      const post = await fetch(`http://127.0.0.1:${port}/api/save-settings`, {
        method: 'POST', mode: 'no-cors', body: '{"from":"elsewhere"}', headers: { 'Content-Type': 'text/plain' },
      }).then(() => 'sent', () => 'failed');
      return { socket, post };
    }, server.port);
    assert.equal(outcome.socket, 'refused');
    await server.log.waitFor(/refused GET \/ws.*Origin `http:\/\/127\.0\.0\.1:\d+`/);
    await server.log.waitFor(/refused POST \/api\/save-settings/);
    assert.deepEqual(await (await fetch(`${server.base}/api/load-settings`)).json(), {});
  } finally {
    await context.close();
    await new Promise((resolve) => other.close(resolve));
    await server.close();
  }
});
