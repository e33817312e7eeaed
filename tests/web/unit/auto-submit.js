'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('../harness');
const S = require('./feedback-page-setup');

const PROMPT_ID = 'prompt_1_1767323045000';

function library({ marked = true, extra = [] } = {}) {
  return {
    prompts: [
      { id: PROMPT_ID, name: 'Go on', content: 'Looks good, go on.', createdAt: '2026-01-02T03:04:05.000Z', lastUsedAt: null, isAutoSubmit: marked },
      ...extra,
    ],
    lastUsedPromptId: null,
    promptCounter: 1,
  };
}

function autoSettings(overrides = {}) {
  return { autoSubmitEnabled: true, autoSubmitTimeout: 30, autoSubmitPromptId: PROMPT_ID, promptSettings: library(), ...overrides };
}

/**
 * The served feedback page with every script, its channel confirmed, and a
 * fake server store: saves replace the stored record, loads answer it.
 * `server.stored` may be changed by a test to play another window's save.
 */
async function startPage(settings) {
  const server = S.settingsStore(settings);
  const page = await S.servedPage({ globals: { confirm: () => true }, routes: server.routes });
  await page.advance(50);
  await S.settle(page);
  const app = page.window.feedbackApp;
  const recorded = [];
  app.sessionManager = {
    dataManager: { addUserMessage: (message) => recorded.push(message) },
    cleanup() {},
  };
  page.socket().open();
  page.socket().receive({ type: 'connection_established' });
  await page.advance(200);
  await S.settle(page);
  return { page, app, server, recorded };
}

function el(page, id) {
  return page.document.getElementById(id);
}

function sent(page, type) {
  return page.sockets.flatMap((s) => s.sentOfType(type));
}

function draftPosts(page) {
  return page.fetch.callsTo('POST /api/draft').map((c) => c.json());
}

function toastTexts(page) {
  return page.toasts().map((t) => t.textContent);
}

/** Lets the start-up check (500 ms + the 200 ms debounce) run. */
async function startCountdown(page) {
  await page.advance(700);
  await S.settle(page);
}

