'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('../harness');
const S = require('./feedback-page-setup');

const PROJECT = '/home/me/project';
const SESSION = { session_id: 'sess-1', summary: 'First', project_directory: PROJECT, status: 'waiting' };
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

/**
 * The served feedback page with a fake draft endpoint: `drafts` maps a
 * project to the answer of GET /api/draft for it.
 */
async function startPage({ drafts = {}, session = SESSION } = {}) {
  const page = await S.servedPage({
    globals: { confirm: () => true },
    routes: {
      'GET /api/current-session': { body: session },
      'GET /api/draft': (call) => ({ body: drafts[call.query.get('project')] || { draft: null } }),
    },
  });
  await page.advance(50);
  await S.settle(page);
  page.socket().open();
  page.socket().receive({ type: 'connection_established' });
  await page.advance(200);
  await S.settle(page);
  return { page, app: page.window.feedbackApp };
}

function box(page) {
  return page.document.getElementById('combinedFeedbackText');
}

function type(page, text) {
  box(page).value = text;
  box(page).dispatchEvent(new page.window.Event('input', { bubbles: true }));
}

async function attach(page, app, name) {
  app.imageHandler.fileUploadManager.processFiles([S.imageFile(page.window, name)]);
  for (let i = 0; i < 5; i += 1) await page.advance(5);
  await S.settle(page);
}

function notice(page) {
  return page.document.getElementById('replyDraftNotice');
}

function draftPosts(page) {
  return page.fetch.calls.filter((c) => c.method === 'POST' && c.path === '/api/draft').map((c) => c.json());
}

async function newQuestion(page, sessionId, project = PROJECT) {
  page.fetch.route('GET /api/current-session', {
    body: { session_id: sessionId, summary: 'Again', project_directory: project, status: 'waiting' },
  });
  page.socket().receive({
    type: 'session_updated', action: 'new_session_created',
    session_info: { session_id: sessionId, project_directory: project },
  });
  await page.advance(600);
  await S.settle(page);
}

