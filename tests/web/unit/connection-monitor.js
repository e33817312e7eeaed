'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

const MARKUP = `<body>
  <div class="connection-indicator disconnected"><span class="status-icon"></span><span class="status-text">?</span></div>
  <div id="connectionStatusMinimal" class="connection-status-compact"><span class="status-text" data-i18n="connectionMonitor.connecting">?</span></div>
  <span class="latency-indicator"></span><span id="latencyDisplay"></span>
  <span class="connection-time"></span><span class="reconnect-count"></span><span id="messageCount"></span>
  <span class="signal-bar"></span><span class="signal-bar"></span><span class="signal-bar"></span>
  <span id="statsLatency"></span><span id="statsConnectionTime"></span><span id="statsReconnectCount"></span>
  <span id="statsMessageCount"></span><span id="statsSessionCount"></span><span id="statsSessionStatus"></span>
  <span id="sessionCount">4</span><span id="sessionStatusText">等待中</span>
</body>`;

async function setup({ html = MARKUP, i18n = null } = {}) {
  const page = await createPage({ html, scripts: [F.UTILS, F.STATUS_UTILS, F.CONNECTION_MONITOR] });
  if (i18n) page.window.i18nManager = i18n;
  const events = [];
  const monitor = new page.Q.ConnectionMonitor({
    onStatusChange: (status, text) => events.push(['status', status, text]),
    onQualityChange: (quality, average) => events.push(['quality', quality, average]),
  });
  const $ = (sel) => page.document.querySelector(sel);
  const text = (sel) => $(sel).textContent;
  const bars = () => [...page.document.querySelectorAll('.signal-bar')].map((b) => b.classList.contains('active'));
  return { page, monitor, events, $, text, bars };
}

// a heartbeat answered after `latency` ms
function roundTrip(t, latency) {
  t.monitor.recordPing();
  t.page.clock.tick(latency);
  t.monitor.recordPong();
}

