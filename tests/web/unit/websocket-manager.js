'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

const MARKUP = `<body>
  <div id="sessionTimeoutDisplay" style="display:none"><span id="sessionTimeoutTimer"></span></div>
</body>`;

// A page with the channel client and a manager whose collaborators record what they are told.
async function setup({ options = {}, url, random = 0, i18n = null, online = true } = {}) {
  const page = await createPage({ url, html: MARKUP, online, scripts: [F.UTILS, F.EARLY_SOCKET, F.WEBSOCKET_MANAGER] });
  page.window.Math.random = () => random;
  if (i18n) page.window.i18nManager = i18n;
  const log = [];
  const monitor = {};
  for (const name of ['startMonitoring', 'stopMonitoring', 'recordPing', 'recordPong', 'recordMessage']) {
    monitor[name] = () => log.push(`monitor.${name}`);
  }
  const manager = new page.Q.WebSocketManager({
    connectionMonitor: monitor,
    onOpen: () => log.push('onOpen'),
    onMessage: (m) => log.push(`onMessage:${m.type}`),
    onClose: (ev) => log.push(`onClose:${ev.code}`),
    onError: () => log.push('onError'),
    onConnectionStatusChange: (status, text) => log.push(`status:${status}:${text}`),
    ...options,
  });
  const statuses = () => log.filter((l) => l.startsWith('status:'));
  return { page, manager, log, statuses, W: page.window };
}

// connect, open and confirm the current socket
function openConnection(t) {
  t.manager.connect();
  const sock = t.page.socket();
  sock.open();
  sock.receive({ type: 'connection_established' });
  return sock;
}

test.describe('WebSocketManager: connecting', () => {
  test('address follows the page protocol, host and language', async () => {
    const cases = [
      ['http://127.0.0.1:8765/', null, 'ws://127.0.0.1:8765/ws?lang=zh-TW'],
      ['https://feedback.example:9443/x/y?z=1', null, 'wss://feedback.example:9443/ws?lang=zh-TW'],
      ['http://localhost:5000/', { t: (k) => k, getCurrentLanguage: () => 'en' }, 'ws://localhost:5000/ws?lang=en'],
    ];
    for (const [url, i18n, expected] of cases) {
      const t = await setup({ url, i18n });
      try {
        t.manager.connect();
        assert.equal(t.page.socket().url, expected);
      } finally {
        t.page.close();
      }
    }
  });

  test('open: status, counters, monitor, heartbeat, get_status, onOpen, in that order', async () => {
    const t = await setup();
    try {
      assert.equal(t.manager.isConnected, false);
      t.manager.connect();
      assert.deepEqual(t.log, ['status:connecting:連接中...']);
      const sock = t.page.socket();
      t.manager.reconnectAttempts = 3;
      sock.open();
      assert.deepEqual(t.log.slice(1), ['status:connected:已連接', 'monitor.startMonitoring', 'onOpen']);
      assert.deepEqual(sock.sentJson(), [{ type: 'get_status' }]);
      assert.equal(t.manager.isConnected, true);
      assert.equal(t.manager.connectionReady, false);
      assert.equal(t.manager.isReady(), false);
      assert.equal(t.manager.reconnectAttempts, 0);

      t.log.length = 0;
      sock.receive({ type: 'connection_established' });
      assert.equal(t.manager.isReady(), true);
      assert.deepEqual(t.log, ['monitor.recordMessage', 'onMessage:connection_established']);
      assert.equal(t.page.toasts().length, 0, 'no toast without a message code');
    } finally {
      t.page.close();
    }
  });

  test('a confirmation with a message code shows its translation as a success toast', async () => {
    const t = await setup({ i18n: { t: (k, p) => `${k}:${JSON.stringify(p)}`, getCurrentLanguage: () => 'en' } });
    try {
      t.manager.connect();
      t.page.socket().open().receive({ type: 'connection_established', messageCode: 'system.connectionEstablished', params: { a: 1 } });
      const [toast] = t.page.toasts();
      assert.equal(toast.textContent, 'system.connectionEstablished:{"a":1}');
      assert.ok(toast.classList.contains('message-success'));
    } finally {
      t.page.close();
    }
  });

  test('no WebSocket facility: an error in the console and no status change', async () => {
    const t = await setup();
    try {
      delete t.W.WebSocket;
      t.manager.connect();
      assert.deepEqual(t.statuses(), []);
      assert.match(t.page.consoleText('error'), /WebSocket/);
    } finally {
      t.page.close();
    }
  });

  test('a socket that cannot be created reports error and schedules nothing', async () => {
    const t = await setup();
    try {
      t.W.WebSocket.throwOnCreate = 'SecurityError';
      t.manager.connect();
      assert.deepEqual(t.statuses(), ['status:connecting:連接中...', 'status:error:連接失敗']);
      t.W.WebSocket.throwOnCreate = null;
      t.page.clock.tick(60000);
      assert.equal(t.page.sockets.length, 0);
    } finally {
      t.page.close();
    }
  });
});