test.describe('Reply draft across questions', () => {
  test('an unsent reply and its images stay for the next question, with a notice that clears them', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'half a reply');
      await attach(page, app, 'screen.png');
      // the question times out on the server, then the assistant asks again
      page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-1', status: 'timeout' } });
      await page.advance(200);
      await newQuestion(page, 'sess-2');

      assert.equal(app.currentSessionId, 'sess-2');
      assert.equal(box(page).value, 'half a reply');
      assert.equal(box(page).disabled, false);
      assert.deepEqual(plain(app.imageHandler.getImages().map((i) => i.name)), ['screen.png']);
      assert.match(notice(page).textContent, /已保留上一個問題的草稿/);

      // Written for sess-1: the first Send says so and sends nothing.
      app.submitFeedback();
      assert.deepEqual(page.sockets.flatMap((s) => s.sentOfType('submit_feedback')), []);
      assert.match(notice(page).textContent, /為另一個問題寫的/);
      assert.equal(box(page).value, 'half a reply', 'nothing is lost');

      // The second gives it to the question shown now, by its id.
      app.submitFeedback();
      const [message] = page.sockets.flatMap((s) => s.sentOfType('submit_feedback'));
      assert.equal(message.session_id, 'sess-2');
      assert.equal(message.feedback, 'half a reply');
      assert.equal(message.images.length, 1);
      assert.equal(notice(page), null, 'a sent reply ends the notice');
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      await S.settle(page);
      const last = draftPosts(page).pop();
      assert.deepEqual([last.project_directory, last.text, last.images.length], [PROJECT, '', 0], 'the sent draft is dropped');
    } finally {
      page.close();
    }
  });

  test('the notice clears text, images and the saved draft in one click', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'not needed after all');
      await attach(page, app, 'a.png');
      await newQuestion(page, 'sess-2');
      notice(page).querySelector('.reply-draft-clear').click();
      await S.settle(page);
      assert.equal(box(page).value, '');
      assert.equal(app.imageHandler.getImages().length, 0);
      assert.equal(notice(page), null);
      const last = draftPosts(page).pop();
      assert.deepEqual([last.text, last.images.length], ['', 0]);
    } finally {
      page.close();
    }
  });

  test('a reply the server refuses (its question had timed out) keeps its text, images and saved draft', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'too late');
      await attach(page, app, 'late.png');
      app.submitFeedback();
      assert.equal(app.imageHandler.getImages().length, 0, 'the images left with the reply');
      page.socket().receive({ type: 'error', messageCode: 'session.noActiveSession', message: 'No session is waiting' });
      await page.advance(60);
      await S.settle(page);
      assert.equal(box(page).value, 'too late');
      assert.deepEqual(plain(app.imageHandler.getImages().map((i) => i.name)), ['late.png']);
      assert.ok(draftPosts(page).every((d) => d.text !== ''), 'the saved draft was not dropped');
      await newQuestion(page, 'sess-2');
      assert.equal(box(page).value, 'too late');
      assert.equal(app.imageHandler.getImages().length, 1);
    } finally {
      page.close();
    }
  });

  // Two pages answered one question; the other page's answer reached the server first.
  test('a reply answered elsewhere keeps its text and images, and is never sent to the next question', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'my answer');
      await attach(page, app, 'mine.png');
      app.submitFeedback();
      const [sent] = page.socket().sentOfType('submit_feedback');
      assert.equal(sent.session_id, 'sess-1', 'the reply names its question');
      page.socket().receive({
        type: 'error',
        messageCode: 'session.answeredElsewhere',
        message: 'Session sess-1 was already answered elsewhere',
        params: { session_id: 'sess-1' },
      });
      await page.advance(60);
      await S.settle(page);
      assert.match(page.toasts().at(-1).textContent, /已在別處回覆/);
      assert.equal(box(page).value, 'my answer');
      assert.deepEqual(plain(app.imageHandler.getImages().map((i) => i.name)), ['mine.png']);

      await newQuestion(page, 'sess-2');
      assert.equal(box(page).value, 'my answer', 'kept for the person');
      app.submitFeedback();
      assert.equal(page.sockets.flatMap((s) => s.sentOfType('submit_feedback')).length, 1, 'not sent on to sess-2');
    } finally {
      page.close();
    }
  });

  test('a question answered on another surface while the person types says so at once and keeps the text', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'still writing');
      page.socket().receive({ type: 'status_update', status_info: { session_id: 'sess-1', status: 'feedback_submitted' } });
      await page.advance(200);
      await S.settle(page);
      assert.match(page.toasts().at(-1).textContent, /已在別處回覆/);
      assert.equal(box(page).value, 'still writing');
      await newQuestion(page, 'sess-2');
      assert.equal(box(page).value, 'still writing', 'kept for the person');
      app.submitFeedback();
      assert.deepEqual(page.sockets.flatMap((s) => s.sentOfType('submit_feedback')), [], 'not silently sent to sess-2');
    } finally {
      page.close();
    }
  });

  test('a sent reply is not carried over: the next question starts empty', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'sent already');
      app.submitFeedback();
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      await newQuestion(page, 'sess-2');
      assert.equal(box(page).value, '');
      assert.equal(notice(page), null);
    } finally {
      page.close();
    }
  });

  test('a question for another project never gets this project\'s draft', async () => {
    const other = '/srv/other';
    const { page } = await startPage({
      drafts: { [other]: { draft: { text: 'other project words', images: [], omitted_images: [] } } },
    });
    try {
      type(page, 'for the first project');
      await newQuestion(page, 'sess-2', other);
      const saved = draftPosts(page).pop();
      assert.deepEqual([saved.project_directory, saved.text], [PROJECT, 'for the first project'], 'kept under its own project');
      assert.equal(box(page).value, 'other project words');
      assert.match(notice(page).textContent, /已恢復尚未送出的草稿/);
    } finally {
      page.close();
    }
  });
});