test.describe('ConnectionMonitor', () => {
  test('first draw: no latency, no connection time, zero counters, session texts copied', async () => {
    const t = await setup();
    try {
      assert.equal(t.text('.latency-indicator'), '延遲: --ms');
      assert.equal(t.text('#latencyDisplay'), '--ms');
      assert.equal(t.text('#statsLatency'), '--ms');
      assert.equal(t.text('.connection-time'), '連線時間: --:--');
      assert.equal(t.text('#statsConnectionTime'), '--:--');
      assert.equal(t.text('.reconnect-count'), '重連: 0 次');
      assert.equal(t.text('#statsReconnectCount'), '0');
      assert.equal(t.text('#messageCount'), '0');
      assert.equal(t.text('#statsSessionCount'), '4');
      assert.equal(t.text('#statsSessionStatus'), '等待中');
      assert.equal(t.monitor.connectionQuality, 'unknown');
    } finally {
      t.page.close();
    }
  });

  test('latency averages grade the quality; the callback fires only on a change; bars follow', async () => {
    const t = await setup();
    try {
      t.monitor.startMonitoring();
      const steps = [
        // [latency, average, quality, bars]
        [40, 40, 'excellent', [true, true, true]],
        [60, 50, 'good', [true, true, false]],
        [170, 90, 'good', [true, true, false]],
        [530, 200, 'poor', [false, false, false]],
      ];
      for (const [latency, average, quality, bars] of steps) {
        roundTrip(t, latency);
        assert.equal(t.monitor.currentLatency, latency);
        assert.equal(t.monitor.averageLatency, average);
        assert.equal(t.monitor.connectionQuality, quality);
        assert.deepEqual(t.bars(), bars);
        assert.equal(t.text('.latency-indicator'), `延遲: ${latency}ms`);
        assert.equal(t.text('#latencyDisplay'), `${latency}ms`);
      }
      assert.deepEqual(t.events, [['quality', 'excellent', 40], ['quality', 'good', 50], ['quality', 'poor', 200]]);
    } finally {
      t.page.close();
    }
  });

  test('the history keeps 20 measurements; the 21st pushes the first out of the average', async () => {
    const t = await setup();
    try {
      roundTrip(t, 1000);
      for (let i = 0; i < 19; i += 1) roundTrip(t, 10);
      assert.equal(t.monitor.averageLatency, (1000 + 19 * 10) / 20);
      roundTrip(t, 10);
      assert.equal(t.monitor.averageLatency, 10);
      assert.equal(t.monitor.latencyHistory.length, 20);
      const stats = t.monitor.getConnectionStats();
      stats.latencyHistory.push(1);
      assert.equal(t.monitor.latencyHistory.length, 20, 'stats hand out a copy');
    } finally {
      t.page.close();
    }
  });

  test('an answer without a noted ping is ignored (it arrived after the close)', async () => {
    const t = await setup();
    try {
      t.monitor.startMonitoring();
      t.monitor.recordPing();
      t.monitor.stopMonitoring();
      t.page.clock.tick(30);
      t.monitor.recordPong();
      assert.equal(t.monitor.currentLatency, 0);
      assert.equal(t.events.length, 0);
    } finally {
      t.page.close();
    }
  });

  test('status words drive the indicators, monitoring and the reconnection count', async () => {
    const t = await setup({ i18n: { t: (key) => `T[${key}]`, getCurrentLanguage: () => 'en' } });
    try {
      const cases = [
        // [status, text, icon class, compact key, monitoring after]
        ['connecting', '連接中...', 'status-icon pulse', 'connectionMonitor.connecting', false],
        ['connected', '已連接', 'status-icon', 'connectionMonitor.connected', true],
        ['offline', '網路已斷開', 'status-icon', 'connectionMonitor.unknown', true],
        ['error', '連接錯誤', 'status-icon', 'connectionMonitor.unknown', false],
        ['reconnecting', '重連中... (第1次)', 'status-icon pulse', 'connectionMonitor.reconnecting', false],
        ['disconnected', '', 'status-icon', 'connectionMonitor.disconnected', false],
      ];
      for (const [status, text, icon, key, monitoring] of cases) {
        t.monitor.updateConnectionStatus(status, text);
        assert.equal(t.$('.status-icon').className, icon, status);
        assert.equal(t.$('.connection-indicator').className, `connection-indicator ${status}`);
        assert.equal(t.$('#connectionStatusMinimal').className, `connection-status-compact ${status}`);
        const compact = t.$('#connectionStatusMinimal .status-text');
        assert.equal(compact.getAttribute('data-i18n'), key);
        assert.equal(compact.textContent, `T[${key}]`);
        assert.equal(t.monitor.isMonitoring, monitoring, status);
        assert.deepEqual(t.events.at(-1), ['status', status, text]);
      }
      // no text given: the connection status text, else the word
      assert.equal(t.text('.connection-indicator .status-text'), 'T[connectionMonitor.disconnected]');
    } finally {
      t.page.close();
    }
  });

  test('three reconnecting statuses count 3; the following connection starts again at 0', async () => {
    const t = await setup();
    try {
      t.monitor.updateConnectionStatus('connected', '已連接');
      t.monitor.recordMessage();
      t.monitor.updateConnectionStatus('disconnected', '已斷開');
      for (let i = 1; i <= 3; i += 1) t.monitor.updateConnectionStatus('reconnecting', `重連中... (第${i}次)`);
      assert.equal(t.text('.reconnect-count'), '重連: 3 次');
      assert.equal(t.text('#statsReconnectCount'), '3');
      assert.equal(t.text('#messageCount'), '1');
      t.monitor.updateConnectionStatus('connected', '已連接');
      assert.equal(t.text('.reconnect-count'), '重連: 0 次');
      assert.equal(t.text('#messageCount'), '0');
    } finally {
      t.page.close();
    }
  });

  test('start keeps latency and grade but empties the history; connection time shows minutes and seconds', async () => {
    const t = await setup();
    try {
      roundTrip(t, 30);
      t.monitor.startMonitoring();
      const startedAt = t.monitor.connectionStartTime;
      t.monitor.startMonitoring();
      assert.equal(t.monitor.connectionStartTime, startedAt, 'a second start changes nothing');
      assert.equal(t.monitor.currentLatency, 30);
      assert.equal(t.monitor.connectionQuality, 'excellent');
      assert.deepEqual(plain(t.monitor.latencyHistory), []);
      assert.equal(t.text('.connection-time'), '連線時間: 00:00');
      t.page.clock.tick(125500);
      assert.equal(t.text('.connection-time'), '連線時間: 00:00', 'no timer of its own');
      t.monitor.recordMessage();
      assert.equal(t.text('.connection-time'), '連線時間: 02:05');
      assert.equal(t.text('#statsConnectionTime'), '02:05');
      assert.equal(t.monitor.getConnectionStats().connectionTime, 125500);
      t.monitor.stopMonitoring();
      assert.equal(t.monitor.getConnectionStats().connectionTime, 0);
      assert.equal(t.text('.connection-time'), '連線時間: --:--');
    } finally {
      t.page.close();
    }
  });

  test('resetStats clears counters, history, latency and bars', async () => {
    const t = await setup();
    try {
      t.monitor.startMonitoring();
      roundTrip(t, 20);
      t.monitor.recordMessage();
      t.monitor.resetStats();
      assert.deepEqual(plain(t.monitor.getConnectionStats()), {
        isMonitoring: true,
        connectionTime: 20, // monitoring goes on; only the measurements are reset
        currentLatency: 0,
        averageLatency: 0,
        connectionQuality: 'unknown',
        reconnectCount: 0,
        messageCount: 0,
        latencyHistory: [],
      });
      assert.deepEqual(t.bars(), [false, false, false]);
      assert.equal(t.text('#latencyDisplay'), '--ms');
    } finally {
      t.page.close();
    }
  });

  test('a redraw writes only the texts that changed', async () => {
    const t = await setup();
    try {
      const kept = ['.latency-indicator', '#statsLatency', '.connection-time', '#statsSessionCount'];
      const nodes = kept.map((sel) => t.$(sel).firstChild);
      const written = [];
      new t.page.window.MutationObserver((records) => written.push(...records)).observe(t.page.document.body, {
        subtree: true, childList: true, characterData: true,
      });
      t.monitor.recordMessage();
      await Promise.resolve(); // mutation records are delivered in a microtask
      assert.equal(t.text('#messageCount'), '1');
      assert.equal(t.text('#statsMessageCount'), '1');
      const targets = [...new Set(written.map((r) => r.target.id))].sort();
      assert.deepEqual(targets, ['messageCount', 'statsMessageCount']);
      kept.forEach((sel, i) => assert.equal(t.$(sel).firstChild, nodes[i], `${sel} keeps its text node`));
    } finally {
      t.page.close();
    }
  });

  test('a page without the indicators, and cleanup, are handled quietly', async () => {
    const t = await setup({ html: '<body></body>' });
    try {
      t.monitor.updateConnectionStatus('connected', 'ok');
      roundTrip(t, 10);
      t.monitor.recordMessage();
      t.monitor.cleanup();
      t.monitor.updateConnectionStatus('reconnecting', 'x');
      assert.equal(t.monitor.isMonitoring, false);
    } finally {
      t.page.close();
    }
  });

  test('labels come from the translation manager when there is one', async () => {
    const texts = {
      'connectionMonitor.latency': 'Latency',
      'connectionMonitor.connectionTime': 'Connected for',
      'connectionMonitor.reconnectCount': 'Reconnects',
      'connectionMonitor.times': 'times',
    };
    const t = await setup({ i18n: { t: (key, dflt) => texts[key] || dflt || key, getCurrentLanguage: () => 'en' } });
    try {
      t.monitor.updateDisplay();
      assert.equal(t.text('.latency-indicator'), 'Latency: --ms');
      assert.equal(t.text('.connection-time'), 'Connected for: --:--');
      assert.equal(t.text('.reconnect-count'), 'Reconnects: 0 times');
    } finally {
      t.page.close();
    }
  });
});

