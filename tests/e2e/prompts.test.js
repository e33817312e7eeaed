'use strict';
// Stored prompts, auto-submit, the quick buttons and the remembered box height,
// with the real server started by the MCP client and the page in headless chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');

const { withServer } = S;

const LONG = { timeout: 180000 };
const PROMPT = 'Looks good, carry on with the next step.';

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

async function openSettings(page) {
  await page.click('.tab-button[data-tab="settings"]');
}

async function openWorkspace(page) {
  await page.click('.tab-button[data-tab="combined"]');
}

/** Adds a prompt through the settings tab's dialog. */
async function addPrompt(page, name, content) {
  await openSettings(page);
  await page.click('#promptAddBtn');
  await page.fill('#promptName', name);
  await page.fill('#promptContent', content);
  await page.click('.modal-save-btn');
  const closed = await page.waitForSelector('#promptModal', { state: 'detached', timeout: 10000 }).then(() => true, () => false);
  if (!closed) throw new Error('the prompt dialog stayed open after Save: ' + JSON.stringify(await dialogState(page)));
}

/** What a dialog that would not close shows, so a failure says why. */
function dialogState(page) {
  return page.evaluate(() => ({
    dialogs: [...document.querySelectorAll('#promptModal')].map((d) => d.className),
    name: (document.getElementById('promptName') || {}).value,
    content: (document.getElementById('promptContent') || {}).value,
    toasts: [...document.querySelectorAll('.message')].map((m) => m.textContent),
    library: window.feedbackApp.promptManager ? window.feedbackApp.promptManager.getAllPrompts().map((p) => p.name) : null,
    focused: document.activeElement ? document.activeElement.outerHTML.slice(0, 120) : null,
  }));
}

async function setAutoSubmitSeconds(page, seconds) {
  await openSettings(page);
  await page.fill('#autoSubmitTimeout', String(seconds));
  await page.dispatchEvent('#autoSubmitTimeout', 'change');
}

/** Replies recorded for the session history, as the page hands them to its store. */
async function recordReplies(page) {
  await page.evaluate(() => {
    window.__replies = [];
    const app = window.feedbackApp;
    const keep = (message) => window.__replies.push(message.submission_method);
    if (app.sessionManager && app.sessionManager.dataManager) {
      const store = app.sessionManager.dataManager;
      const original = store.addUserMessage.bind(store);
      store.addUserMessage = (message) => {
        keep(message);
        return original(message);
      };
    } else {
      app.sessionManager = { dataManager: { addUserMessage: keep }, cleanup() {} };
    }
  });
}

/** Resolves with 'pending' when `promise` has not settled within `ms`. */
function stillPending(promise, ms) {
  return Promise.race([promise.then(() => 'settled', () => 'settled'), new Promise((r) => setTimeout(() => r('pending'), ms))]);
}