test.describe('auto-submit countdown', () => {
  test('starts at the full time with warning, turns danger at ten seconds, and shows hours from one hour', async () => {
    const { page } = await startPage(autoSettings());
    try {
      await startCountdown(page);
      const timer = el(page, 'countdownTimer');
      assert.equal(el(page, 'countdownDisplay').style.display, 'flex');
      assert.equal(timer.textContent, '00:30');
      assert.equal(timer.className, 'countdown-timer warning');
      assert.equal(el(page, 'autoSubmitStatus').className, 'auto-submit-status-btn enabled');
      assert.equal(el(page, 'autoSubmitStatus').querySelector('.button-text').textContent, '已啟用 (30秒)');
      await page.advance(19000);
      assert.deepEqual([timer.textContent, timer.className], ['00:11', 'countdown-timer warning']);
      await page.advance(1000);
      assert.deepEqual([timer.textContent, timer.className], ['00:10', 'countdown-timer danger']);
    } finally {
      page.close();
    }
    const long = await startPage(autoSettings({ autoSubmitTimeout: 3600 }));
    try {
      await startCountdown(long.page);
      assert.equal(el(long.page, 'countdownTimer').textContent, '01:00:00');
      assert.equal(el(long.page, 'countdownTimer').className, 'countdown-timer');
    } finally {
      long.page.close();
    }
  });

  test('at zero the prompt goes out alone; what the person typed and attached is the draft the next question finds', async () => {
    const { page, app, server, recorded } = await startPage(autoSettings({ autoSubmitTimeout: 3 }));
    try {
      await startCountdown(page);
      const box = el(page, 'combinedFeedbackText');
      box.value = 'half-written thought';
      box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
      app.imageHandler.fileUploadManager.processFiles([S.imageFile(page.window, 'sketch.png')]);
      await page.advance(3000);
      await S.settle(page);

      const [reply] = sent(page, 'submit_feedback');
      assert.deepEqual([reply.feedback, reply.images.length], ['Looks good, go on.', 0]);
      assert.deepEqual(recorded.map((m) => m.submission_method), ['auto']);
      assert.ok(toastTexts(page).includes('正在執行自動提交...'));
      assert.equal(app.autoSubmitManager.isEnabled, false);
      assert.equal(el(page, 'countdownDisplay').style.display, 'none');
      assert.equal(server.stored.promptSettings.lastUsedPromptId, PROMPT_ID, 'the use is recorded');
      assert.equal(server.stored.autoSubmitEnabled, true, 'auto-submit stays on for the next session');

      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      await S.settle(page);
      const saved = draftPosts(page).at(-1);
      assert.deepEqual([saved.text, saved.images.map((i) => i.name)], ['half-written thought', ['sketch.png']],
        'the acknowledgement of the automatic reply leaves the saved draft alone');

      page.socket().receive({
        type: 'session_updated', action: 'new_session_created',
        session_info: { session_id: 'sess-2', project_directory: S.SESSION.project_directory },
      });
      await page.advance(600);
      await S.settle(page);
      assert.equal(box.value, 'half-written thought');
      assert.equal(box.disabled, false);
      assert.deepEqual(plain(app.imageHandler.getImages().map((i) => i.name)), ['sketch.png']);
      assert.equal(el(page, 'replyDraftNotice').querySelector('.reply-draft-notice-text').textContent, '已保留上一個問題的草稿');
    } finally {
      page.close();
    }
  });

  test('a pause holds the time however long it lasts; resume goes on from there', async () => {
    const { page } = await startPage(autoSettings({ autoSubmitTimeout: 30 }));
    try {
      await startCountdown(page);
      await page.advance(18000);
      assert.equal(el(page, 'countdownTimer').textContent, '00:12');
      el(page, 'countdownPauseBtn').click();
      const button = el(page, 'countdownPauseBtn');
      assert.ok(el(page, 'countdownDisplay').classList.contains('paused'));
      assert.equal(button.title, '恢復倒數');
      assert.equal(button.getAttribute('data-i18n-title'), 'autoSubmit.resumeCountdown');
      assert.equal(button.querySelector('.pause-icon').style.display, 'none');
      assert.equal(button.querySelector('.resume-icon').style.display, 'inline');
      await page.advance(60000);
      assert.equal(el(page, 'countdownTimer').textContent, '00:12');
      assert.deepEqual(sent(page, 'submit_feedback'), []);
      button.click();
      assert.equal(button.title, '暫停倒數');
      assert.ok(!el(page, 'countdownDisplay').classList.contains('paused'));
      await page.advance(11000);
      assert.equal(el(page, 'countdownTimer').textContent, '00:01');
      await page.advance(1000);
      await S.settle(page);
      assert.equal(sent(page, 'submit_feedback').length, 1);
    } finally {
      page.close();
    }
  });

  test('timers that a hidden page fires late still end the countdown on time', async () => {
    const { page } = await startPage(autoSettings({ autoSubmitTimeout: 30 }));
    try {
      await startCountdown(page);
      // the web view held the 1 s timer back for 40 s, then fired it once
      page.clock.setSystemTime(page.window.Date.now() + 40000);
      await page.advance(1000);
      await S.settle(page);
      assert.equal(sent(page, 'submit_feedback').length, 1);
      assert.equal(el(page, 'countdownTimer').textContent, '00:00');
    } finally {
      page.close();
    }
  });

  test('a waiting status starts the countdown again from the full time', async () => {
    const { page } = await startPage(autoSettings({ autoSubmitTimeout: 30 }));
    try {
      await startCountdown(page);
      await page.advance(15000);
      assert.equal(el(page, 'countdownTimer').textContent, '00:15');
      page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-1', status: 'waiting' } });
      await page.advance(50 + 100 + 100 + 200);
      await S.settle(page);
      assert.equal(el(page, 'countdownTimer').textContent, '00:30');
    } finally {
      page.close();
    }
  });

  test('switched on in the settings while submitted: status on, countdown waits for the next session', async () => {
    const settings = autoSettings({ autoSubmitEnabled: false });
    const { page, app } = await startPage(settings);
    try {
      await startCountdown(page);
      assert.equal(app.autoSubmitManager.isEnabled, false);
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(100);
      el(page, 'autoSubmitToggle').click();
      assert.equal(el(page, 'autoSubmitStatus').className, 'auto-submit-status-btn enabled');
      assert.equal(app.autoSubmitManager.isEnabled, false);
      page.socket().receive({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 'sess-2' } });
      await page.advance(50 + 500 + 200);
      await S.settle(page);
      assert.equal(app.autoSubmitManager.isEnabled, true);
      assert.equal(el(page, 'countdownTimer').textContent, '00:30');
    } finally {
      page.close();
    }
  });

  test('a stored id whose prompt lost its mark is cleared at the check and nothing starts', async () => {
    const { page, app, server } = await startPage(autoSettings({ promptSettings: library({ marked: false }) }));
    try {
      await startCountdown(page);
      assert.equal(app.autoSubmitManager.isEnabled, false);
      assert.equal(server.stored.autoSubmitPromptId, null);
      assert.equal(server.stored.autoSubmitEnabled, true, 'the switch itself is left alone');
      assert.equal(el(page, 'autoSubmitStatus').className, 'auto-submit-status-btn disabled');
    } finally {
      page.close();
    }
  });
});