test.describe('WebSocketManager: the socket opened while the page loads', () => {
  const FEEDBACK_BODY = MARKUP.replace('<body>', '<body data-session-id="s1">');

  // A feedback page whose socket opens and receives before its manager exists.
  async function earlyPage({ lang = null } = {}) {
    const page = await createPage({ html: FEEDBACK_BODY, scripts: [F.UTILS, F.EARLY_SOCKET, F.WEBSOCKET_MANAGER] });
    const log = [];
    const early = page.socket();
    early.open();
    early.receive({ type: 'connection_established' });
    early.receive({ type: 'session_updated', n: 1 });
    if (lang) page.window.i18nManager = { t: (k) => k, getCurrentLanguage: () => lang };
    const manager = new page.Q.WebSocketManager({
      onOpen: () => log.push('onOpen'),
      onMessage: (m) => log.push(`onMessage:${m.type}`),
    });
    return { page, log, early, manager };
  }

  test('the first connect takes it over and hands its messages over in a later task, in order', async () => {
    const { page, log, early, manager } = await earlyPage();
    try {
      manager.connect();
      assert.equal(page.sockets.length, 1, 'no second socket');
      assert.deepEqual(log, [], 'nothing is handed over while the owner is still being built');
      page.clock.tick(0);
      early.receive({ type: 'later' });
      assert.deepEqual(log, ['onOpen', 'onMessage:connection_established', 'onMessage:session_updated', 'onMessage:later']);
      assert.equal(manager.isReady(), true);
    } finally {
      page.close();
    }
  });

  test('the owner can take the messages as soon as it is built; they are not handed over twice', async () => {
    const { page, log, early, manager } = await earlyPage();
    try {
      manager.connect();
      assert.deepEqual(log, []);
      manager.deliverEarlyEvents();
      assert.deepEqual(log, ['onOpen', 'onMessage:connection_established', 'onMessage:session_updated']);
      assert.equal(manager.isReady(), true);
      page.clock.tick(0);
      manager.deliverEarlyEvents();
      early.receive({ type: 'later' });
      assert.deepEqual(log, ['onOpen', 'onMessage:connection_established', 'onMessage:session_updated', 'onMessage:later']);
    } finally {
      page.close();
    }
  });

  test('a socket to another address (the language changed meanwhile) is closed and a new one opened', async () => {
    const { page, early, manager } = await earlyPage({ lang: 'en' });
    try {
      manager.connect();
      assert.equal(page.sockets.length, 2);
      assert.notEqual(early.readyState, early.OPEN);
      assert.match(page.socket().url, /lang=en$/);
    } finally {
      page.close();
    }
  });
});