/** Polls the server's stored settings until `check` accepts them. */
async function waitForStored(base, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const stored = await (await fetch(`${base}/api/load-settings`)).json();
    if (check(stored)) return stored;
    if (Date.now() > deadline) throw new Error(`stored settings never matched: ${JSON.stringify(stored).slice(0, 300)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

function countdownText(page) {
  return page.textContent('#countdownTimer');
}

test('auto-submit sends the marked prompt, holds while paused, and stops when the prompt is deleted elsewhere', LONG, async () => {
  await withServer(async (server) => {
    let call = server.ask('First step done.');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'First step done.');
    await S.recordToasts(page);
    await recordReplies(page);

    // a marked prompt and a 3 s countdown: marking switches auto-submit on
    await setAutoSubmitSeconds(page, 3);
    await addPrompt(page, 'Carry on', PROMPT);
    await page.click('.prompt-settings-item .auto-submit-btn');
    assert.equal(await page.inputValue('#autoSubmitPromptSelect'), await page.getAttribute('.prompt-settings-item', 'data-prompt-id'));
    await openWorkspace(page);
    await page.fill('#combinedFeedbackText', 'typed, then left alone');

    const result = await call;
    assert.equal(S.textOf(result), PROMPT);
    assert.deepEqual(await page.evaluate(() => window.__replies), ['auto']);
    const executing = await page.evaluate(() => window.i18nManager.t('autoSubmit.executing'));
    assert.ok((await S.toasts(page)).includes(executing));
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    assert.equal(await page.isVisible('#countdownDisplay'), false);

    // the next call starts it again; a pause holds it well past the time-out
    call = server.ask('Second step done.');
    await S.waitForSummary(page, 'Second step done.');
    await page.waitForFunction(() => window.feedbackApp.autoSubmitManager.isEnabled);
    await page.click('#countdownPauseBtn');
    assert.ok(await page.evaluate(() => document.getElementById('countdownDisplay').classList.contains('paused')));
    const heldAt = await countdownText(page);
    assert.equal(await stillPending(call, 6000), 'pending');
    assert.equal(await countdownText(page), heldAt);
    await page.click('#countdownPauseBtn');
    assert.equal(S.textOf(await call), PROMPT);

    // a 6 s countdown; a second window deletes the prompt meanwhile
    await setAutoSubmitSeconds(page, 6);
    await openWorkspace(page);
    call = server.ask('Third step done.');
    await S.waitForSummary(page, 'Third step done.');
    await page.waitForFunction(() => window.feedbackApp.autoSubmitManager.isEnabled);
    await page.click('#countdownPauseBtn'); // so the second window surely acts first
    const other = await S.openPage(browser, server.base);
    other.page.on('dialog', (dialog) => dialog.accept());
    await openSettings(other.page);
    await other.page.click('.prompt-settings-item .delete-btn');
    await other.page.waitForSelector('#promptSettingsList .empty-state');
    await page.click('#countdownPauseBtn');

    await page.waitForFunction(() => {
      const paused = window.i18nManager.t('autoSubmit.paused');
      return window.__toasts.some((t) => t.startsWith(paused));
    }, null, { timeout: 20000 });
    assert.equal(await stillPending(call, 3000), 'pending', 'nothing was sent');
    assert.equal(await page.getAttribute('#autoSubmitStatus', 'class'), 'auto-submit-status-btn disabled');
    assert.equal(await page.evaluate(() => window.feedbackApp.settingsManager.get('autoSubmitEnabled')), false);
    assert.equal(await page.isEnabled('#combinedFeedbackText'), true, 'the page keeps working');

    await openWorkspace(page);
    await page.fill('#combinedFeedbackText', 'answered by hand');
    await page.click('#submitBtn');
    assert.equal(S.textOf(await call), 'answered by hand');
    assert.deepEqual(problems, []);
    assert.deepEqual(other.problems, []);
    await other.context.close();
  });
});

test('the quick buttons insert the last used prompt and the box height survives a reload', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('Please review.');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'Please review.');
    assert.equal(await page.isDisabled('.select-prompt-btn'), true);
    assert.equal(await page.isDisabled('.last-prompt-btn'), true);

    await addPrompt(page, 'Review', 'Please also add tests.');
    await openWorkspace(page);
    await page.fill('#combinedFeedbackText', 'Fine overall.');
    await page.click('.select-prompt-btn');
    await page.click('.prompt-item');
    assert.equal(await page.inputValue('#combinedFeedbackText'), 'Fine overall.\n\nPlease also add tests.');

    await page.fill('#combinedFeedbackText', '');
    await page.click('.last-prompt-btn');
    assert.equal(await page.inputValue('#combinedFeedbackText'), 'Please also add tests.');

    // a drag of the resize handle, as the box sees it
    await page.evaluate(() => {
      document.getElementById('combinedFeedbackText').style.height = '320px';
    });
    await waitForStored(server.base, (stored) => stored.combinedFeedbackTextHeight === 320);
    await page.reload();
    await S.waitReady(page);
    assert.equal(await page.evaluate(() => document.getElementById('combinedFeedbackText').offsetHeight), 320);
    // The prompt buttons start with the rest of the prompt library, once the page has painted.
    await page.waitForFunction(() => !document.querySelector('.last-prompt-btn').disabled, null, { timeout: 5000 });

    // The unsent text came back as a draft; start from an empty box.
    await page.waitForFunction(() => document.getElementById('combinedFeedbackText').value === 'Please also add tests.');
    await page.fill('#combinedFeedbackText', '');
    await page.click('.last-prompt-btn');
    await page.click('#submitBtn');
    assert.equal(S.textOf(await call), 'Please also add tests.');
    assert.deepEqual(problems, []);
  });
});
