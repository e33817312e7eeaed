'use strict';
// The feedback page's channel in a real browser against the real server: it connects,
// answers the server's ping, shows its status, stays idle without busy timers, and
// comes back with growing back-off delays after the server restarts.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser } = require('./support/launch');
const { makeDataDir, startServer, recordSockets, waitFor, TIMER_COUNTER } = require('./support/channel-support');

const IDLE_WINDOW_MS = 5000;

test('feedback channel: connect, ping, idle, restart with back-off', { timeout: 180000 }, async (t) => {
  const dataDir = makeDataDir();
  let server = await startServer({ dataDir });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.addInitScript(TIMER_COUNTER);
    const sockets = recordSockets(page);
    await page.goto(`${server.base}/`);

    // connects, is confirmed, and says so
    await page.waitForSelector('.connection-indicator.connected', { timeout: 30000 });
    const first = sockets[0];
    assert.equal(first.url, `ws://127.0.0.1:${server.port}/ws?lang=${await page.evaluate(() => window.i18nManager.getCurrentLanguage())}`);
    await waitFor(() => first.received.some((f) => f.message.type === 'connection_established'), 'connection_established');
    assert.ok(first.sent.some((f) => f.message.type === 'get_status'), 'get_status sent on open');
    assert.equal(await page.locator('.connection-indicator .status-text').first().textContent(), await page.evaluate(() => window.i18nManager.t('connectionMonitor.connected')));

    // the server pings (every 10 s here); the page answers at once with the same timestamp
    const ping = await waitFor(() => first.received.find((f) => f.message.type === 'ping'), 'a ping from the server', 45000, 200);
    const pong = await waitFor(
      () => first.sent.find((f) => f.message.type === 'pong' && f.message.timestamp === ping.message.timestamp),
      'the pong',
      5000,
    );
    t.diagnostic(`pong ${pong.at - ping.at} ms after the ping`);

    // idle: no busy timers, little main-thread work (measured between two pings)
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
    const snapshot = async () => ({
      ...(await page.evaluate(() => ({ timers: { ...window.__timerCallbacks }, at: performance.now() }))),
      task: await metric('TaskDuration'),
    });
    const before = await snapshot();
    await new Promise((r) => setTimeout(r, IDLE_WINDOW_MS));
    const after = await snapshot();
    const callbacks = Object.keys(after.timers).reduce((n, k) => n + after.timers[k] - before.timers[k], 0);
    // Measured in the page, the window is a little longer than asked: a once-a-second timer
    // fires once for every whole second of it, and once more depending on where it starts.
    const seconds = (after.at - before.at) / 1000;
    const busyShare = (after.task - before.task) / seconds;
    t.diagnostic(`idle ${seconds.toFixed(2)} s: ${callbacks} timer/frame callbacks, main thread busy ${(busyShare * 100).toFixed(2)}%`);
    assert.ok(callbacks <= Math.floor(seconds) + 1, `at most one timer callback a second while idle, saw ${callbacks} in ${seconds.toFixed(2)} s`);
    assert.ok(busyShare < 0.1, `main thread busy ${(busyShare * 100).toFixed(1)}% while idle`);

    // restart: the page notices, retries with growing delays, and reconnects once the server is back
    const port = server.port;
    const downAt = Date.now();
    await server.stop();
    await page.waitForSelector('.connection-indicator.reconnecting, .connection-indicator.disconnected', { timeout: 15000 });
    await waitFor(() => sockets.length >= 3, 'two reconnection attempts while the server is down', 20000);
    server = await startServer({ port, dataDir });
    assert.equal(server.port, port, 'the restarted server took the same port');
    await page.waitForSelector('.connection-indicator.connected', { timeout: 40000 });
    const last = sockets[sockets.length - 1];
    await waitFor(() => last.received.some((f) => f.message.type === 'connection_established'), 'confirmation after the restart');

    // The first retry is timed from before the stop (earlier than the close, so a safe minimum)
    // and from the close event as this process saw it. How long each delay is at most is the
    // reconnect table's to check, on a fake clock; here the retries come, grow and reconnect.
    const attempts = sockets.slice(1).map((s) => s.createdAt);
    const sinceStop = attempts[0] - downAt;
    const sinceClose = attempts[0] - (first.closedAt ?? downAt);
    const gaps = attempts.slice(1).map((at, i) => at - attempts[i]);
    t.diagnostic(`first retry ${sinceClose} ms after the close; then gaps of ${gaps.join(', ')} ms`);
    assert.ok(sinceStop >= 1000, `first retry after at least 1 s, was ${sinceStop} ms`);
    assert.ok(gaps[0] >= 2000, `second retry after 2-3 s, was ${gaps[0]} ms`);
    assert.ok(gaps[0] > sinceClose, 'the delay grows');

    // one live socket only: no stray reconnection after the good one
    const count = sockets.length;
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(sockets.length, count, 'no further sockets after reconnecting');
    assert.equal(sockets.filter((s) => s.closedAt === null).length, 1, 'exactly one socket open');
    assert.equal(await page.evaluate(() => window.feedbackApp && window.feedbackApp.webSocketManager.isReady()), true);
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