test.describe('WebSocketManager: messages', () => {
  test('send needs an open socket and queues nothing', async () => {
    const t = await setup();
    try {
      assert.equal(t.manager.send({ type: 'x' }), false);
      t.manager.connect();
      const sock = t.page.socket();
      assert.equal(t.manager.send({ type: 'early' }), false);
      sock.open();
      assert.equal(t.manager.send({ type: 'run_command', command: 'ls' }), true);
      assert.deepEqual(plain(sock.sentJson().map((m) => m.type)), ['get_status', 'run_command']);
      sock.send = () => {
        throw new t.W.Error('broken pipe');
      };
      assert.equal(t.manager.send({ type: 'y' }), false);
      assert.match(t.page.consoleText('warn'), /early/);
    } finally {
      t.page.close();
    }
  });

  test('pings are answered at once with the same timestamp; heartbeat answers reach monitor and tab registry', async () => {
    const tabCalls = [];
    const t = await setup({ options: { tabManager: { getTabId: () => 'tab-7', updateLastActivity: () => tabCalls.push('activity') } } });
    try {
      const sock = openConnection(t);
      t.log.length = 0;
      sock.receive({ type: 'ping', timestamp: 1234567890123 });
      assert.deepEqual(sock.sentJson().at(-1), { type: 'pong', timestamp: 1234567890123 });
      sock.receive({ type: 'heartbeat_response' });
      assert.deepEqual(tabCalls, ['activity']);
      assert.deepEqual(t.log, ['monitor.recordMessage', 'onMessage:ping', 'monitor.recordMessage', 'monitor.recordPong', 'onMessage:heartbeat_response']);
    } finally {
      t.page.close();
    }
  });

  test('frames that do not parse, or parse to a false value, are dropped', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      t.log.length = 0;
      for (const frame of ['{not json', 'null', 'false', '0', '""']) sock.receive(frame);
      assert.deepEqual(t.log, []);
      sock.receive({ type: 'something_new' });
      assert.deepEqual(t.log, ['monitor.recordMessage', 'onMessage:something_new']);
    } finally {
      t.page.close();
    }
  });

  test('heartbeat: first beat one period after the open, with tabId and time; stops on close', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      const beats = () => sock.sentOfType('heartbeat');
      const opened = t.W.Date.now();
      t.page.clock.tick(59999);
      assert.equal(beats().length, 0);
      t.log.length = 0;
      t.page.clock.tick(1);
      assert.deepEqual(beats(), [{ type: 'heartbeat', tabId: null, timestamp: opened + 60000 }]);
      assert.deepEqual(t.log, ['monitor.recordPing']);
      t.page.clock.tick(60000);
      assert.equal(beats().length, 2);
      sock.serverClose(1000, 'bye');
      t.page.clock.tick(180000);
      assert.equal(beats().length, 2);
      assert.equal(t.manager.heartbeatInterval, null);
    } finally {
      t.page.close();
    }
  });

  test('a custom heartbeat period is honoured', async () => {
    const t = await setup({ options: { heartbeatFrequency: 5000 } });
    try {
      const sock = openConnection(t);
      t.page.clock.tick(15000);
      assert.equal(sock.sentOfType('heartbeat').length, 3);
    } finally {
      t.page.close();
    }
  });

  test('held submission goes out 100 ms after the confirmation, once', async () => {
    const t = await setup();
    try {
      const submission = { type: 'submit_feedback', feedback: 'hi', images: [], settings: { image_size_limit: 0, enable_base64_detail: false } };
      t.manager.setPendingSubmission(submission);
      t.manager.connect();
      const sock = t.page.socket();
      sock.open();
      t.page.clock.tick(1000);
      assert.equal(sock.sentOfType('submit_feedback').length, 0, 'not before the confirmation');
      sock.receive({ type: 'connection_established' });
      t.page.clock.tick(99);
      assert.equal(sock.sentOfType('submit_feedback').length, 0);
      t.page.clock.tick(1);
      assert.deepEqual(sock.sentOfType('submit_feedback'), [submission]);
      assert.equal(t.manager.pendingSubmission, null);
      sock.receive({ type: 'connection_established' });
      t.page.clock.tick(500);
      assert.equal(sock.sentOfType('submit_feedback').length, 1);
    } finally {
      t.page.close();
    }
  });

  test('a held submission whose socket drops before the 100 ms is kept for the next confirmation', async () => {
    const t = await setup();
    try {
      t.manager.setPendingSubmission({ type: 'submit_feedback', feedback: 'keep me' });
      const first = openConnection(t);
      first.serverClose(1006);
      t.page.clock.tick(100);
      assert.equal(first.sentOfType('submit_feedback').length, 0);
      assert.ok(t.manager.pendingSubmission);
      t.page.clock.tick(1000); // back-off reconnection
      const second = t.page.socket();
      assert.notEqual(second, first);
      second.open().receive({ type: 'connection_established' });
      t.page.clock.tick(100);
      assert.deepEqual(plain(second.sentOfType('submit_feedback').map((m) => m.feedback)), ['keep me']);
    } finally {
      t.page.close();
    }
  });
});