test.describe('auto-submit with damaged or hidden-page input', () => {
  for (const timeout of [0, -5, 86401, 2.5, 'abc', null]) {
    test(`a stored time-out of ${JSON.stringify(timeout)} starts nothing`, async () => {
      const { page, app } = await startPage(autoSettings({ autoSubmitTimeout: timeout }));
      try {
        await startCountdown(page);
        assert.equal(app.autoSubmitManager.isEnabled, false);
        assert.equal(page.document.getElementById('autoSubmitStatus').className, 'auto-submit-status-btn disabled');
        assert.equal(el(page, 'combinedFeedbackText').disabled, false);
      } finally {
        page.close();
      }
    });
  }

  test('a page shown again catches up at once, before its timer fires', async () => {
    const { page } = await startPage(autoSettings({ autoSubmitTimeout: 30 }));
    try {
      await startCountdown(page);
      page.clock.setSystemTime(page.window.Date.now() + 12500);
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      assert.equal(el(page, 'countdownTimer').textContent, '00:18');
    } finally {
      page.close();
    }
  });
});

test.describe('auto-submit pause on failure', () => {
  // What another window stored while the countdown ran, and the reason shown.
  const cases = [
    ['prompt deleted elsewhere', (s) => ({ ...s, promptSettings: { ...s.promptSettings, prompts: [] } }), '找不到指定的提示詞'],
    ['marked prompt deleted from the list elsewhere', (s) => ({ ...s, autoSubmitPromptId: null, promptSettings: { ...s.promptSettings, prompts: [] } }), '提示詞 ID 不一致'],
    ['mark taken away elsewhere', (s) => ({ ...s, promptSettings: library({ marked: false }) }), '提示詞不是自動提交狀態'],
    ['another prompt chosen elsewhere', (s) => ({ ...s, autoSubmitPromptId: 'prompt_2_1', promptSettings: library({ marked: false, extra: [{ id: 'prompt_2_1', name: 'Other', content: 'o', createdAt: '2026-01-02T03:04:05.000Z', lastUsedAt: null, isAutoSubmit: true }] }) }), '提示詞 ID 不一致'],
  ];
  for (const [name, change, reason] of cases) {
    test(`${name}: paused with "${reason}", nothing sent, the feature off`, async () => {
      const { page, app, server } = await startPage(autoSettings({ autoSubmitTimeout: 5 }));
      try {
        await startCountdown(page);
        assert.equal(app.autoSubmitManager.isEnabled, true);
        server.stored = change(server.stored);
        await page.advance(5000);
        await S.settle(page);
        assert.deepEqual(sent(page, 'submit_feedback'), []);
        assert.ok(toastTexts(page).includes('自動提交已暫停：' + reason), toastTexts(page).join(' | '));
        assert.equal(server.stored.autoSubmitEnabled, false);
        assert.equal(server.stored.autoSubmitPromptId, null);
        assert.ok(server.stored.promptSettings.prompts.every((p) => !p.isAutoSubmit));
        assert.equal(el(page, 'autoSubmitStatus').className, 'auto-submit-status-btn disabled');
        assert.equal(el(page, 'countdownDisplay').style.display, 'none');
        assert.equal(el(page, 'autoSubmitToggle').classList.contains('active'), false);
        assert.equal(el(page, 'combinedFeedbackText').disabled, false, 'the page keeps working');
      } finally {
        page.close();
      }
    });
  }

  test('switched off in another window: stops quietly without sending', async () => {
    const { page, server } = await startPage(autoSettings({ autoSubmitTimeout: 2 }));
    try {
      await startCountdown(page);
      server.stored = { ...server.stored, autoSubmitEnabled: false };
      await page.advance(2000);
      await S.settle(page);
      assert.deepEqual(sent(page, 'submit_feedback'), []);
      assert.ok(!toastTexts(page).some((t) => t.startsWith('自動提交已暫停')));
      assert.equal(el(page, 'autoSubmitStatus').className, 'auto-submit-status-btn disabled');
    } finally {
      page.close();
    }
  });

  test('when the stored settings cannot be read the page sends with what it holds', async () => {
    const { page } = await startPage(autoSettings({ autoSubmitTimeout: 2 }));
    try {
      await startCountdown(page);
      page.fetch.route('GET /api/load-settings', { networkError: true });
      await page.advance(2000);
      await S.settle(page);
      assert.deepEqual(sent(page, 'submit_feedback').map((m) => m.feedback), ['Looks good, go on.']);
    } finally {
      page.close();
    }
  });
});
