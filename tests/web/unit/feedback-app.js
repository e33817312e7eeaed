'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, readTemplate } = require('../harness');
const S = require('./feedback-page-setup');

const SESSION = { session_id: 'sess-1', summary: '# Done\n\nAll **good**.', project_directory: '/home/me/project', status: 'waiting' };

/**
 * The served feedback page with every script, started the way a browser
 * starts it, its channel opened and confirmed.
 */
async function startPage({ settings = {}, session = SESSION, globals = {}, confirm = true } = {}) {
  const page = await S.servedPage({
    globals: { confirm: () => true, ...globals },
    routes: {
      'GET /api/load-settings': { body: settings },
      'GET /api/current-session': session ? { body: session } : { status: 404, body: { error: 'no session' } },
    },
  });
  await page.advance(50);
  await S.settle(page);
  const app = page.window.feedbackApp;
  assert.ok(app, 'the page published its controller');
  assert.equal(page.Q.app, app);
  if (confirm) {
    page.socket().open();
    page.socket().receive({ type: 'connection_established' });
  }
  await page.advance(200); // the translation manager's late redraw has run
  await S.settle(page);
  return { page, app };
}

function sent(page, type) {
  return page.sockets.flatMap((s) => s.sentOfType(type));
}

function toastTexts(page) {
  return page.toasts().map((t) => t.textContent);
}