test.describe('WebSocketManager: closes and reconnection', () => {
  test('close codes', async () => {
    const cases = [
      // [code, reason, expected statuses after the close, socket count after 60 s]
      [4004, '', ['status:disconnected:沒有活躍會話'], 1],
      [1000, '會話更新', ['status:disconnected:已斷開'], 2],
      [1000, 'bye', ['status:disconnected:已斷開'], 1],
      [1000, '', ['status:disconnected:已斷開'], 1],
      [1006, '', ['status:disconnected:已斷開', 'status:reconnecting:重連中... (第1次)'], 2],
      [1011, '會話更新', ['status:disconnected:已斷開', 'status:reconnecting:重連中... (第1次)'], 2],
    ];
    for (const [code, reason, expected, sockets] of cases) {
      const t = await setup();
      try {
        const sock = openConnection(t);
        t.log.length = 0;
        sock.serverClose(code, reason);
        assert.deepEqual(t.statuses(), expected, `${code} ${reason}`);
        assert.equal(t.log.at(-1), `onClose:${code}`);
        assert.ok(t.log.includes('monitor.stopMonitoring'));
        assert.equal(t.manager.isConnected, false);
        assert.equal(t.manager.connectionReady, false);
        t.page.clock.tick(60000);
        assert.equal(t.page.sockets.length, sockets, `${code} ${reason}`);
      } finally {
        t.page.close();
      }
    }
  });

  test('session replaced: reconnects after 200 ms without counting an attempt, even at the limit', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      t.manager.reconnectAttempts = 5;
      sock.serverClose(1000, '會話更新');
      t.page.clock.tick(199);
      assert.equal(t.page.sockets.length, 1);
      t.page.clock.tick(1);
      assert.equal(t.page.sockets.length, 2);
      assert.equal(t.manager.reconnectAttempts, 5);
      assert.equal(t.page.toasts().length, 0);
    } finally {
      t.page.close();
    }
  });

  test('back-off: 1, 2, 4, 8, 16 s plus jitter; after the fifth failure one error toast and no more attempts', async () => {
    const t = await setup({ random: 0.5 });
    try {
      t.manager.connect();
      const delays = [];
      for (let attempt = 1; attempt <= 5; attempt += 1) {
        const before = t.page.sockets.length;
        t.page.socket().serverClose(1006);
        assert.equal(t.manager.reconnectAttempts, attempt);
        assert.equal(t.statuses().at(-1), `status:reconnecting:重連中... (第${attempt}次)`);
        const start = t.W.Date.now();
        while (t.page.sockets.length === before) t.page.clock.tick(1);
        delays.push(t.W.Date.now() - start);
      }
      assert.deepEqual(delays, [1500, 2500, 4500, 8500, 16500]);
      assert.equal(t.page.toasts().length, 0);
      t.page.socket().serverClose(1006);
      const toasts = t.page.toasts();
      assert.equal(toasts.length, 1);
      assert.ok(toasts[0].classList.contains('message-error'));
      assert.equal(toasts[0].textContent, 'WebSocket 連接失敗，請刷新頁面重試');
      assert.equal(t.statuses().at(-1), 'status:disconnected:已斷開');
      t.page.clock.tick(120000);
      assert.equal(t.page.sockets.length, 6);
    } finally {
      t.page.close();
    }
  });

  test('a successful open in between starts the count again', async () => {
    const t = await setup();
    try {
      t.manager.connect();
      t.page.socket().serverClose(1006);
      t.page.clock.tick(1000);
      t.page.socket().serverClose(1006);
      assert.equal(t.manager.reconnectAttempts, 2);
      t.page.clock.tick(2000);
      t.page.socket().open();
      assert.equal(t.manager.reconnectAttempts, 0);
      assert.equal(t.manager.reconnectDelay, 1000);
      t.page.socket().serverClose(1006);
      assert.equal(t.statuses().at(-1), 'status:reconnecting:重連中... (第1次)');
    } finally {
      t.page.close();
    }
  });

  test('the delay is capped at 30 s, jitter included', async () => {
    const t = await setup({ random: 0.999, options: { maxReconnectAttempts: 8 } });
    try {
      t.manager.connect();
      const delays = [];
      for (let i = 0; i < 7; i += 1) {
        t.page.socket().serverClose(1006);
        delays.push(Math.round(t.manager.reconnectDelay));
        t.page.clock.tick(30000);
      }
      assert.deepEqual(delays, [1999, 2999, 4999, 8999, 16999, 30000, 30000]);
    } finally {
      t.page.close();
    }
  });

  test('a translated reconnecting text gets the attempt number, with or without its own placeholder', async () => {
    const cases = [
      [{ 'connectionMonitor.reconnecting': 'Reconnecting... (attempt {attempt})' }, 'Reconnecting... (attempt 1)'],
      [{ 'connectionMonitor.reconnecting': 'Reconnecting...', 'connectionMonitor.attempt': '(attempt {attempt})' }, 'Reconnecting... (attempt 1)'],
      [{ 'connectionMonitor.reconnecting': 'Reconnecting...' }, 'Reconnecting...'],
    ];
    for (const [texts, expected] of cases) {
      const i18n = {
        t: (key, params) => {
          let text = texts[key];
          if (!text) return typeof params === 'string' ? params : key;
          for (const [k, v] of Object.entries(params && typeof params === 'object' ? params : {})) text = text.split(`{${k}}`).join(String(v));
          return text;
        },
        getCurrentLanguage: () => 'en',
      };
      const t = await setup({ i18n });
      try {
        t.manager.connect();
        t.page.socket().serverClose(1006);
        assert.equal(t.statuses().at(-1), `status:reconnecting:${expected}`);
      } finally {
        t.page.close();
      }
    }
  });

  test('error event reports error and calls onError; the close that follows does the rest', async () => {
    const t = await setup();
    try {
      t.manager.connect();
      const sock = t.page.socket();
      sock.fail();
      assert.deepEqual(t.log.slice(-2), ['status:error:連接錯誤', 'onError']);
      sock.serverClose(1006);
      assert.equal(t.statuses().at(-1), 'status:reconnecting:重連中... (第1次)');
    } finally {
      t.page.close();
    }
  });
});

