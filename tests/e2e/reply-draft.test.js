'use strict';
// Nothing a person types is lost: the unsent reply of a question that timed
// out comes back for the next question, survives a reload, and a sent reply
// does not come back. The real server through the MCP client, headless chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const S = require('./feedback-support');

const LONG = { timeout: 150000 };
const SHOTS = process.env.QUILLMERE_SCREENSHOTS || null; // a folder to save screenshots of the notice into

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

/** The draft the server keeps for `project`, as the page reads it. */
function savedDraft(page, project) {
  return page.evaluate((p) => fetch('/api/draft?project=' + encodeURIComponent(p)).then((r) => r.json()), project);
}

/** Waits until the server's draft for `project` passes `check` (polled; the page saves after a pause). */
async function waitForSavedDraft(page, project, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { draft } = await savedDraft(page, project);
    if (check(draft)) return draft;
    if (Date.now() > deadline) throw new Error(`the saved draft never matched: ${JSON.stringify(draft)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

function formState(page) {
  return page.evaluate(() => ({
    text: document.getElementById('combinedFeedbackText').value,
    images: window.feedbackApp.imageHandler.getImages().map((i) => i.name),
    previews: document.querySelectorAll('#combinedImageUploadArea .image-preview-item').length,
    notice: (document.getElementById('replyDraftNotice') || {}).textContent || null,
  }));
}

async function screenshot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name) });
}

test('a reply started before a time-out is there for the next question and reaches the client', LONG, async () => {
  const server = await S.startMcp();
  try {
    const reply = 'A careful reply, 寫了很久';
    const image = S.pngOfSize(1500, 7);
    const timedOut = server.ask('First question: how does it look?', { timeout: 12 });
    const { page, problems } = await S.openPage(browser, server.base);
    await page.evaluate(() => window.i18nManager.setLanguage('zh-TW'));
    await S.waitForSummary(page, 'First question');

    await page.fill('#combinedFeedbackText', reply);
    await page.setInputFiles('#combinedImageUploadArea input[type="file"]',
      [{ name: 'layout.png', mimeType: 'image/png', buffer: image }]);
    await waitForSavedDraft(page, server.project, (d) => d && d.images.length === 1 && d.text === reply);

    const first = await timedOut;
    assert.equal(first.isError, true);
    assert.match(S.textOf(first), new RegExp(`reply of ${[...reply].length} characters with 1 image attached`));
    assert.match(S.textOf(first), /Call interactive_feedback again/);

    const again = server.ask('First question, asked again');
    await S.waitForSummary(page, 'asked again');
    const carried = await formState(page);
    assert.equal(carried.text, reply);
    assert.deepEqual(carried.images, ['layout.png']);
    assert.equal(carried.previews, 1);
    assert.match(carried.notice, /已保留上一個問題的草稿/);
    await screenshot(page, 'carried-zh-TW.png');

    // Written for the first question: the first Send says so, the second gives it to this one.
    await page.click('#submitBtn');
    await page.waitForSelector('#replyDraftNotice [data-i18n="feedback.writtenForAnother"]');
    await screenshot(page, 'written-for-another-zh-TW.png');
    await page.click('#submitBtn');
    const answered = await again;
    assert.equal(answered.isError, false);
    assert.equal(S.textOf(answered), reply);
    const images = S.imagesOf(answered);
    assert.equal(images.length, 1);
    assert.deepEqual(Buffer.from(images[0].data, 'base64'), image);
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    // The empty draft is posted once the reply is acknowledged, after any save still in flight.
    let saved = await savedDraft(page, server.project);
    for (let i = 0; i < 50 && saved.draft !== null; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      saved = await savedDraft(page, server.project);
    }
    assert.equal(saved.draft, null, 'the sent draft is dropped');

    // After a sent reply the next question starts empty.
    const third = server.ask('Third question');
    await S.waitForSummary(page, 'Third question');
    const fresh = await formState(page);
    assert.deepEqual([fresh.text, fresh.images, fresh.notice], ['', [], null]);

    // A reload brings back what was typed since.
    await page.fill('#combinedFeedbackText', 'typed before the reload');
    await waitForSavedDraft(page, server.project, (d) => d && d.text === 'typed before the reload');
    await page.reload();
    await S.waitReady(page);
    await page.evaluate(() => window.i18nManager.setLanguage('zh-TW'));
    await page.waitForFunction(() => document.getElementById('combinedFeedbackText').value === 'typed before the reload');
    assert.match((await formState(page)).notice, /已恢復尚未送出的草稿/);
    await page.click('#submitBtn');
    assert.equal(S.textOf(await third), 'typed before the reload');
    assert.deepEqual(problems, []);
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log.text.slice(-3000)}`;
    throw error;
  } finally {
    await server.close();
  }
});

test('drafts of two projects never cross, and a restarted server on another port finds its project\'s draft', LONG, async () => {
  const first = await S.startMcp();
  let second = null;
  try {
    const other = `${first.project}-other`;
    first.ask('Question for the main project').catch(() => {});
    const { context, page } = await S.openPage(browser, first.base, { viewport: { width: 1100, height: 760 } });
    await page.evaluate(() => window.i18nManager.setLanguage('en'));
    await S.waitForSummary(page, 'main project');
    await page.fill('#combinedFeedbackText', 'words for the main project');
    await waitForSavedDraft(page, first.project, (d) => d && d.text === 'words for the main project');

    first.ask('Question for the other project', { project: other }).catch(() => {});
    // It waits behind the first in the inbox; choosing it brings it into the workspace.
    await page.locator('#inboxList [data-session-id] >> nth=1').click();
    await S.waitForSummary(page, 'other project');
    assert.equal((await formState(page)).text, '', 'the other project does not get this draft');
    await page.fill('#combinedFeedbackText', 'other words');
    await waitForSavedDraft(page, other, (d) => d && d.text === 'other words');
    assert.equal((await savedDraft(page, first.project)).draft.text, 'words for the main project');
    await context.close();

    // The assistant restarts: a new server, another port, the same data folder.
    await first.kill();
    second = await S.startMcp({ dataDir: first.dataDir });
    assert.notEqual(second.base, first.base);
    const call = second.ask('Main project again');
    const reopened = await S.openPage(browser, second.base, { viewport: { width: 1100, height: 760 } });
    await reopened.page.evaluate(() => window.i18nManager.setLanguage('en'));
    await S.waitForSummary(reopened.page, 'Main project again');
    await reopened.page.waitForFunction(() => document.getElementById('combinedFeedbackText').value === 'words for the main project');
    assert.match((await formState(reopened.page)).notice, /Your unsent draft was restored/);
    await screenshot(reopened.page, 'restored-en.png');
    await reopened.page.click('#submitBtn');
    assert.equal(S.textOf(await call), 'words for the main project');
  } finally {
    if (second) await second.close();
    await first.close({ keepData: false });
  }
});