test.describe('FeedbackApp start-up', () => {
  test('the controller gets every method of its part scripts whichever script loads first', async () => {
    const scripts = S.pageScripts();
    const parts = scripts.filter((name) => /\/feedback-[\w-]+\.js$/.test(name));
    assert.ok(parts.length > 0, 'the page loads controller parts');
    const app = scripts.find((name) => /(^|\/)app\.js$/.test(name));
    assert.ok(app, 'the page loads app.js');
    const controllerLast = scripts.filter((name) => !parts.includes(name) && name !== app);
    const methodNames = async (order) => {
      const page = await S.markupPage(order, { routes: S.serverRoutes() });
      try {
        return page.eval('Object.keys(Quillmere.FeedbackApp.prototype).sort().join(" ")').split(' ');
      } finally {
        page.close();
      }
    };
    const partsFirst = await methodNames([...controllerLast, ...parts, app]);
    const partsLast = await methodNames([...controllerLast, app, ...parts]);
    assert.deepEqual(partsLast, partsFirst);
    for (const name of ['init', 'routeMessage', 'refreshPageContent', 'submitFeedback', 'runCommand']) {
      assert.ok(partsFirst.includes(name), `${name} is on the controller`);
    }
  });

  test('the page starts with the served session, renders its summary and connects', async () => {
    const { page, app } = await startPage();
    try {
      assert.equal(app.sessionId, 'sess-1');
      assert.equal(app.isInitialized, true);
      assert.match(page.document.getElementById('combinedSummaryContent').innerHTML, /<h1[^>]*>Done<\/h1>/);
      assert.equal(page.document.title, 'Quillmere - project');
      assert.match(page.socket().url, /^ws:\/\/127\.0\.0\.1:8765\/ws\?lang=zh-TW$/);
      assert.deepEqual(sent(page, 'get_status').length, 1);
      assert.equal(page.document.getElementById('connectionIndicator').className, 'connection-indicator connected');
    } finally {
      page.close();
    }
  });

  test('the start-up waits only for what the markup preloads; the served page carries its own translations', async () => {
    const markup = readTemplate('feedback.html', { session_id: 'sess-1', project_directory: '/home/me/project' });
    const preloaded = [...markup.matchAll(/<link rel="preload" href="([^"]+)" as="fetch" crossorigin>/g)]
      .map((m) => new URL(m[1], 'http://127.0.0.1:8765/').href);
    // As the server serves it: the chosen language's table inside the page.
    const table = JSON.stringify(S.translations().en).replace(/<\//g, '<\\/');
    const html = markup.replace('</head>', `<script type="application/json" id="pageTranslations" data-language="en">${table}</script></head>`);
    let answerTables = null;
    const tables = () => new Promise((resolve) => {
      answerTables = () => resolve({ body: S.translations() });
    });
    const page = await S.servedPage({ template: null, html, routes: { 'GET /api/translations': tables } });
    try {
      await page.advance(50);
      await S.settle(page);
      const calls = page.fetch.callsTo('GET /api/load-settings');
      assert.ok(calls.length > 0, 'the stored settings were asked for');
      for (const call of calls) assert.ok(preloaded.includes(call.url), `${call.url} is preloaded`);
      assert.equal(page.fetch.callsTo('GET /api/translations').length, 0, 'no table is fetched before the page is idle');
      assert.ok(!preloaded.some((url) => url.endsWith('/api/translations')), 'nor preloaded, to hold up the script');
      const projectLabel = () => page.document.querySelector('[data-i18n="app.projectDirectory"]').textContent;
      assert.equal(projectLabel(), S.translations().en.app.projectDirectory, 'drawn from the table in the page');

      // The other tables are fetched once the page is idle; a language chosen
      // while they are on their way is applied when they arrive.
      await page.advance(1000);
      assert.equal(page.fetch.callsTo('GET /api/translations').length, 1, 'the other tables are asked for when idle');
      page.window.i18nManager.setLanguage('zh-TW');
      await page.flush();
      assert.equal(projectLabel(), S.translations().en.app.projectDirectory);
      answerTables();
      await S.settle(page);
      assert.equal(page.window.i18nManager.getCurrentLanguage(), 'zh-TW');
      assert.equal(projectLabel(), S.translations()['zh-TW'].app.projectDirectory);
    } finally {
      page.close();
    }
  });

  test('stored settings reach the page before it connects', async () => {
    const { page } = await startPage({
      settings: { layoutMode: 'combined-horizontal', language: 'en', sessionTimeoutEnabled: true, sessionTimeoutSeconds: 600 },
    });
    try {
      assert.equal(page.document.body.getAttribute('class'), 'layout-combined-horizontal');
      assert.ok(page.document.getElementById('tab-combined').classList.contains('combined-horizontal'));
      assert.equal(page.window.i18nManager.getCurrentLanguage(), 'en');
      assert.equal(page.document.querySelector('.tab-button[data-tab="command"]').textContent, '⚡ Command');
      assert.equal(page.document.getElementById('sessionTimeoutTimer').textContent, '10:00');
    } finally {
      page.close();
    }
  });

  test('prompts, sounds and notifications start after the channel is confirmed and the page painted, or a second without it', async () => {
    const optional = (app) => [app.promptManager, app.audioManager, app.notificationManager].map(Boolean);
    for (const channel of ['confirmed', 'silent']) {
      const { page, app } = await startPage({ confirm: false });
      try {
        assert.equal(app.isInitialized, true);
        assert.deepEqual(optional(app), [false, false, false], `${channel}: not before`);
        if (channel === 'confirmed') {
          page.socket().open();
          page.socket().receive({ type: 'connection_established' });
          assert.deepEqual(optional(app), [false, false, false], 'not in the task that confirms the channel');
          await page.advance(20); // a frame
        } else {
          await page.advance(800);
        }
        assert.deepEqual(optional(app), [true, true, true], channel);
      } finally {
        page.close();
      }
    }
  });

  test('the settings tab builds its panels when first opened, showing what changed before', async () => {
    const { page, app } = await startPage({ settings: { language: 'en' } });
    try {
      const doc = page.document;
      const containers = ['promptManagementContainer', 'audioManagementContainer', 'notificationSettingsContainer'];
      for (const id of containers) assert.equal(doc.getElementById(id).children.length, 0, `${id} is empty before`);
      app.promptManager.addPrompt('Ship it', 'ship it');
      const choices = () => [...doc.querySelectorAll('#autoSubmitPromptSelect option')].map((o) => o.textContent).slice(1);
      assert.deepEqual(choices(), ['Ship it'], 'the auto-submit choices follow the library before the tab is built');

      doc.querySelector('.tab-button[data-tab="settings"]').click();
      for (const id of containers) assert.ok(doc.getElementById(id).children.length > 0, `${id} is built`);
      assert.match(doc.getElementById('promptSettingsList').textContent, /Ship it/);
      assert.equal(doc.querySelector('.prompt-management-title').textContent, '📝 Saved prompts');
      app.promptManager.addPrompt('Later', 'later');
      assert.match(doc.getElementById('promptSettingsList').textContent, /Later/);

      doc.querySelector('.tab-button[data-tab="combined"]').click();
      doc.querySelector('.tab-button[data-tab="settings"]').click();
      assert.equal(doc.querySelectorAll('#promptSettingsList, #audioNotificationEnabled, #notificationToggle').length, 3, 'built once');
    } finally {
      page.close();
    }
  });

  test('with no session yet the summary area says so without a failure toast', async () => {
    const { page } = await startPage({ session: null });
    try {
      assert.match(page.document.getElementById('combinedSummaryContent').textContent, /目前沒有會話/);
      assert.deepEqual(toastTexts(page).filter((t) => /更新內容失敗/.test(t)), []);
    } finally {
      page.close();
    }
  });
});

test.describe('FeedbackApp submission', () => {
  test('Ctrl+Enter sends the trimmed reply; the acknowledgement moves the page to submitted', async () => {
    const { page } = await startPage();
    try {
      const doc = page.document;
      doc.getElementById('combinedFeedbackText').value = '  looks good  ';
      const key = new page.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
      doc.dispatchEvent(key);
      assert.equal(key.defaultPrevented, true);
      const [message] = sent(page, 'submit_feedback');
      assert.equal(message.feedback, 'looks good');
      assert.deepEqual(message.images, []);
      assert.deepEqual(message.settings, { image_size_limit: 0, enable_base64_detail: false });
      assert.equal(page.window.feedbackApp.uiManager.getFeedbackState(), 'processing');
      assert.equal(doc.getElementById('combinedFeedbackText').value, '  looks good  ');

      page.socket().receive({ type: 'feedback_received', message: 'ok' });
      await page.advance(60);
      assert.equal(page.window.feedbackApp.uiManager.getFeedbackState(), 'feedback_submitted');
      assert.equal(doc.getElementById('submitBtn').className, 'btn btn-success');
      assert.match(doc.getElementById('combinedSummaryContent').textContent, /✅ 已送出反饋，等待下次 MCP 調用/);
    } finally {
      page.close();
    }
  });

  test('nothing to send: spaces only give the warning and send nothing', async () => {
    const { page, app } = await startPage();
    try {
      page.document.getElementById('combinedFeedbackText').value = '   ';
      app.submitFeedback();
      assert.deepEqual(sent(page, 'submit_feedback'), []);
      assert.match(toastTexts(page).at(-1), /請提供回饋文字或上傳圖片/);
      assert.equal(app.pendingSubmission, null);
    } finally {
      page.close();
    }
  });

  test('images without text go out with an empty reply and are cleared after the send', async () => {
    const { page, app } = await startPage();
    try {
      app.imageHandler.fileUploadManager.processFiles([S.imageFile(page.window, 'only.png')]);
      for (let i = 0; i < 5; i += 1) await page.advance(5);
      await S.settle(page);
      app.submitFeedback();
      const [message] = sent(page, 'submit_feedback');
      assert.equal(message.feedback, '');
      assert.equal(message.images.length, 1);
      assert.equal(message.images[0].name, 'only.png');
      assert.equal(app.imageHandler.getImages().length, 0);
    } finally {
      page.close();
    }
  });

  test('a reply made while the channel is down is held, replaced by a newer one, and sent on open', async () => {
    const { page, app } = await startPage();
    try {
      const box = page.document.getElementById('combinedFeedbackText');
      page.socket().serverClose(1006, 'gone');
      box.value = 'first try';
      app.submitFeedback();
      box.value = 'second try';
      app.submitFeedback();
      assert.deepEqual(sent(page, 'submit_feedback'), []);
      assert.match(toastTexts(page).at(-1), /回饋將在連接就緒後自動提交/);
      await page.advance(2100);
      const next = page.socket();
      next.open();
      const messages = next.sentOfType('submit_feedback');
      assert.equal(messages.length, 1);
      assert.equal(messages[0].feedback, 'second try');
      assert.equal(app.pendingSubmission, null);
    } finally {
      page.close();
    }
  });

  test('while submitted and disconnected the user is told it is already submitted and nothing is held', async () => {
    const { page, app } = await startPage();
    try {
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      page.socket().serverClose(1006, 'gone');
      page.document.getElementById('combinedFeedbackText').value = 'again';
      app.submitFeedback();
      assert.match(toastTexts(page).at(-1), /回饋已提交，請等待下次 MCP 調用/);
      assert.equal(app.pendingSubmission, null);
    } finally {
      page.close();
    }
  });

  test('a send the channel refuses reports the failure and returns to waiting with the images kept', async () => {
    const { page, app } = await startPage();
    try {
      app.imageHandler.fileUploadManager.processFiles([S.imageFile(page.window, 'keep.png')]);
      for (let i = 0; i < 5; i += 1) await page.advance(5);
      await S.settle(page);
      app.webSocketManager.send = () => false;
      page.document.getElementById('combinedFeedbackText').value = 'reply';
      app.submitFeedback();
      assert.match(toastTexts(page).at(-1), /發送失敗，請重試/);
      assert.equal(app.uiManager.getFeedbackState(), 'waiting_for_feedback');
      assert.equal(app.imageHandler.getImages().length, 1);
    } finally {
      page.close();
    }
  });

  test('a server refusal after a send is shown and ends the wait for an acknowledgement', async () => {
    const cases = [
      ['session.noActiveSession', 'No session is waiting', 'waiting_for_feedback'],
      ['error.invalidInput', 'Feedback not accepted', 'waiting_for_feedback'],
      ['session.feedbackSubmitted', 'already answered', 'feedback_submitted'],
    ];
    for (const [code, message, state] of cases) {
      const { page, app } = await startPage();
      try {
        page.document.getElementById('combinedFeedbackText').value = 'reply';
        app.submitFeedback();
        page.socket().receive({ type: 'error', messageCode: code, message });
        await page.advance(60);
        assert.equal(app.uiManager.getFeedbackState(), state, code);
        assert.ok(toastTexts(page).at(-1).includes(message), code);
      } finally {
        page.close();
      }
    }
  });

  test('with a server that takes binary frames the files go as parts, again after a drop, until acknowledged', async () => {
    const { page, app } = await startPage({ confirm: false });
    const frameOf = (blob) => new Promise((resolve) => {
      const reader = new page.window.FileReader();
      reader.onload = () => resolve(Buffer.from(reader.result));
      reader.readAsArrayBuffer(blob);
    });
    try {
      page.socket().open();
      page.socket().receive({ type: 'connection_established', binary_images: true });
      await page.advance(200);
      const second = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47]), Buffer.alloc(300, 7)]);
      app.imageHandler.fileUploadManager.processFiles([
        S.imageFile(page.window, 'one.png'), S.imageFile(page.window, 'two.png', 'image/png', second)]);
      for (let i = 0; i < 5; i += 1) await page.advance(5);
      await S.settle(page);
      page.document.getElementById('combinedFeedbackText').value = 'see attached';
      app.submitFeedback();

      const first = page.socket();
      assert.deepEqual(first.sentOfType('submit_feedback'), []);
      const [announced] = first.sentOfType('submit_feedback_binary');
      assert.equal(announced.feedback, 'see attached');
      assert.deepEqual(announced.images.map((i) => [i.name, i.size, i.type, i.data]),
        [['one.png', 70, 'image/png', undefined], ['two.png', 304, 'image/png', undefined]]);
      assert.equal(first.binary.length, 2);
      const frame = await frameOf(first.binary[1]);
      const headerLength = frame.readUInt32BE(0);
      assert.deepEqual(JSON.parse(frame.subarray(4, 4 + headerLength).toString()),
        { reply_id: announced.reply_id, index: 1 });
      assert.ok(frame.subarray(4 + headerLength).equals(second), 'the file bytes follow the header unchanged');
      assert.equal(app.imageHandler.getImages().length, 0, 'the form is cleared once the reply is out');

      first.serverClose(1006, 'lost');
      assert.equal(app.uiManager.getFeedbackState(), 'processing', 'still on its way');
      await page.advance(2100);
      const next = page.socket();
      next.open();
      next.receive({ type: 'connection_established', binary_images: true });
      await page.advance(60);
      const [again] = next.sentOfType('submit_feedback_binary');
      assert.equal(again.reply_id, announced.reply_id, 'the same reply, so the server can tell it apart');
      assert.equal(next.binary.length, 2);

      next.receive({ type: 'feedback_received' });
      await page.advance(60);
      assert.equal(app.outgoingReply, null);
      assert.equal(app.uiManager.getFeedbackState(), 'feedback_submitted');
    } finally {
      page.close();
    }
  });

  test('the statistics panel folds open and shut from its header', async () => {
    const { page } = await startPage();
    try {
      const panel = page.document.querySelector('.stats-panel-floating');
      const header = panel.querySelector('.stats-panel-header');
      header.click();
      assert.equal(panel.classList.contains('collapsed'), false);
      assert.equal(header.getAttribute('aria-expanded'), 'true');
      header.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      assert.equal(panel.classList.contains('collapsed'), true);
      assert.equal(header.getAttribute('aria-expanded'), 'false');
    } finally {
      page.close();
    }
  });
});