test.describe('WebSocketManager: one live socket', () => {
  test("a replaced socket's late events never count as the current connection's", async () => {
    const t = await setup();
    try {
      const first = openConnection(t);
      t.manager.connect(); // replaces the open socket
      const second = t.page.socket();
      assert.notEqual(second, first);
      assert.equal(first.readyState, t.W.WebSocket.CLOSING);
      second.open();
      second.receive({ type: 'connection_established' });
      t.log.length = 0;

      first.receive({ type: 'ping', timestamp: 1 });
      first.fail();
      first.serverClose(1006);
      assert.deepEqual(t.log, [], 'no status change, no callbacks');
      assert.equal(t.manager.isReady(), true);
      t.page.clock.tick(60000);
      assert.equal(t.page.sockets.length, 2, 'no reconnection');
      assert.equal(second.sentOfType('heartbeat').length, 1, 'the heartbeat still runs');
    } finally {
      t.page.close();
    }
  });

  test('a pending reconnection is cancelled when a connection is opened by another path', async () => {
    const t = await setup();
    try {
      openConnection(t).serverClose(1006); // back-off reconnection due in 1 s
      t.manager.connect(); // another path (the controller, a retry button)
      const manual = t.page.socket();
      manual.open();
      t.page.clock.tick(5000);
      assert.equal(t.page.sockets.length, 2, 'the back-off timer did not fire');
      assert.equal(t.page.socket(), manual);
      assert.equal(t.manager.isConnected, true);
    } finally {
      t.page.close();
    }
  });

  test('session-replaced and network-back reconnections never stack up', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      t.page.setOnline(false);
      sock.serverClose(1000, '會話更新'); // reconnection due in 200 ms
      t.page.setOnline(true); // would reconnect in 1000 ms
      t.page.clock.tick(200);
      assert.equal(t.page.sockets.length, 2);
      t.page.clock.tick(5000);
      assert.equal(t.page.sockets.length, 2);
    } finally {
      t.page.close();
    }
  });

  test('close() ends heartbeat, countdown and pending reconnection; the late close changes nothing', async () => {
    const t = await setup();
    try {
      t.manager.updateSessionTimeoutSettings({ enabled: true, seconds: 600 });
      const sock = openConnection(t);
      sock.serverClose(1006);
      t.page.clock.tick(1000);
      const current = t.page.socket();
      current.open();
      t.manager.close();
      assert.equal(t.manager.websocket, null);
      assert.equal(t.manager.isConnected, false);
      assert.equal(t.page.document.getElementById('sessionTimeoutDisplay').style.display, 'none');
      t.log.length = 0;
      current.serverClose(1005);
      t.page.setOnline(false);
      t.page.setOnline(true);
      t.page.clock.tick(120000);
      assert.deepEqual(t.statuses(), ['status:offline:網路已斷開']);
      assert.equal(t.page.sockets.length, 2);
      assert.equal(current.sentOfType('heartbeat').length, 0);
    } finally {
      t.page.close();
    }
  });
});

