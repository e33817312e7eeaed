'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);

async function page(extra = {}) {
  return createPage({ now: NOW, scripts: [F.UTILS, F.STATUS_UTILS, F.TIME_UTILS], ...extra });
}

// A translation manager whose table holds only the given keys (key → text), as t() behaves.
function fakeI18n(texts) {
  return {
    t(key, params) {
      const text = texts[key];
      if (!text) return typeof params === 'string' ? params : key;
      if (typeof params === 'string' || !params) return text;
      return Object.keys(params).reduce((acc, name) => acc.split(`{${name}}`).join(String(params[name])), text);
    },
    getCurrentLanguage: () => 'en',
  };
}

test.describe('StatusUtils', () => {
  test('status texts without a translation manager', async () => {
    const p = await page();
    try {
      const S = p.Q.Utils.Status;
      const cases = [
        // [word, getSessionStatusText, getConnectionStatusText, getStatusText]
        ['waiting_for_feedback', '等待回饋', 'waiting_for_feedback', '等待回饋'],
        ['reconnecting', 'reconnecting', '重連中', '重連中'],
        ['error', '錯誤', '連接錯誤', '錯誤'],
        ['expired', '已過期', 'expired', '已過期'],
        ['timeout', '已逾時', 'timeout', '已逾時'],
        ['ready', '就緒', 'ready', '就緒'],
        ['closed', '已關閉', 'closed', '已關閉'],
        ['connecting', '連接中', '連接中', '連接中'],
        ['made-up', 'made-up', 'made-up', 'made-up'],
        ['', '', '', '未知'],
      ];
      for (const [word, session, connection, any] of cases) {
        assert.equal(S.getSessionStatusText(word), session, word);
        assert.equal(S.getConnectionStatusText(word), connection, word);
        assert.equal(S.getStatusText(word), any, word);
      }
      assert.equal(S.getStatusText(undefined), '未知');
    } finally {
      p.close();
    }
  });

  test('status texts with a translation manager: translations, or the key when missing', async () => {
    const p = await page();
    try {
      p.window.i18nManager = fakeI18n({ 'connectionMonitor.waiting': 'Waiting', 'connectionMonitor.reconnecting': 'Reconnecting' });
      const S = p.Q.Utils.Status;
      assert.equal(S.getStatusText('waiting'), 'Waiting');
      assert.equal(S.getStatusText('error'), 'status.error');
      assert.equal(S.getStatusText('reconnecting'), 'Reconnecting');
      assert.equal(S.getStatusText(''), '未知');
      assert.equal(S.getConnectionQualityLabel('good'), 'connectionMonitor.quality.good');
    } finally {
      p.close();
    }
  });

  test('colours, groups, priorities, descriptions', async () => {
    const p = await page();
    try {
      const S = p.Q.Utils.Status;
      const cases = [
        // word, colour, [completed, active, error, connecting], priority, description
        ['error', '#f44336', [true, false, true, false], 1, '會話遇到錯誤'],
        ['timeout', '#ff5722', [true, false, true, false], 2, '會話因超時而結束'],
        ['disconnected', '#757575', [false, false, true, false], 3, '連接已斷開'],
        ['reconnecting', '#9c27b0', [false, false, false, true], 5, '正在嘗試重新連接'],
        ['waiting_for_feedback', '#9c27b0', [false, true, false, false], 6, '系統正在等待用戶提供回饋'],
        ['connected', '#4caf50', [false, true, false, false], 10, '連接已建立'],
        ['expired', '#757575', [true, false, false, false], 14, '會話已過期'],
        ['unheard-of', '#757575', [false, false, false, false], 0, '未知狀態'],
        ['', '#757575', [false, false, false, false], 0, '未知狀態'],
      ];
      for (const [word, colour, groups, priority, description] of cases) {
        assert.equal(S.getStatusColor(word), colour, word);
        assert.deepEqual([S.isCompletedStatus(word), S.isActiveStatus(word), S.isErrorStatus(word), S.isConnectingStatus(word)], groups, word);
        assert.equal(S.getStatusPriority(word), priority, word);
        assert.equal(S.getStatusDescription(word), description, word);
      }
    } finally {
      p.close();
    }
  });

  test('transitions', async () => {
    const p = await page();
    try {
      const S = p.Q.Utils.Status;
      const cases = [
        ['waiting', 'connected', true],
        ['waiting', 'feedback_submitted', false],
        ['waiting_for_feedback', 'feedback_submitted', true],
        ['connected', 'reconnecting', true],
        ['connected', 'connecting', false],
        ['completed', 'closed', true],
        ['completed', 'waiting', false],
        ['timeout', 'waiting', true],
        ['closed', 'anything', true], // no list: anything goes
        ['expired', 'waiting', true],
      ];
      for (const [from, to, ok] of cases) assert.equal(S.isValidStatusTransition(from, to), ok, `${from} → ${to}`);
    } finally {
      p.close();
    }
  });

  test('connection quality grading and signal strength', async () => {
    const p = await page();
    try {
      const S = p.Q.Utils.Status;
      const cases = [
        [0, 'excellent', '優秀', '#4caf50', 3],
        [49.9, 'excellent', '優秀', '#4caf50', 3],
        [50, 'good', '良好', '#8bc34a', 2],
        [199, 'fair', '一般', '#ff9800', 1],
        [200, 'poor', '較差', '#f44336', 0],
        [5000, 'poor', '較差', '#f44336', 0],
        [-1, 'unknown', '未知', '#757575', 0],
        [Number.NaN, 'unknown', '未知', '#757575', 0],
        ['40', 'unknown', '未知', '#757575', 0],
      ];
      for (const [latency, level, label, color, signal] of cases) {
        assert.deepEqual(plain(S.calculateConnectionQuality(latency)), { level, label, color }, String(latency));
        assert.equal(S.getSignalStrength(level), signal);
      }
      assert.equal(S.getSignalStrength('bogus'), 0);
      assert.equal(S.getConnectionQualityLabel('bogus'), 'bogus');
    } finally {
      p.close();
    }
  });

  test('badge markup is escaped; indicator strips status words bounded by non-word characters', async () => {
    const p = await page({ html: '<body><span id="s" class="pill waiting my_waiting status-active x"></span></body>' });
    try {
      const S = p.Q.Utils.Status;
      assert.equal(S.createStatusBadge('completed'), '<span class="status-badge completed" style="color: #4caf50">已完成</span>');
      assert.equal(S.createStatusBadge('waiting', { className: 'pill' }), '<span class="pill waiting" style="color: #9c27b0">等待回饋</span>');
      assert.equal(S.createStatusBadge('<img onerror=x>'), '<span class="status-badge &lt;img onerror=x&gt;" style="color: #757575">&lt;img onerror=x&gt;</span>');
      // A quote ends nothing in element text; in the class attribute it is escaped.
      assert.equal(S.createStatusBadge('x" onclick="y'), '<span class="status-badge x&quot; onclick=&quot;y" style="color: #757575">x" onclick="y</span>');

      const el = p.document.getElementById('s');
      assert.equal(S.updateStatusIndicator(el, 'error'), true);
      assert.equal(el.textContent, '錯誤');
      assert.equal(el.style.color, 'rgb(244, 67, 54)');
      assert.deepEqual([...el.classList], ['pill', 'my_waiting', 'status-', 'x', 'error']);
      S.updateStatusIndicator(el, 'connected', { updateText: false, updateColor: false });
      assert.equal(el.textContent, '錯誤');
      assert.deepEqual([...el.classList], ['pill', 'my_waiting', 'status-', 'x', 'connected']);
      assert.equal(S.updateStatusIndicator(null, 'error'), false);
    } finally {
      p.close();
    }
  });

  test('status change log line', async () => {
    const p = await page();
    try {
      const S = p.Q.Utils.Status;
      assert.equal(S.formatStatusChangeLog('waiting', 'processing'), '現在: 等待回饋 → 處理中');
      const local = new Date(1_700_000_000_000).toLocaleTimeString();
      assert.equal(S.formatStatusChangeLog('waiting', 'completed', 1_700_000_000), `${local}: 等待回饋 → 已完成`);
      assert.equal(S.formatStatusChangeLog('waiting', 'completed', 1_700_000_000_000), `${local}: 等待回饋 → 已完成`);
    } finally {
      p.close();
    }
  });
});