test.describe('FeedbackApp message routing', () => {
  test('an acknowledgement followed closely by a status update is not lost', async () => {
    const { page, app } = await startPage();
    try {
      page.socket().receive({ type: 'feedback_received' });
      page.clock.tick(20);
      page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-1', status: 'feedback_submitted' } });
      await page.advance(60);
      assert.equal(app.uiManager.getFeedbackState(), 'feedback_submitted');
    } finally {
      page.close();
    }
  });

  test('a message that comes while the later scripts load is handled once they have run', async () => {
    // The page loads its later scripts itself; a stand-in sound player records what it plays.
    const later = S.laterScripts();
    const serves = S.servedScripts(later, {
      'js/modules/audio/audio-manager.js': `Quillmere.AudioManager = function () {};
         Quillmere.AudioManager.prototype.initialize = function () {};
         Quillmere.AudioManager.prototype.playNotification = function () { window.played = (window.played || 0) + 1; };`,
    });
    const page = await S.servedPage({
      scripts: S.pageScripts().filter((name) => !later.includes(name)),
      serves,
      globals: { confirm: () => true },
    });
    try {
      await page.advance(50);
      await S.settle(page);
      const app = page.window.feedbackApp;
      assert.equal(app.audioManager, null, 'the sound player is not there before the later scripts');
      app.routeMessage({ type: 'question_queued', session_info: { session_id: 'sess-2', project_directory: '/home/me/other' } });
      await S.settle(page);
      assert.ok(app.audioManager, 'the later scripts ran');
      assert.equal(page.window.played, 1, 'the queued question played its sound');
      assert.match(toastTexts(page).join(' '), /other/);
    } finally {
      page.close();
    }
  });

  test('a feedback-submitted notification counts as an acknowledgement, other codes do not', async () => {
    const cases = [[201, 'feedback_submitted'], ['session.feedbackSubmitted', 'feedback_submitted'],
      ['FEEDBACK_SUBMITTED', 'feedback_submitted'], ['session.created', 'waiting_for_feedback'], [200, 'waiting_for_feedback']];
    for (const [code, state] of cases) {
      const { page, app } = await startPage();
      try {
        page.socket().receive({ type: 'notification', code });
        await page.advance(60);
        assert.equal(app.uiManager.getFeedbackState(), state, String(code));
      } finally {
        page.close();
      }
    }
  });

  test('a new session refreshes the submitted page in place: text and images cleared, waiting again', async () => {
    const { page, app } = await startPage();
    try {
      page.document.getElementById('combinedFeedbackText').value = 'old reply';
      app.submitFeedback();
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      assert.equal(app.uiManager.getFeedbackState(), 'feedback_submitted');
      page.fetch.route('GET /api/current-session', {
        body: { session_id: 'sess-2', summary: 'Second **round**', project_directory: '/srv/other', status: 'waiting' },
      });
      page.socket().receive({
        type: 'session_updated', action: 'new_session_created',
        session_info: { session_id: 'sess-2', project_directory: '/srv/other' },
      });
      await page.advance(600);
      await S.settle(page);
      assert.equal(app.currentSessionId, 'sess-2');
      assert.equal(app.uiManager.getFeedbackState(), 'waiting_for_feedback');
      const box = page.document.getElementById('combinedFeedbackText');
      assert.equal(box.value, '');
      assert.equal(box.disabled, false);
      assert.match(page.document.getElementById('combinedSummaryContent').innerHTML, /Second <strong>round<\/strong>/);
      assert.equal(page.document.title, 'Quillmere - other');
      assert.equal(page.document.getElementById('projectPathDisplay').getAttribute('data-full-path'), '/srv/other');
    } finally {
      page.close();
    }
  });

  test('a session update for another session while submitted keeps submitted and archives the old one', async () => {
    const cases = [
      ['no creation time: 300 s', {}, 300],
      ['creation time in milliseconds', { created_at: Date.UTC(2026, 0, 2, 3, 0, 5) }, 240],
      ['creation time in seconds', { created_at: Date.UTC(2026, 0, 2, 3, 3, 5) / 1000 }, 60],
      ['a creation time in the future still counts one second', { created_at: Date.UTC(2026, 0, 3) / 1000 }, 1],
    ];
    for (const [name, old, duration] of cases) {
      const { page, app } = await startPage();
      try {
        const archived = [];
        const updated = [];
        app.sessionManager = {
          getCurrentSessionData: () => ({ project_directory: '/p', summary: 's', ...old }),
          updateCurrentSession: (info) => updated.push(info.session_id),
          updateStatusInfo() {},
          dataManager: { addSessionToHistory: (r) => archived.push(r), loadFromServer() {} },
          cleanup() {},
        };
        app.currentSessionId = 'sess-1';
        page.socket().receive({ type: 'feedback_received' });
        await page.advance(60);
        page.socket().receive({ type: 'session_updated', session_info: { session_id: 'sess-9', project_directory: '/x/y' } });
        await page.advance(60);
        assert.equal(app.uiManager.getFeedbackState(), 'feedback_submitted', name);
        assert.equal(app.currentSessionId, 'sess-9', name);
        assert.deepEqual(updated, ['sess-9'], name);
        assert.equal(archived.length, 1, name);
        assert.equal(archived[0].session_id, 'sess-1', name);
        assert.equal(archived[0].status, 'completed', name);
        assert.equal(archived[0].duration, duration, name);
      } finally {
        page.close();
      }
    }
  });

  test('status updates write their banner, but a waiting session keeps its summary in view', async () => {
    const cases = [
      [{ status: 'feedback_submitted' }, /✅ 已送出反饋/],
      [{ status: 'completed' }, /✅ 會話已完成/],
      [{ status: 'waiting' }, /✅ 等待用戶回饋/],
      [{ status: 'waiting', summary: 'Please **review**' }, /Please review/],
    ];
    for (const [info, expected] of cases) {
      const { page } = await startPage();
      try {
        page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-1', ...info } });
        await page.advance(60);
        assert.match(page.document.getElementById('combinedSummaryContent').textContent, expected, JSON.stringify(info));
      } finally {
        page.close();
      }
    }
  });

  test('the page says when the assistant stopped waiting for a while, and when its next call picks the question up', async () => {
    const { page } = await startPage();
    try {
      const said = () => toastTexts(page).filter((t) => /助手/.test(t));
      const status = (awaited, session = 'sess-1') =>
        page.socket().receive({ type: 'status_update', status_info: { session_id: session, status: 'waiting', awaited } });
      status(true);
      await page.advance(60);
      // A call that answered "still waiting" and came straight back: nothing to tell.
      status(false);
      await page.advance(1000);
      status(true);
      await page.advance(5000);
      assert.deepEqual(said(), []);
      // No call for a while: said once, then said again when one comes.
      status(false);
      await page.advance(60);
      status(false);
      await page.advance(4000);
      status(true);
      await page.advance(60);
      assert.deepEqual(said(), ['助手已停止等待；問題仍保留，您的回覆會交給它的下一次調用', '助手又在等待您的回覆了']);
    } finally {
      page.close();
    }
  });

  test('the inbox lists the waiting questions, counts them in the title, and a choice asks the server to show it', async () => {
    const { page } = await startPage();
    try {
      const now = Math.floor(Date.now() / 1000);
      const questions = [
        { session_id: 'sess-1', project_directory: '/home/me/project', summary: 'one', asked_by: 'alpha', asked_at: now - 300 },
        { session_id: 'sess-2', project_directory: '/srv/shop', summary: 'two', asked_by: 'beta', asked_at: now - 60 },
        { session_id: 'sess-3', project_directory: '/srv/blog', summary: 'three', asked_by: '', asked_at: now },
      ];
      // The page opened on sess-1 (it came with the page, not as a new-session message).
      page.socket().receive({ type: 'inbox_update', questions: questions.slice(0, 1) });
      await page.advance(60);
      assert.equal(page.document.getElementById('inboxPanel').hidden, true, 'one question, shown: nothing to choose');

      page.socket().receive({ type: 'question_queued', session_info: questions[1] });
      page.socket().receive({ type: 'inbox_update', questions });
      await page.advance(60);
      const items = [...page.document.querySelectorAll('#inboxList [data-session-id]')];
      assert.deepEqual(items.map((i) => i.dataset.sessionId), ['sess-1', 'sess-2', 'sess-3']);
      assert.match(items[1].textContent, /shop.*beta/);
      assert.equal(items[0].querySelector('button').getAttribute('aria-current'), 'true');
      assert.match(page.document.title, /^\(3\) Quillmere - project$/);
      assert.match(toastTexts(page).at(-1), /shop/);
      assert.equal(page.window.feedbackApp.currentSessionId, 'sess-1', 'a new question leaves the workspace alone');

      items[1].querySelector('button').click();
      assert.deepEqual(sent(page, 'show_session').map((m) => m.session_id), ['sess-2']);
      page.socket().receive({ type: 'session_updated', action: 'session_shown', session_info: questions[1] });
      await page.advance(600);
      assert.equal(page.window.feedbackApp.currentSessionId, 'sess-2');
      const marked = page.document.querySelector('#inboxList [aria-current="true"]');
      assert.equal(marked.closest('[data-session-id]').dataset.sessionId, 'sess-2');
    } finally {
      page.close();
    }
  });

  test('the inbox learns which question is shown from the status, when its list came first', async () => {
    const { page } = await startPage();
    try {
      const now = Math.floor(Date.now() / 1000);
      const question = { session_id: 'sess-9', project_directory: '/srv/late', summary: 'late', asked_by: 'gamma', asked_at: now };
      page.socket().receive({ type: 'inbox_update', questions: [question] });
      await page.advance(60);
      assert.equal(page.document.getElementById('inboxPanel').hidden, false, 'not yet known to be the shown one');
      page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-9', status: 'waiting', project_directory: '/srv/late' } });
      await page.advance(60);
      assert.equal(page.document.getElementById('inboxPanel').hidden, true, 'the only question is the one shown');
      assert.equal(page.window.feedbackApp.currentSessionId, 'sess-9');
    } finally {
      page.close();
    }
  });

  test('the inbox follows the changes the server sends, a burst of them in order, and draws what the whole list draws', async () => {
    const { page, app } = await startPage();
    try {
      assert.equal(sent(page, 'follow_inbox').length, 1, 'the page asks for the changes once connected');
      const now = Math.floor(Date.now() / 1000);
      const q1 = { session_id: 'sess-1', project_directory: '/home/me/project', summary: 'one', asked_by: 'alpha', asked_at: now - 300, awaited: true };
      const q2 = { session_id: 'sess-2', project_directory: '/srv/shop', summary: 'two', asked_by: 'beta', asked_at: now - 60, awaited: true };
      const q3 = { session_id: 'sess-3', project_directory: '/srv/blog', summary: 'three', asked_by: '', asked_at: now, awaited: true };
      const change = (c) => page.socket().receive({ type: 'inbox_changed', added: [], removed: [], updated: [], ...c });
      const list = () => page.document.getElementById('inboxList');
      const drawn = () => [...list().querySelectorAll('[data-session-id]')].map((i) => i.dataset.sessionId);

      page.socket().receive({ type: 'inbox_update', questions: [q1] });
      // One burst: two questions join, and the call of the first of them lets go.
      change({ added: [q2] });
      change({ added: [q3] });
      change({ updated: [{ session_id: 'sess-2', project_directory: '/srv/shop', asked_by: 'beta', asked_at: now - 60, awaited: false }] }); // no summary
      await page.advance(60);
      assert.deepEqual(drawn(), ['sess-1', 'sess-2', 'sess-3']);
      assert.equal(page.document.getElementById('inboxPanel').hidden, false);
      assert.match(page.document.title, /^\(3\) Quillmere - project$/);
      assert.deepEqual(plain(app.inbox.questions.map((q) => [q.summary, q.awaited])), [['one', true], ['two', false], ['three', true]], 'an update keeps the summary');
      const byChanges = list().innerHTML;
      page.socket().receive({ type: 'inbox_update', questions: [q1, { ...q2, awaited: false }, q3] });
      await page.advance(60);
      assert.equal(list().innerHTML, byChanges, 'the changes drew what the whole list draws');
      assert.match(list().querySelector('[data-session-id="sess-2"]').textContent, /shop.*beta/);

      // The shown one answered, the next shown; then a whole list (a new connection) starts again.
      change({ removed: ['sess-1'] });
      page.socket().receive({ type: 'session_updated', action: 'session_shown', session_info: q2 });
      await page.advance(600);
      assert.deepEqual(drawn(), ['sess-2', 'sess-3']);
      assert.equal(list().querySelector('[aria-current="true"]').closest('[data-session-id]').dataset.sessionId, 'sess-2');
      change({ removed: ['sess-2'] });
      page.socket().receive({ type: 'inbox_update', questions: [q3] });
      change({ added: [q1] });
      await page.advance(60);
      assert.deepEqual(drawn(), ['sess-3', 'sess-1'], 'a whole list drops the changes before it and takes those after it');
    } finally {
      page.close();
    }
  });

  test('an inbox that comes before the page has its session does not list that session as waiting', async () => {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const page = await S.servedPage({ routes: { 'GET /api/current-session': () => held.then(() => ({ body: SESSION })) } });
    try {
      await page.advance(50);
      await S.settle(page);
      page.socket().open();
      page.socket().receive({ type: 'connection_established' });
      page.socket().receive({ type: 'inbox_update', questions: [{ session_id: 'sess-1', project_directory: '/home/me/project' }] });
      await page.advance(60);
      await S.settle(page);
      release();
      await S.settle(page);
      assert.equal(page.window.feedbackApp.currentSessionId, 'sess-1');
      assert.equal(page.document.getElementById('inboxPanel').hidden, true, 'the one question is the one shown');
    } finally {
      page.close();
    }
  });

  test('a desktop close request closes through the bridge', async () => {
    let closed = 0;
    const { page } = await startPage({ globals: { __QUILLMERE__: { closeWindow: () => { closed += 1; return Promise.resolve(); } } } });
    try {
      page.socket().receive({ type: 'desktop_close_request', message: 'bye' });
      await page.advance(60);
      assert.equal(closed, 1);
      assert.match(toastTexts(page).at(-1), /bye/);
    } finally {
      page.close();
    }
  });

  test('a new session asks the desktop window to come to the front; a failing bridge changes nothing else', async () => {
    for (const present of [() => Promise.resolve(), () => Promise.reject(new Error('no window'))]) {
      let asked = 0;
      const { page } = await startPage({ globals: { __QUILLMERE__: { presentWindow: () => { asked += 1; return present(); } } } });
      try {
        page.socket().receive({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 's9' } });
        await page.advance(600);
        assert.equal(asked, 1);
        assert.equal(page.window.feedbackApp.currentSessionId, 's9');
      } finally {
        page.close();
      }
    }
  });
});