test.describe('WebSocketManager: network state', () => {
  test('offline reports and keeps the socket; closes while offline do not reconnect; online reconnects after 1 s', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      t.page.setOnline(false);
      assert.equal(t.statuses().at(-1), 'status:offline:網路已斷開');
      assert.equal(sock.readyState, t.W.WebSocket.OPEN);
      assert.equal(t.manager.networkOnline, false);
      sock.serverClose(1006);
      t.page.clock.tick(60000);
      assert.equal(t.page.sockets.length, 1);
      t.manager.reconnectAttempts = 2;
      t.page.setOnline(true);
      assert.equal(t.manager.reconnectAttempts, 0);
      t.page.clock.tick(999);
      assert.equal(t.page.sockets.length, 1);
      t.page.clock.tick(1);
      assert.equal(t.page.sockets.length, 2);
    } finally {
      t.page.close();
    }
  });

  test('a page that starts offline knows it', async () => {
    const t = await setup({ online: false });
    try {
      assert.equal(t.manager.networkOnline, false);
    } finally {
      t.page.close();
    }
  });

  test('once the attempts are used up, the network coming back does not reconnect', async () => {
    const t = await setup();
    try {
      openConnection(t);
      t.manager.reconnectAttempts = 5;
      t.page.socket().serverClose(1006);
      t.page.setOnline(false);
      t.page.setOnline(true);
      t.page.clock.tick(60000);
      assert.equal(t.page.sockets.length, 1);
    } finally {
      t.page.close();
    }
  });

  test('online while connected does nothing', async () => {
    const t = await setup();
    try {
      openConnection(t);
      t.page.setOnline(true);
      t.page.clock.tick(5000);
      assert.equal(t.page.sockets.length, 1);
    } finally {
      t.page.close();
    }
  });
});