test.describe('TimeUtils', () => {
  test('formatTimestamp', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const secs = 1_700_000_000;
      const d = new Date(secs * 1000);
      const pad = (n) => String(n).padStart(2, '0');
      const local = `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
      const cases = [
        [[secs], local],
        [[secs * 1000], local],
        [[secs, { format: 'iso' }], '2023-11-14T22:13:20.000Z'],
        [[secs * 1000, { format: 'iso' }], '2023-11-14T22:13:20.000Z'],
        [[secs, { format: 'time' }], d.toLocaleTimeString()],
        [[secs, { format: 'date' }], d.toLocaleDateString()],
        [[0], '未知'],
        [[undefined], '未知'],
        [[Number.NaN], '未知'],
        [['garbage'], '無效時間'],
        [[1e20], '無效時間'],
      ];
      for (const [args, expected] of cases) assert.equal(T.formatTimestamp(...args), expected, JSON.stringify(args));
    } finally {
      p.close();
    }
  });

  test('formatDuration with fallback units, with translated units, and with a table lacking them', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const cases = [
        [0, '0秒'],
        [-3, '0秒'],
        [59, '59秒'],
        [60, '1分鐘'],
        [125, '2分鐘5秒'],
        [3600, '1小時'],
        [3725, '1小時2分鐘'],
        [90061.7, '25小時1分鐘'],
      ];
      for (const [seconds, expected] of cases) assert.equal(T.formatDuration(seconds), expected, String(seconds));
      p.window.i18nManager = fakeI18n({});
      assert.equal(T.formatDuration(125), '2minutes5seconds');
      p.window.i18nManager = fakeI18n({ 'timeUnits.minutes': 'min', 'timeUnits.seconds': 's' });
      assert.equal(T.formatDuration(125), '2min5s');
    } finally {
      p.close();
    }
  });

  test('relative and elapsed times', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const now = NOW / 1000;
      const cases = [
        [now, '剛剛'],
        [now + 500, '剛剛'], // the future counts as just now
        [now - 59, '剛剛'],
        [now - 60, '1分鐘前'],
        [(now - 3599) * 1000, '59分鐘前'],
        [now - 3600, '1小時前'],
        [now - 86399, '23小時前'],
        [now - 86400 * 3, '3天前'],
        [0, '未知'],
        ['x', '計算錯誤'],
      ];
      for (const [ts, expected] of cases) assert.equal(T.formatRelativeTime(ts), expected, String(ts));

      assert.equal(T.calculateElapsedTime(now - 90.5), 90.5);
      assert.equal(T.calculateElapsedTime(NOW - 1500), 1.5);
      assert.equal(T.calculateElapsedTime(now + 100), 0);
      assert.equal(T.calculateElapsedTime(0), 0);
      assert.equal(T.formatElapsedTime(now - 65), '01:05');
      assert.equal(T.formatElapsedTime(now - 7322), '122:02');
      assert.equal(T.getCurrentTimestamp(), now);
      p.clock.tick(999);
      assert.equal(T.getCurrentTimestamp(), now);
      assert.equal(T.getCurrentTimestampMs(), NOW + 999);
    } finally {
      p.close();
    }
  });

  test('timestamp validity, normalisation, today', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const cases = [
        [4102444800, true, 4102444800],
        [4102444801, false, null],
        [4102444800000, true, 4102444800],
        [1, true, 1],
        [0, false, null],
        [-5, false, null],
        ['1700000000', false, null],
        [Number.NaN, false, null],
        [null, false, null],
      ];
      for (const [ts, valid, normal] of cases) {
        assert.equal(T.isValidTimestamp(ts), valid, String(ts));
        assert.equal(T.normalizeTimestamp(ts), normal, String(ts));
      }
      const midnight = new Date(NOW);
      midnight.setHours(0, 0, 0, 0);
      const start = midnight.getTime() / 1000;
      assert.equal(T.getTodayStartTimestamp(), start);
      const today = [
        [start, true],
        [start - 1, false],
        [start + 86399, true],
        [start + 86400, false],
        [(start + 10) * 1000, true],
        [0, false],
      ];
      for (const [ts, expected] of today) assert.equal(T.isToday(ts), expected, String(ts));
    } finally {
      p.close();
    }
  });

  test('countdown texts', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const cases = [
        [0, '00:00', '00:00'],
        [-5, '00:00', '00:00'],
        [5, '00:05', '00:05'],
        [65, '01:05', '01:05'],
        [59.9, '00:59', '00:59'],
        [3599, '59:59', '59:59'],
        [3600, '60:00', '01:00:00'],
        [3661, '61:01', '01:01:01'],
      ];
      for (const [n, plainText, auto] of cases) {
        assert.equal(T.formatCountdown(n), plainText, String(n));
        assert.equal(T.formatAutoSubmitCountdown(n), auto, String(n));
      }
    } finally {
      p.close();
    }
  });

  test('plain countdown: first call one interval after creation, stops at the end', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const calls = [];
      T.createCountdown(NOW / 1000 + 2.5, (remaining, done) => calls.push([remaining, done]));
      p.clock.tick(999);
      assert.deepEqual(calls, []);
      p.clock.tick(5000);
      assert.deepEqual(calls, [[1.5, false], [0.5, false], [0, true]]);
    } finally {
      p.close();
    }
  });

  test('auto-submit countdown ticks, completes once, pauses and resets', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      const events = [];
      const t0 = NOW;
      const at = () => p.window.Date.now() - t0;
      const cd = T.createAutoSubmitCountdown(3, (n, flag) => events.push(['tick', n, flag, at()]), () => events.push(['done', at()]));
      assert.equal(cd.start(), cd);
      assert.equal(cd.start(), undefined, 'a second start does nothing');
      assert.ok(cd.isRunning());
      p.clock.tick(5000);
      assert.deepEqual(events, [
        ['tick', 3, false, 0],
        ['tick', 2, false, 1000],
        ['tick', 1, false, 2000],
        ['tick', 0, false, 3000],
        ['done', 3000],
      ]);
      assert.ok(cd.isCompleted());
      assert.ok(!cd.isRunning());
      assert.equal(cd.start(), undefined, 'no restart after completion');

      // paused for 2.5 s after the first beat: the beats keep their rhythm, so it completes at 5 s
      // instead of 3 s (2.5 s later, give or take one beat)
      events.length = 0;
      const t1 = p.window.Date.now();
      const paused = T.createAutoSubmitCountdown(3, (n) => events.push(['tick', n]), () => events.push(['done', p.window.Date.now() - t1]));
      paused.start();
      p.clock.tick(1000);
      paused.pause();
      assert.ok(paused.isPaused());
      assert.ok(!paused.isRunning());
      p.clock.tick(2500);
      assert.equal(paused.getRemainingTime(), 2);
      paused.resume();
      p.clock.tick(10000);
      assert.deepEqual(events, [['tick', 3], ['tick', 2], ['tick', 1], ['tick', 0], ['done', 5000]]);

      // stop never completes by itself; reset restores the time without starting
      events.length = 0;
      const stopped = T.createAutoSubmitCountdown(5, (n) => events.push(n), () => events.push('done'));
      stopped.start();
      p.clock.tick(2000);
      assert.equal(stopped.stop(), stopped);
      p.clock.tick(10000);
      assert.deepEqual(events, [5, 4, 3]);
      assert.ok(stopped.isCompleted());
      assert.equal(stopped.start(), undefined);
      stopped.reset();
      assert.equal(stopped.getRemainingTime(), 5);
      assert.ok(!stopped.isCompleted());
      p.clock.tick(3000);
      assert.deepEqual(events, [5, 4, 3], 'reset does not start');
      stopped.reset(2).start();
      p.clock.tick(3000);
      assert.deepEqual(events, [5, 4, 3, 2, 1, 0, 'done']);

      const custom = [];
      T.createAutoSubmitCountdown(2, (n) => custom.push([n, p.window.Date.now()]), null, { interval: 250 }).start();
      const t2 = p.window.Date.now();
      p.clock.tick(1000);
      assert.deepEqual(custom, [[2, t2], [1, t2 + 250], [0, t2 + 500]]);
    } finally {
      p.close();
    }
  });

  test('hash and estimated duration', async () => {
    const p = await page();
    try {
      const T = p.Q.Utils.Time;
      assert.equal(T.simpleHash('abc'), 96354);
      assert.equal(T.simpleHash(''), 0);
      assert.equal(T.simpleHash('a much longer text that overflows 32 bits'), Math.abs(javaHash('a much longer text that overflows 32 bits')));
      const cases = [
        [{ session_id: 'abc' }, '約 7 分鐘'],
        [{}, '約 2 分鐘'],
        [null, '約 2 分鐘'],
        [{ summary: 'x'.repeat(100) }, '約 2 分鐘'],
        [{ summary: 'x'.repeat(101) }, '約 4 分鐘'],
        [{ summary: 'x'.repeat(2000), session_id: 'abc' }, '約 15 分鐘'],
      ];
      for (const [session, expected] of cases) assert.equal(T.estimateSessionDuration(session), expected, JSON.stringify(session));
      p.window.i18nManager = fakeI18n({ 'timeUnits.about': 'about', 'timeUnits.minutes': 'min' });
      assert.equal(T.estimateSessionDuration({ session_id: 'abc' }), 'about 7 min');
    } finally {
      p.close();
    }
  });
});

function javaHash(text) {
  let h = 0;
  for (const ch of text) h = (Math.imul(31, h) + ch.charCodeAt(0)) | 0;
  return h;
}
