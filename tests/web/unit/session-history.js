'use strict';
// The session history on the page: the data store's rules (cap, retention,
// privacy, statistics, message merge, export), the panel, the cards and the
// details dialog, and the controller telling the store about each session.
const test = require('node:test');
const assert = require('node:assert/strict');
const F = require('../foundation');
const S = require('./feedback-page-setup');
const { plain } = require('../harness');

const SESSION_SCRIPTS = [
  'js/modules/session/session-records.js',
  'js/modules/session/session-copy-text.js',
  'js/modules/session/session-data-manager.js',
  'js/modules/session/session-ui-renderer.js',
  'js/modules/session/session-details-modal.js',
  'js/modules/session/session-manager.js',
];
const SCRIPTS = [
  ...S.VENDOR, F.UTILS, F.DOM_UTILS, F.STATUS_UTILS, F.TIME_UTILS, ...S.SUMMARY, S.UI, ...SESSION_SCRIPTS,
];
const HOUR = 3600;
const NOW = Math.floor(Date.UTC(2026, 0, 2, 3, 4, 5) / 1000); // the harness clock's start

// Values made in the page belong to its realm: compare their copies.
function same(actual, expected, message) {
  assert.deepEqual(plain(actual), expected, message);
}

function fakeSettings(values = {}) {
  return { get: (key) => values[key] };
}

function historyRoutes(sessions = []) {
  return {
    'GET /api/all-sessions': { body: { sessions } },
    'POST /api/save-session-history': { body: { status: 'success' } },
    'POST /api/add-user-message': { body: { status: 'success' } },
  };
}

async function withStore(fn, { sessions = [], settings = {}, routes = {}, globals = {}, now } = {}) {
  const page = await S.markupPage(SCRIPTS, { routes: { ...historyRoutes(sessions), ...routes }, globals, now });
  try {
    const calls = { session: [], history: [], stats: [], data: 0 };
    const store = new page.Q.Session.DataManager({
      settingsManager: settings === null ? null : fakeSettings(settings),
      onSessionChange: (record) => calls.session.push(plain(record)),
      onHistoryChange: (list) => calls.history.push(plain(list)),
      onStatsChange: (stats) => calls.stats.push(plain(stats)),
      onDataChanged: () => { calls.data += 1; },
    });
    await page.flush();
    await fn({ page, store, calls, now: Math.floor(page.window.Date.now() / 1000) });
  } finally {
    page.close();
  }
}

function savedHistories(page) {
  return page.fetch.callsTo('POST /api/save-session-history').map((call) => call.json());
}

function completed(id, extra = {}) {
  return { session_id: id, status: 'completed', created_at: NOW - 60, ...extra };
}