test.describe('WebSocketManager: session time-out countdown', () => {
  test('display, warning class, user_timeout when connected, window closes 3 s later', async () => {
    for (const connected of [true, false]) {
      const t = await setup();
      try {
        let closed = 0;
        t.W.close = () => (closed += 1);
        const sock = connected ? openConnection(t) : null;
        if (sock) sock.receive({ type: 'status_update', status_info: { session_id: 'question-a', status: 'waiting' } });
        const display = t.page.document.getElementById('sessionTimeoutDisplay');
        const timer = t.page.document.getElementById('sessionTimeoutTimer');
        t.manager.updateSessionTimeoutSettings({ enabled: true, seconds: 65 });
        assert.notEqual(display.style.display, 'none');
        assert.equal(timer.textContent, '01:05');
        assert.ok(!display.classList.contains('countdown-warning'));
        t.page.clock.tick(5000);
        assert.equal(timer.textContent, '01:00');
        assert.ok(!display.classList.contains('countdown-warning'));
        t.page.clock.tick(1000);
        assert.equal(timer.textContent, '00:59');
        assert.ok(display.classList.contains('countdown-warning'));
        t.page.clock.tick(58999);
        assert.equal(timer.textContent, '00:01');
        t.page.clock.tick(1);
        assert.equal(timer.textContent, '00:00');
        const sent = sock ? sock.sentOfType('user_timeout') : [];
        assert.deepEqual(
          sent,
          connected ? [{ type: 'user_timeout', session_id: 'question-a', timestamp: t.W.Date.now() }] : [],
          'the time-out names the question it counted for',
        );
        const toast = t.page.toasts().at(-1);
        assert.equal(toast.textContent, '會話已超時，程序即將關閉');
        assert.ok(toast.classList.contains('message-warning'));
        t.page.clock.tick(2999);
        assert.equal(closed, 0);
        t.page.clock.tick(1);
        assert.equal(closed, 1);
        t.page.clock.tick(10000);
        assert.equal(closed, 1);
      } finally {
        t.page.close();
      }
    }
  });

  test('another question shown starts the count again, and the time-out ends only the one it counted for', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      sock.receive({ type: 'status_update', status_info: { session_id: 'question-a', status: 'waiting' } });
      t.manager.updateSessionTimeoutSettings({ enabled: true, seconds: 10 });
      t.page.clock.tick(8000);
      sock.receive({ type: 'session_updated', session_info: { session_id: 'question-b' } });
      t.page.clock.tick(8000);
      assert.deepEqual(sock.sentOfType('user_timeout'), [], 'question B has been shown for 8 s of its 10');
      sock.receive({ type: 'status_update', status_info: { session_id: 'question-b', status: 'waiting' } });
      t.page.clock.tick(2000);
      assert.deepEqual(
        sock.sentOfType('user_timeout').map((m) => m.session_id),
        ['question-b'],
        'a status update of the same question does not restart it',
      );
    } finally {
      t.page.close();
    }
  });

  test('minutes are not folded into hours; reset restarts from the full time; disabled does nothing', async () => {
    const t = await setup();
    try {
      const timer = t.page.document.getElementById('sessionTimeoutTimer');
      t.manager.startSessionTimeout();
      assert.equal(t.manager.sessionTimeoutInterval, null, 'disabled by default');
      t.manager.updateSessionTimeoutSettings({ enabled: true, seconds: 3600 });
      assert.equal(timer.textContent, '60:00');
      t.page.clock.tick(10000);
      assert.equal(timer.textContent, '59:50');
      t.manager.resetSessionTimeout();
      assert.equal(timer.textContent, '60:00');
      t.page.clock.tick(1000);
      assert.equal(timer.textContent, '59:59', 'one timer only after the reset');
    } finally {
      t.page.close();
    }
  });

  test('the server turning the countdown off hides it at once; on starts it', async () => {
    const t = await setup();
    try {
      const sock = openConnection(t);
      const display = t.page.document.getElementById('sessionTimeoutDisplay');
      sock.receive({ type: 'update_timeout_settings', settings: { enabled: true, seconds: 30 } });
      assert.equal(t.page.document.getElementById('sessionTimeoutTimer').textContent, '00:30');
      assert.ok(display.classList.contains('countdown-warning'));
      sock.receive({ type: 'update_timeout_settings', settings: { enabled: false, seconds: 30 } });
      assert.equal(display.style.display, 'none');
      assert.ok(!display.classList.contains('countdown-warning'));
      sock.receive({ type: 'update_timeout_settings' });
      assert.equal(display.style.display, 'none');
      t.page.clock.tick(60000);
      assert.equal(t.page.toasts().length, 0);
    } finally {
      t.page.close();
    }
  });
});