test.describe('Reply draft saving and restoring', () => {
  test('typing is saved once the person pauses, with the project and the images', async () => {
    const { page, app } = await startPage();
    try {
      type(page, 'a');
      await page.advance(300);
      type(page, 'ab');
      await page.advance(300);
      type(page, 'abc');
      await S.settle(page);
      assert.equal(draftPosts(page).length, 0, 'nothing saved while typing goes on');
      await page.advance(900);
      await S.settle(page);
      assert.deepEqual(draftPosts(page).map((d) => d.text), ['abc']);
      await attach(page, app, 'pic.png');
      await page.advance(900);
      await S.settle(page);
      const last = draftPosts(page).pop();
      assert.deepEqual([last.project_directory, last.text, last.images[0].name, last.images[0].data],
        [PROJECT, 'abc', 'pic.png', PNG]);
    } finally {
      page.close();
    }
  });

  test('a draft save the server refuses or never gets is told once, and again after a save has landed', async () => {
    const notSaved = (page) => page.toasts().filter((t) => t.textContent === '草稿未能保存，目前只保留在這個視窗中').length;
    const failures = [
      ['refused with HTTP 500', { status: 500, body: { error: 'draft not written' } }],
      ['refused with HTTP 413', { status: 413, body: { error: 'draft too large' } }],
      ['a lost connection', { networkError: true }],
    ];
    for (const [what, failure] of failures) {
      const { page } = await startPage();
      try {
        const typeAndPause = async (text) => {
          type(page, text);
          await page.advance(900);
          await S.settle(page);
        };
        page.fetch.route('POST /api/draft', failure);
        await typeAndPause('a');
        await typeAndPause('ab');
        assert.equal(notSaved(page), 1, `${what}: told once for two failed saves`);
        page.fetch.route('POST /api/draft', { body: { status: 'success' } });
        await typeAndPause('abc');
        page.fetch.route('POST /api/draft', failure);
        await typeAndPause('abcd');
        assert.equal(notSaved(page), 2, `${what}: told again after a save landed`);
        assert.equal(box(page).value, 'abcd');
      } finally {
        page.close();
      }
    }
  });

  test('a save still on its way lands before the next one: an answered reply\'s draft does not come back', async () => {
    const { page, app } = await startPage();
    try {
      const server = { draft: null };
      let deliverFirst;
      const firstDelivered = new Promise((resolve) => { deliverFirst = resolve; });
      page.fetch.route('POST /api/draft', (call) => {
        const land = () => {
          server.draft = call.json();
          return { body: { status: 'success' } };
        };
        // the network holds the first save back; the server stores what arrives
        return draftPosts(page).length === 1 ? firstDelivered.then(land) : land();
      });
      type(page, 'the reply');
      await page.advance(900);
      app.submitFeedback();
      page.socket().receive({ type: 'feedback_received' });
      await page.advance(60);
      await S.settle(page);
      deliverFirst();
      await S.settle(page);
      assert.deepEqual(draftPosts(page).map((d) => d.text), ['the reply', '']);
      assert.equal(server.draft.text, '', 'the draft of the answered reply stays dropped');
    } finally {
      page.close();
    }
  });

  test('images past the saved draft\'s budget stay attached in the page and are named in the draft', async () => {
    const { page, app } = await startPage();
    try {
      app.replyDraft.maxKeptImageChars = PNG.length * 2; // room for two of three
      for (const name of ['one.png', 'two.png', 'three.png']) await attach(page, app, name);
      await page.advance(900);
      await S.settle(page);
      const last = draftPosts(page).pop();
      assert.deepEqual(last.images.map((i) => i.name), ['one.png', 'two.png']);
      assert.deepEqual(last.omitted_images, ['three.png']);
      assert.equal(app.imageHandler.getImages().length, 3, 'nothing leaves the page');
    } finally {
      page.close();
    }
  });

  test('a reload brings the saved draft back and names the images that were too large to keep', async () => {
    const draft = {
      text: '寫到一半的回覆',
      images: [{ name: 'kept.png', size: 70, type: 'image/png', data: PNG, timestamp: 1 }],
      omitted_images: ['huge.png'],
    };
    const { page, app } = await startPage({ drafts: { [PROJECT]: { draft } } });
    try {
      assert.equal(box(page).value, '寫到一半的回覆');
      assert.deepEqual(plain(app.imageHandler.getImages().map((i) => i.name)), ['kept.png']);
      assert.equal(page.document.querySelector('.image-preview-container').children.length, 1, 'its preview is drawn');
      assert.match(notice(page).textContent, /已恢復尚未送出的草稿/);
      assert.match(notice(page).textContent, /huge\.png/);
    } finally {
      page.close();
    }
  });

  test('an unreadable saved draft is dropped with a warning and the page starts clean', async () => {
    const cases = [
      ['damaged storage', { draft: null, unreadable: 'file did not parse' }, '', /無法讀取已保存的草稿/],
      ['not a draft record', { draft: { text: 42 } }, '', /無法讀取已保存的草稿/],
      ['an image that no longer decodes', {
        draft: { text: 'words stay', images: [{ name: 'bad.png', size: 3, type: 'image/png', data: '@@@' }] },
      }, 'words stay', /bad\.png/],
    ];
    for (const [what, answer, text, warning] of cases) {
      const { page, app } = await startPage({ drafts: { [PROJECT]: answer } });
      try {
        assert.equal(box(page).value, text, what);
        assert.equal(app.imageHandler.getImages().length, 0, what);
        assert.equal(box(page).disabled, false, what);
        assert.ok(page.toasts().some((t) => warning.test(t.textContent)), `${what}: warned`);
      } finally {
        page.close();
      }
    }
  });

  test('a submitted session does not bring back a draft', async () => {
    const { page } = await startPage({
      session: { ...SESSION, status: 'feedback_submitted' },
      drafts: { [PROJECT]: { draft: { text: 'stale', images: [] } } },
    });
    try {
      assert.equal(box(page).value, '');
      assert.equal(page.fetch.calls.filter((c) => c.path === '/api/draft').length, 0);
    } finally {
      page.close();
    }
  });
});