test.describe('Session data store', () => {
  test('an eleventh session goes to the front and the oldest of ten is dropped', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => completed('s' + i, { saved_at: null }));
    await withStore(async ({ page, store }) => {
      assert.equal(store.addSessionToHistory(completed('new')), true);
      const ids = store.getSessionHistory().map((record) => record.session_id);
      assert.equal(ids.length, 10);
      assert.equal(ids[0], 'new');
      assert.ok(!ids.includes('s9'));
      await page.flush();
      // Only the new record goes to the server, which merges it into what it keeps.
      assert.deepEqual(savedHistories(page).at(-1).sessions.map((record) => record.session_id), ['new']);
      assert.equal(store.addSessionToHistory({ session_id: 'w', status: 'waiting' }), false);
    }, { sessions: ten });
  });

  test('retention: 73 hours after saving is dropped (and the rest posted back), 71 hours is kept', async () => {
    const now = Math.floor(Date.UTC(2026, 0, 2, 3, 4, 5) / 1000);
    const sessions = [
      completed('young', { saved_at: now - 71 * HOUR, created_at: now - 200 * HOUR }),
      completed('old', { saved_at: now - 73 * HOUR }),
      completed('by-completion', { completed_at: now - 73 * HOUR }),
      completed('by-creation', { created_at: now - 10 * HOUR }),
    ];
    await withStore(async ({ page, store, calls }) => {
      same(store.getSessionHistory().map((r) => r.session_id), ['young', 'by-creation']);
      same(savedHistories(page).map((doc) => doc.sessions.map((r) => r.session_id)), [['young', 'by-creation']]);
      assert.equal(calls.data, 1);
      assert.equal(store.isSessionExpired(completed('x', { saved_at: now - 73 * HOUR })), true);
      assert.equal(store.isSessionExpired(completed('x', { saved_at: now - 71 * HOUR })), false);
    }, { sessions });
  });

  test('each privacy level records what it promises, and nothing when recording is off', async () => {
    const images = [{ name: 'a.png', size: 10, type: 'image/png', data: 'AAAA' }, { data: 'BBBB' }];
    const cases = [
      ['full', { userMessagePrivacyLevel: 'full' }, {
        content: '  ', submission_method: 'manual', type: 'feedback',
        images: [{ name: 'a.png', size: 10, type: 'image/png' }, { name: 'unknown', size: 0, type: 'unknown' }],
      }],
      ['basic', { userMessagePrivacyLevel: 'basic' }, {
        submission_method: 'manual', type: 'feedback', content_length: 2, image_count: 2, has_content: false,
      }],
      ['an unknown level keeps only the frame', { userMessagePrivacyLevel: 'odd' }, { submission_method: 'manual', type: 'feedback' }],
      ['disabled', { userMessagePrivacyLevel: 'disabled' }, null],
      ['recording off', { userMessageRecordingEnabled: false }, null],
    ];
    for (const [name, settings, expected] of cases) {
      await withStore(async ({ page, store, now }) => {
        store.updateCurrentSession({ session_id: 's1', created_at: now - 60 });
        const recorded = store.addUserMessage('  ', images, undefined);
        await page.flush();
        const posted = page.fetch.callsTo('POST /api/add-user-message').map((call) => call.json());
        if (!expected) {
          assert.equal(recorded, false, name);
          assert.equal(posted.length, 0, name);
          assert.equal(savedHistories(page).length, 0, name);
          return;
        }
        assert.equal(recorded, true, name);
        const { timestamp, ...rest } = posted[0];
        assert.equal(timestamp, now, name);
        same(rest, expected, name);
        assert.ok(!JSON.stringify(posted).includes('AAAA'), 'image data is never kept');
        const snapshot = savedHistories(page)[0].sessions[0];
        assert.equal(snapshot.session_id, 's1', name);
        assert.equal(snapshot.user_messages.length, 1, name);
      }, { settings });
    }
  });

  test('a reply is accepted as one record or as three arguments, and refused without a session', async () => {
    await withStore(async ({ store }) => {
      assert.equal(store.addUserMessage({ content: 'x' }), false);
      store.updateCurrentSession({ session_id: 's1' });
      assert.equal(store.addUserMessage({ content: 'one', images: [], submission_method: 'auto' }), true);
      assert.equal(store.addUserMessage('two', [], 'manual'), true);
      const messages = plain(store.getCurrentSession().user_messages);
      same(messages.map((m) => [m.content, m.submission_method]), [['one', 'auto'], ['two', 'manual']]);
    });
  });

  test('completing the current session files it once with the replies and the last reply as its end', async () => {
    await withStore(async ({ page, store, now }) => {
      store.updateCurrentSession({ session_id: 's1', created_at: now - 600, summary: 'sum' });
      store.addUserMessage('first', [], 'manual');
      await page.advance(5000);
      store.addUserMessage('second', [], 'manual');
      const lastReply = now + 5;
      await page.advance(10000);
      store.updateStatusInfo({ session_id: 's1', status: 'feedback_submitted', created_at: now - 600 });
      let history = store.getSessionHistory();
      assert.equal(history.length, 1);
      assert.equal(history[0].completed_at, lastReply);
      assert.equal(history[0].duration, 605);
      assert.equal(store.getCurrentSession().status, 'feedback_submitted');
      assert.equal(store.getCurrentSession().created_at, now - 600);

      // A second completion (another page's record without the replies) merges, never duplicates.
      const again = completed('s1', { user_messages: [{ timestamp: lastReply, content: 'second' }, { timestamp: 1, content: 'early' }] });
      store.addSessionToHistory(again);
      history = store.getSessionHistory();
      assert.equal(history.length, 1);
      same(history[0].user_messages.map((m) => m.content), ['early', 'first', 'second']);
    });
  });

  test('a new session replacing one still waiting does not file the waiting one', async () => {
    await withStore(async ({ store, calls }) => {
      store.updateCurrentSession({ session_id: 'a', status: 'waiting' });
      store.updateCurrentSession({ session_id: 'b' });
      assert.equal(store.getSessionHistory().length, 0);
      assert.equal(store.getCurrentSession().status, 'waiting');
      same(calls.session.map((r) => r.session_id), ['a', 'b']);
      store.updateCurrentSession({ session_id: 'b', status: 'completed' });
      store.updateCurrentSession({ session_id: 'c' });
      same(store.getSessionHistory().map((r) => r.session_id), ['b']);
    });
  });

  test('statistics count today\'s sessions and average only plausible durations', async () => {
    await withStore(async ({ page, store }) => {
      const todayStart = page.Q.Utils.Time.getTodayStartTimestamp();
      store.sessionHistory = [
        completed('yesterday', { created_at: todayStart - 60, duration: 120 }),
        completed('today-a', { created_at: todayStart + 10, duration: 100 }),
        completed('today-b', { created_at: todayStart + 20, duration: 201 }),
        completed('today-long', { created_at: todayStart + 30, duration: 90000 }),
      ];
      store.updateStats();
      same(store.getStats(), { todayCount: 3, averageDuration: 151 });
    });
  });

  test('an unreachable history falls back once, then starts empty and still reports', async () => {
    const cases = [
      ['500 then a stored history', { 'GET /api/all-sessions': { status: 500, body: {} },
        'GET /api/load-session-history': { body: { sessions: [completed('kept')] } } }, ['kept']],
      ['both failing', { 'GET /api/all-sessions': { status: 500, body: {} },
        'GET /api/load-session-history': { networkError: true } }, []],
      ['records of the wrong shape are skipped', { 'GET /api/all-sessions': { body: { sessions: [1, 'x', null, completed('ok')] } } }, ['ok']],
      ['a body that is not a list', { 'GET /api/all-sessions': { body: { sessions: 'nope' } },
        'GET /api/load-session-history': { body: 'not json' } }, []],
    ];
    for (const [name, routes, ids] of cases) {
      await withStore(async ({ page, store, calls }) => {
        assert.equal(page.fetch.callsTo('GET /api/load-session-history').length, name.startsWith('records') ? 0 : 1, name);
        same(store.getSessionHistory().map((r) => r.session_id), ids, name);
        assert.equal(calls.history.length, 1, name);
        assert.equal(calls.data, 1, name);
      }, { routes });
    }
  });

  test('clearing the history posts an empty document without the language', async () => {
    await withStore(async ({ page, store, calls }) => {
      store.clearHistory();
      await page.flush();
      const call = page.fetch.callsTo('POST /api/save-session-history').at(-1);
      assert.equal(call.query.has('lang'), false);
      same(call.json().sessions, []);
      same(calls.history.at(-1), []);
    }, { sessions: [completed('a')] });
  });
});