test.describe('FeedbackApp command runner', () => {
  test('a first command brings the welcome text, then streamed output and the exit code', async () => {
    const { page } = await startPage();
    try {
      const doc = page.document;
      doc.getElementById('commandOutput').textContent = ''; // a fresh terminal, before any translated welcome
      doc.getElementById('commandInput').value = ' ls ';
      doc.getElementById('commandInput').dispatchEvent(
        new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      assert.deepEqual(sent(page, 'run_command').map((m) => m.command), ['ls']);
      assert.equal(doc.getElementById('commandInput').value, '');
      page.socket().receive({ type: 'command_output', output: 'a.txt\n' });
      page.socket().receive({ type: 'command_output', output: 'b.txt\n' });
      page.socket().receive({ type: 'command_complete', exit_code: 1 });
      assert.equal(doc.getElementById('commandOutput').textContent, [
        '歡迎使用互動回饋終端',
        '========================================',
        '專案目錄: /home/me/project',
        '輸入命令後按 Enter 或點擊執行按鈕',
        '支援的命令: ls, dir, pwd, cat, type 等',
        '',
        '$ ls',
        '[正在執行...]',
        'a.txt',
        'b.txt',
        '',
        '[命令完成，退出碼: 1]',
        '',
      ].join('\n'));
    } finally {
      page.close();
    }
  });

  test('the terminal view keeps only the tail of endless output, cut at a line start', async () => {
    const { page } = await startPage();
    try {
      const out = page.document.getElementById('commandOutput');
      out.textContent = '';
      const line = 'y'.repeat(99) + '\n';
      for (let i = 0; i < 50; i += 1) {
        page.socket().receive({ type: 'command_output', output: line.repeat(1000) });
      }
      page.socket().receive({ type: 'command_output', output: 'last line\n' });
      assert.ok(out.textContent.length <= 250000, `kept ${out.textContent.length} characters`);
      assert.ok(out.textContent.length > 150000, `kept only ${out.textContent.length} characters`);
      assert.match(out.textContent, /^y{99}\n/);
      assert.match(out.textContent, /y\nlast line\n$/);
    } finally {
      page.close();
    }
  });

  test('runner messages when there is nothing to run or no channel', async () => {
    const { page, app } = await startPage();
    try {
      page.document.getElementById('commandOutput').textContent = '';
      app.runCommand();
      page.socket().serverClose(1000, 'bye');
      page.document.getElementById('commandInput').value = 'pwd';
      app.runCommand();
      assert.equal(page.document.getElementById('commandOutput').textContent,
        '⚠️ 請輸入命令\n❌ WebSocket 未連接，無法執行命令\n');
      assert.deepEqual(sent(page, 'run_command'), []);
    } finally {
      page.close();
    }
  });

  test('automatic commands: new session and after feedback, blanks ignored, switch honoured, tests always run', async () => {
    const { page, app } = await startPage({
      settings: { commandOnNewSession: ' git status ', commandOnFeedbackSubmit: '   ' },
    });
    try {
      const out = page.document.getElementById('commandOutput');
      out.textContent = '';
      page.socket().receive({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 's2' } });
      await page.advance(60);
      assert.equal(out.textContent, '🆕 [自動執行] $ git status\n');
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      assert.deepEqual(sent(page, 'run_command').map((m) => m.command), ['git status']);

      const toggle = page.document.getElementById('autoCommandEnabled');
      toggle.checked = false;
      toggle.dispatchEvent(new page.window.Event('change'));
      assert.ok(page.document.getElementById('autoCommandContent').classList.contains('disabled'));
      assert.equal(app.settingsManager.get('autoCommandEnabled'), false);
      app.executeAutoCommandOnNewSession();
      assert.equal(sent(page, 'run_command').length, 1);
      page.document.getElementById('testNewSessionCommand').click();
      assert.deepEqual(sent(page, 'run_command').map((m) => m.command), ['git status', 'git status']);
      assert.match(out.textContent, /🆕 \[測試\] \$ git status\n$/);
    } finally {
      page.close();
    }
  });
});