test.describe('channel client and monitor together', () => {
  test('heartbeat and its answer measure the latency through the real client', async () => {
    const page = await createPage({ html: MARKUP, scripts: [F.UTILS, F.STATUS_UTILS, F.CONNECTION_MONITOR, F.EARLY_SOCKET, F.WEBSOCKET_MANAGER] });
    try {
      const monitor = new page.Q.ConnectionMonitor({});
      const manager = new page.Q.WebSocketManager({
        connectionMonitor: monitor,
        onConnectionStatusChange: (status, text) => monitor.updateConnectionStatus(status, text),
      });
      manager.connect();
      const sock = page.socket();
      sock.open();
      sock.receive({ type: 'connection_established' });
      page.clock.tick(60000);
      assert.equal(sock.sentOfType('heartbeat').length, 1);
      page.clock.tick(35);
      sock.receive({ type: 'heartbeat_response' });
      assert.equal(monitor.currentLatency, 35);
      assert.equal(page.document.querySelector('#messageCount').textContent, '2');
      assert.equal(page.document.querySelector('.connection-indicator').className, 'connection-indicator connected');
      sock.serverClose(1006);
      assert.equal(page.document.querySelector('.connection-indicator').className, 'connection-indicator reconnecting');
      assert.equal(page.document.querySelector('.reconnect-count').textContent, '重連: 1 次');
      assert.equal(monitor.isMonitoring, false);
    } finally {
      page.close();
    }
  });
});