test.describe('Session export', () => {
  async function exportFile(page, run) {
    const files = [];
    page.window.URL.createObjectURL = (blob) => {
      files.push(blob);
      return 'blob:test';
    };
    page.window.URL.revokeObjectURL = () => {};
    page.window.HTMLAnchorElement.prototype.click = function () {
      files.push(this.download);
    };
    const name = run();
    if (files.length === 0) return { name, json: null };
    const text = await files[0].text();
    return { name, download: files[1], text, json: JSON.parse(text) };
  }

  test('the files keep their key order, leave out missing keys, and drop replies when recording is off', async () => {
    const record = {
      saved_at: NOW - 30, user_messages: [{ timestamp: 5, content: 'hi' }], summary: 'S', status: 'completed',
      project_directory: '/p', created_at: NOW - 100, session_id: 'abcdefgh-1234', extra: 'kept out', duration: 20,
    };
    await withStore(async ({ page, store }) => {
      const whole = await exportFile(page, () => store.exportSessionHistory());
      same(Object.keys(whole.json), ['exportedAt', 'sessionCount', 'sessions']);
      assert.match(whole.json.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      same(Object.keys(whole.json.sessions[0]), [
        'session_id', 'created_at', 'duration', 'status', 'project_directory', 'ai_summary', 'saved_at',
        'user_messages', 'user_message_count',
      ]);
      assert.equal(whole.json.sessions[1].ai_summary, 'old name');
      assert.equal(whole.download, whole.name);
      assert.match(whole.text, /\n {2}"sessionCount": 2,/);

      const single = await exportFile(page, () => store.exportSingleSession('abcdefgh-1234'));
      same(Object.keys(single.json), ['exportedAt', 'session']);
      assert.match(single.name, /^session-abcdefgh-\d{4}-\d\d-\d\d\.json$/);
      assert.equal((await exportFile(page, () => store.exportSingleSession('nope'))).name, null);
    }, { sessions: [record, { session_id: 'z', status: 'completed', created_at: NOW - 50, ai_summary: 'old name' }] });

    await withStore(async ({ page, store }) => {
      const whole = await exportFile(page, () => store.exportSessionHistory());
      assert.ok(!('user_messages' in whole.json.sessions[0]));
      assert.ok(!('user_message_count' in whole.json.sessions[0]));
    }, { sessions: [record], settings: { userMessageRecordingEnabled: false } });
  });

  test('an empty history still exports a valid file', async () => {
    await withStore(async ({ page, store }) => {
      const whole = await exportFile(page, () => store.exportSessionHistory());
      same(whole.json.sessions, []);
      assert.equal(whole.json.sessionCount, 0);
    });
  });

  test('the date in the file name is the UTC date, also in a time zone east of UTC', async () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Shanghai';
    try {
      // 02:00 on 1 January in UTC+8 is still 31 December in UTC.
      const now = Date.UTC(2025, 11, 31, 18, 0, 0);
      await withStore(async ({ page, store }) => {
        assert.equal(new page.window.Date().getDate(), 1, 'the page runs in the eastern zone');
        const whole = await exportFile(page, () => store.exportSessionHistory());
        assert.equal(whole.name, 'session-history-2025-12-31.json');
        const single = await exportFile(page, () => store.exportSingleSession('0123456789'));
        assert.equal(single.name, 'session-01234567-2025-12-31.json');
      }, { now, sessions: [completed('0123456789', { saved_at: now / 1000 })] });
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});

test.describe('Session panel, cards and details dialog', () => {
  const HOSTILE = '<img src=x onerror=alert(1)> "quoted" & more';

  async function withPanel(fn, { sessions = [], globals = {} } = {}) {
    const page = await S.markupPage(SCRIPTS, { routes: historyRoutes(sessions), globals: { confirm: () => true, ...globals } });
    try {
      const manager = new page.Q.SessionManager({ settingsManager: fakeSettings({}) });
      page.window.Quillmere.app = { sessionManager: manager };
      await page.advance(400);
      await fn({ page, manager, doc: page.document });
      manager.cleanup();
    } finally {
      page.close();
    }
  }

  test('history cards show each record as text, with durations, and the statistics', async () => {
    const now = Math.floor(Date.UTC(2026, 0, 2, 3, 4, 5) / 1000);
    const sessions = [
      completed('aaaaaaaa-1', { created_at: now - 100, duration: 90, summary: HOSTILE }),
      { session_id: HOSTILE, status: 'feedback_submitted', created_at: now - 300, completed_at: now - 200 },
    ];
    await withPanel(async ({ doc }) => {
      const cards = doc.querySelectorAll('#sessionHistoryList .session-card.history');
      assert.equal(cards.length, 2);
      assert.equal(cards[0].getAttribute('data-session-id'), 'aaaaaaaa-1');
      assert.match(cards[0].querySelector('.session-duration').textContent, /1分鐘30秒|1.*30/);
      assert.match(cards[1].querySelector('.session-duration').textContent, /1.*40/);
      assert.equal(doc.querySelectorAll('#sessionHistoryList img').length, 0);
      assert.match(cards[1].querySelector('.session-id').textContent, /<img src\.\.\./);
      assert.ok(cards[1].querySelector('.status-badge.feedback_submitted'));
      assert.equal(doc.querySelector('.stat-today-count').textContent, '2');
    }, { sessions });
  });

  test('the current card writes its time of day once the page is idle, and only the newest record\'s', async () => {
    await withPanel(async ({ page, manager, doc }) => {
      const renderer = manager.uiRenderer;
      const card = doc.getElementById('currentSessionCard');
      const createdAt = NOW - 60;
      renderer.renderCurrentSession({ session_id: 'older-session', status: 'waiting', created_at: NOW - 7200, summary: 'a' });
      renderer.renderCurrentSession({ session_id: 'newer-session', status: 'waiting', created_at: createdAt, summary: 'b' });
      assert.match(card.querySelector('.session-id').textContent, /newer-se/);
      const time = card.querySelector('.session-time');
      assert.equal(time.textContent, '', 'no time is formatted while the card is drawn');
      const writes = [];
      const observer = new page.window.MutationObserver(() => writes.push(time.textContent));
      observer.observe(time, { childList: true, characterData: true, subtree: true });
      await page.advance(0);
      observer.disconnect();
      const local = new page.window.Date(createdAt * 1000).toLocaleTimeString();
      assert.deepEqual(writes, [`建立時間: ${local}`]);

      // The page leaves before it is idle: the renderer is cleaned up and nothing is written.
      renderer.renderCurrentSession({ session_id: 'last-session', status: 'waiting', created_at: NOW, summary: 'c' });
      renderer.cleanup();
      await page.advance(0);
      assert.deepEqual(page.errors, []);
      assert.equal(time.textContent, `建立時間: ${local}`, 'the leaving page wrote no time');
    });
  });

  test('a history of the same length but other records is drawn anew; an empty one shows the note', async () => {
    await withPanel(async ({ page, manager, doc }) => {
      const renderer = manager.uiRenderer;
      renderer.renderSessionHistory([completed('x1')]);
      await page.advance(150);
      assert.equal(doc.querySelector('#sessionHistoryList .session-card').getAttribute('data-session-id'), 'x1');
      renderer.renderSessionHistory([]);
      await page.advance(150);
      assert.ok(doc.querySelector('#sessionHistoryList .no-sessions'));
    }, { sessions: [completed('x0')] });
  });

  test('the details dialog shows replies as text, cuts long ones, copies them whole, closes on Escape', async () => {
    const long = 'x'.repeat(150);
    const record = completed('dddddddd-1', {
      summary: '# Title\n\n<script>alert(1)</script><img src=x onerror=alert(1)>\n\n[link](https://example.com)',
      user_messages: [
        { timestamp: 1767323045, content: HOSTILE, submission_method: 'manual' },
        { timestamp: 1767323046, content: long, submission_method: 'auto', images: [{ name: 'a' }] },
        { timestamp: 1767323047, content_length: 5, image_count: 1 },
        { timestamp: 1767323048, privacy_note: 'Content recording disabled by user privacy settings' },
      ],
    });
    const copied = [];
    const globals = { isSecureContext: true };
    await withPanel(async ({ page, manager, doc }) => {
      Object.defineProperty(page.window.navigator, 'clipboard', {
        configurable: true, value: { writeText: async (text) => { copied.push(text); } },
      });
      page.Q.SessionManager.viewSessionDetails('dddddddd-1');
      page.Q.SessionManager.viewSessionDetails('dddddddd-1');
      assert.equal(doc.querySelectorAll('.session-details-modal').length, 1);
      const modal = doc.getElementById('sessionDetailsModal');
      assert.equal(modal.querySelectorAll('script, img').length, 0);
      assert.equal(modal.querySelector('.summary-content h1').textContent, 'Title');
      assert.equal(modal.querySelector('.summary-content a').getAttribute('href'), 'https://example.com');
      const items = modal.querySelectorAll('.user-message-item');
      assert.equal(items.length, 4);
      assert.match(items[0].querySelector('.message-content').textContent, /<img src=x onerror=alert\(1\)> "quoted" & more/);
      assert.equal(items[1].querySelector('.message-content').textContent, '內容: ' + 'x'.repeat(100) + '...');
      assert.ok(items[1].querySelector('.message-images'));
      assert.match(items[2].querySelector('.message-stats').textContent, /5 字元/);
      assert.ok(items[3].querySelector('.message-privacy em'));

      items[0].querySelector('.btn-copy-message').click();
      items[1].querySelector('.btn-copy-message').click();
      modal.querySelector('.btn-copy-summary').click();
      await page.flush();
      same(copied, [HOSTILE, long, record.summary]);
      assert.ok(modal.querySelector('.copy-toast.copy-toast-success'));

      doc.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape' }));
      assert.equal(doc.querySelectorAll('.session-details-modal').length, 0);
      assert.equal(manager.detailsModal.keydownHandler, null);
    }, { sessions: [record], globals });
  });

  test('a long summary opens with its beginning and fills in slice by slice while the dialog is open', async () => {
    const sections = Array.from({ length: 400 }, (_, i) => `## Part ${i}\n\n${'text '.repeat(100)}`).join('\n\n');
    await withPanel(async ({ page, doc }) => {
      page.Q.SessionManager.viewSessionDetails('long');
      const headings = () => doc.querySelectorAll('#sessionDetailsModal .summary-content h2').length;
      const first = headings();
      assert.ok(first > 0 && first < 400, `the first slice only (${first})`);
      await page.advance(1000);
      assert.equal(headings(), 400);
    }, { sessions: [completed('long', { summary: sections })] });
  });

  test('many replies: the first show with the dialog, the rest follow while it is open, each copyable', async () => {
    const replies = Array.from({ length: 60 }, (_, i) => ({ timestamp: 1767323045 + i, content: `reply ${i}`, submission_method: 'manual' }));
    const copied = [];
    await withPanel(async ({ page, manager, doc }) => {
      Object.defineProperty(page.window.navigator, 'clipboard', {
        configurable: true, value: { writeText: async (text) => { copied.push(text); } },
      });
      page.Q.SessionManager.viewSessionDetails('many');
      const items = () => [...doc.querySelectorAll('#sessionDetailsModal .user-message-item')];
      assert.ok(items().length > 0 && items().length < 60, `${items().length} at once`);
      await page.advance(1000);
      await manager.detailsModal.drawn;
      assert.deepEqual(items().map((item) => item.getAttribute('data-message-index')), replies.map((_, i) => String(i)));
      items()[59].querySelector('.btn-copy-message').click();
      await page.flush();
      same(copied, ['reply 59']);

      manager.detailsModal.closeModal();
      page.Q.SessionManager.viewSessionDetails('many');
      manager.detailsModal.closeModal();
      await page.advance(1000);
      await manager.detailsModal.drawn; // a closed dialog stops drawing
      assert.equal(doc.querySelectorAll('.session-details-modal').length, 0);
    }, { sessions: [completed('many', { user_messages: replies })], globals: { isSecureContext: true } });
  });

  test('clearing asks first; cancelling leaves page and server untouched', async () => {
    for (const answer of [false, true]) {
      await withPanel(async ({ page, doc }) => {
        doc.getElementById('sessionTabClearAllBtn').click();
        await page.advance(400);
        const posts = page.fetch.callsTo('POST /api/save-session-history');
        const cards = doc.querySelectorAll('#sessionHistoryList .session-card').length;
        if (answer) {
          assert.equal(posts.length, 1);
          assert.equal(cards, 0);
          assert.ok(doc.querySelector('.no-sessions'));
        } else {
          assert.equal(posts.length, 0);
          assert.equal(cards, 1);
        }
      }, { sessions: [completed('a')], globals: { confirm: () => answer } });
    }
  });

  test('copying the user\'s replies writes Markdown with the zh-CN time for seconds and milliseconds alike', async () => {
    await withPanel(async ({ page, manager }) => {
      const text = page.Q.Session.CopyText.userMessagesMarkdown([
        { timestamp: 1767323045, content: 'a', submission_method: 'auto' },
        { timestamp: 1767323045000, content_length: 3, image_count: 0, has_content: true },
      ]);
      const times = text.split('\n').filter((line) => line.startsWith('**时间**'));
      assert.equal(times.length, 2);
      assert.equal(times[0], times[1]);
      assert.match(text, /^# Quillmere - 用户发送内容\n\n## 消息 1\n/);
      assert.match(text, /\*\*提交方式\*\*: 自动提交/);
      assert.match(text, /\*\*有内容\*\*: 是/);
      manager.copyCurrentUserContent();
      assert.match(page.toasts().at(-1).textContent, /當前會話沒有數據/);
    });
  });
});

test.describe('The feedback page files each reply under the session it answered', () => {
  test('three rounds on one open page leave three records, each with its own reply', async () => {
    const session = (n) => ({ session_id: `round-${n}`, summary: `summary ${n}`, project_directory: '/p', status: 'waiting', created_at: NOW - 10 + n });
    let current = session(1);
    // Like the server, the history merges what is posted by session id.
    const stored = new Map();
    const page = await S.servedPage({
      globals: { confirm: () => true },
      routes: {
        'GET /api/current-session': () => ({ body: current }),
        'GET /api/all-sessions': () => ({ body: { sessions: Array.from(stored.values()).reverse() } }),
        'POST /api/save-session-history': (call) => {
          call.json().sessions.forEach((record) => stored.set(record.session_id, record));
          return { body: { status: 'success' } };
        },
      },
    });
    try {
      await page.advance(50);
      await S.settle(page);
      const app = page.window.feedbackApp;
      page.socket().open();
      page.socket().receive({ type: 'connection_established' });
      await page.advance(300);
      for (const n of [1, 2, 3]) {
        if (n > 1) {
          current = session(n);
          page.socket().receive({ type: 'session_updated', action: 'new_session_created', session_info: current });
          await page.advance(700);
          await S.settle(page);
        }
        page.document.getElementById('combinedFeedbackText').value = `reply ${n}`;
        app.submitFeedback();
        await page.advance(10);
        page.socket().receive({ type: 'feedback_received', session_id: current.session_id });
        await page.advance(400);
        await S.settle(page);
      }
      const history = app.sessionManager.getSessionHistory();
      same(history.map((record) => record.session_id), ['round-3', 'round-2', 'round-1']);
      same(history.map((record) => record.user_messages.map((m) => m.content)), [['reply 3'], ['reply 2'], ['reply 1']]);
      for (const record of history) assert.ok(record.duration >= 0 && record.completed_at, record.session_id);
      await page.advance(400);
      assert.equal(page.document.querySelectorAll('#sessionHistoryList .session-card.history').length, 3);
      assert.equal(page.document.querySelector('.stat-today-count').textContent, '3');
    } finally {
      page.close();
    }
  });
});