test.describe('FeedbackApp session time-out setting', () => {
  test('the settings tab\'s switch starts and stops this page\'s own countdown and tells the other pages', async () => {
    const { page } = await startPage({ settings: { sessionTimeoutEnabled: true, sessionTimeoutSeconds: 300 } });
    try {
      let closed = 0;
      page.window.close = () => { closed += 1; };
      const display = page.document.getElementById('sessionTimeoutDisplay');
      const timer = page.document.getElementById('sessionTimeoutTimer');
      const toggle = page.document.getElementById('sessionTimeoutEnabled');
      const flip = (checked) => {
        toggle.checked = checked;
        toggle.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      };
      await page.advance(2000);
      assert.equal(timer.textContent, '04:58');

      flip(false);
      assert.equal(display.style.display, 'none');
      // the person goes on typing well past the old time-out
      for (let i = 0; i < 8; i += 1) {
        page.document.getElementById('combinedFeedbackText')
          .dispatchEvent(new page.window.KeyboardEvent('keypress', { key: 'a', bubbles: true }));
        await page.advance(60000);
      }
      assert.equal(display.style.display, 'none');
      assert.deepEqual(sent(page, 'user_timeout'), []);
      assert.equal(closed, 0);

      flip(true);
      assert.notEqual(display.style.display, 'none');
      assert.equal(timer.textContent, '05:00');
      await page.advance(1000);
      assert.equal(timer.textContent, '04:59');
      assert.deepEqual(plain(sent(page, 'update_timeout_settings').map((m) => m.settings)),
        [{ enabled: false, seconds: 300 }, { enabled: true, seconds: 300 }]);
    } finally {
      page.close();
    }
  });
});

test.describe('FeedbackApp copy and focus', () => {
  test('copy keeps surrounding spaces, falls back to the copy command, and warns on an empty box', async () => {
    const written = [];
    const { page, app } = await startPage({
      globals: { __copyRefused: true },
    });
    try {
      Object.defineProperty(page.window.navigator, 'clipboard', {
        configurable: true,
        value: { writeText: (t) => { written.push(t); return Promise.reject(new Error('denied')); } },
      });
      let copied = 0;
      page.document.execCommand = () => { copied += 1; return true; };
      const box = page.document.getElementById('combinedFeedbackText');
      box.value = '';
      await app.copyUserFeedback();
      assert.match(toastTexts(page).at(-1), /沒有可複製的內容/);
      box.value = '  keep me  ';
      const ok = await app.copyUserFeedback();
      assert.equal(ok, true);
      assert.deepEqual(written, ['  keep me  ']);
      assert.equal(copied, 1);
      assert.equal(page.document.querySelectorAll('body > textarea').length, 0);
    } finally {
      page.close();
    }
  });

  test('Ctrl+I brings the workspace tab forward and focuses the reply box', async () => {
    const { page, app } = await startPage();
    try {
      page.document.getElementById('combinedFeedbackText').scrollIntoView = () => {};
      app.uiManager.switchTab('command');
      page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'i', metaKey: true, bubbles: true, cancelable: true }));
      assert.equal(app.uiManager.getCurrentTab(), 'combined');
      assert.equal(page.document.activeElement.id, 'combinedFeedbackText');

      // After a settings change on the settings tab the workspace is marked
      // current but not shown: Ctrl+I must still bring it forward.
      app.uiManager.switchTab('settings');
      app.settingsManager.set('autoClose', true);
      page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'i', ctrlKey: true, bubbles: true, cancelable: true }));
      assert.ok(page.document.getElementById('tab-combined').classList.contains('active'));
      assert.ok(!page.document.getElementById('tab-settings').classList.contains('active'));
    } finally {
      page.close();
    }
  });
});
