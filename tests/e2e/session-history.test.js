'use strict';
// The session history as people use it: rounds answered in one open page leave
// one card each, the details dialog shows the replies as text, the history is
// exported, survives a reload and a restart, is cleared on request, and is
// shared by two servers on one data folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const S = require('./feedback-support');

const LONG = { timeout: 240000 };
const HOSTILE = '<img src=x onerror="window.__pwned=1"> & "quotes"';

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

async function withServers(count, fn, { dataDir = S.tempDataDir() } = {}) {
  const servers = [];
  try {
    for (let i = 0; i < count; i += 1) servers.push(await S.startMcp({ dataDir }));
    await fn(servers, dataDir);
  } catch (error) {
    for (const server of servers) error.message += `\n--- server log ---\n${server.log.text.slice(-2000)}`;
    throw error;
  } finally {
    for (const server of servers) await server.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

/** One feedback round: the assistant asks, the page shows it, the person replies. */
async function round(server, page, summary, reply) {
  const call = server.ask(summary);
  await S.waitForSummary(page, summary);
  await page.fill('#combinedFeedbackText', reply);
  await page.click('#submitBtn');
  const result = await call;
  assert.equal(S.textOf(result), reply);
  await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
}

function historyCards(page, count) {
  return page.waitForFunction(
    (n) => document.querySelectorAll('#sessionHistoryList .session-card.history').length === n,
    count, { timeout: 20000 },
  );
}

async function openSettings(page) {
  await page.click('.tab-button[data-tab="settings"]');
  await page.locator('#sessionHistoryList').scrollIntoViewIfNeeded();
}

function storedHistory(page) {
  return page.evaluate(() => fetch('/api/load-session-history?lang=en').then((r) => r.json()));
}

test('three rounds leave three cards; details, export, reload, restart and clearing work', LONG, async () => {
  await withServers(1, async ([first], dataDir) => {
    let server = first;
    const firstCall = server.ask('Round 1');
    const { page, context, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'Round 1');
    await page.fill('#combinedFeedbackText', 'reply 1');
    await page.click('#submitBtn');
    await firstCall;
    await round(server, page, 'Round 2', HOSTILE);
    await round(server, page, 'Round 3', 'reply 3');

    await historyCards(page, 3);
    await page.waitForFunction(() => document.querySelector('.stat-today-count').textContent === '3');
    const panel = await page.evaluate(() => ({
      durations: [...document.querySelectorAll('#sessionHistoryList .session-duration')].map((d) => d.textContent),
      average: document.querySelector('.stat-average-duration').textContent,
      age: document.getElementById('sessionAge').textContent,
    }));
    assert.equal(panel.durations.length, 3);
    for (const text of panel.durations) assert.match(text, /\d/);
    assert.notEqual(panel.average, '--');
    assert.match(panel.age, /^\d\d:\d\d$/);

    // The details of round 2 show its reply as characters, never as an element.
    await openSettings(page);
    // Quick rounds share their whole-second times; the stored history is newest first all the same.
    const stored = (await storedHistory(page)).sessions;
    assert.deepEqual(stored.map((record) => record.summary), ['Round 3', 'Round 2', 'Round 1']);
    const second = stored[1].session_id;
    await page.locator(`#sessionHistoryList .session-card.history[data-session-id="${second}"]`).locator('button').first().click();
    const dialog = await page.evaluate(() => {
      const modal = document.getElementById('sessionDetailsModal');
      return {
        images: modal.querySelectorAll('img').length,
        reply: modal.querySelector('.message-content').textContent,
        copy: modal.querySelector('.btn-copy-message').getAttribute('data-message-content'),
        summary: modal.querySelector('.summary-content').textContent,
        pwned: window.__pwned,
      };
    });
    assert.equal(dialog.images, 0);
    assert.ok(dialog.reply.includes(HOSTILE));
    assert.equal(dialog.copy, HOSTILE);
    assert.match(dialog.summary, /Round 2/);
    assert.equal(dialog.pwned, undefined);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.session-details-modal').count(), 0);

    // Export: a file with the documented keys, newest first.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#sessionTabExportAllBtn')]);
    assert.match(download.suggestedFilename(), /^session-history-\d{4}-\d\d-\d\d\.json$/);
    const exported = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(Object.keys(exported), ['exportedAt', 'sessionCount', 'sessions']);
    assert.equal(exported.sessionCount, 3);
    assert.deepEqual(exported.sessions.map((s) => s.ai_summary), ['Round 3', 'Round 2', 'Round 1']);
    assert.deepEqual(exported.sessions.map((s) => s.user_messages.map((m) => m.content)),
      [['reply 3'], [HOSTILE], ['reply 1']]);
    assert.deepEqual(Object.keys(exported.sessions[0]).slice(0, 2), ['session_id', 'created_at']);

    // A reload and a restart of the server keep the history.
    await page.reload();
    await S.waitReady(page);
    await historyCards(page, 3);
    assert.deepEqual(problems, []);
    await context.close();
    await server.kill();
    server = await S.startMcp({ dataDir });
    try {
      const again = await S.openPage(browser, server.base);
      await historyCards(again.page, 3);

      // Clearing asks first, then empties the page and the server.
      let asked = 0;
      again.page.on('dialog', (d) => {
        asked += 1;
        d.accept();
      });
      await openSettings(again.page);
      await again.page.click('#sessionTabClearAllBtn');
      await again.page.waitForSelector('#sessionHistoryList .no-sessions', { state: 'attached' });
      assert.equal(asked, 1);
      assert.deepEqual((await storedHistory(again.page)).sessions, []);
      await again.page.reload();
      await S.waitReady(again.page);
      await again.page.waitForSelector('#sessionHistoryList .no-sessions', { state: 'attached' });
      // Without a session the page's look-up of the current one answers 404.
      assert.deepEqual(again.problems.filter((p) => !p.includes('404')), []);
      await again.context.close();
    } finally {
      await server.close({ keepData: true });
    }
  });
});

test('privacy "basic" records the length of a reply and never its text', LONG, async () => {
  const dataDir = S.tempDataDir();
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ userMessagePrivacyLevel: 'basic' }));
  await withServers(1, async ([server]) => {
    const call = server.ask('Basic privacy');
    const { page, context } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'Basic privacy');
    await page.fill('#combinedFeedbackText', 'secret words');
    await page.click('#submitBtn');
    await call;
    await historyCards(page, 1);
    const stored = await storedHistory(page);
    const messages = stored.sessions[0].user_messages;
    assert.equal(messages.length, 1);
    assert.equal(messages[0].content_length, 'secret words'.length);
    assert.equal(messages[0].has_content, true);
    assert.ok(!fs.readFileSync(path.join(dataDir, 'session-history.json'), 'utf8').includes('secret words'));
    await context.close();
  }, { dataDir });
});

test('two servers on one data folder share the history and the settings, and a clear clears both', LONG, async () => {
  await withServers(2, async ([a, b]) => {
    const pageA = await S.openPage(browser, a.base);
    const pageB = await S.openPage(browser, b.base);
    for (const n of [1, 2, 3]) {
      await round(a, pageA.page, `A round ${n}`, `a ${n}`);
      await round(b, pageB.page, `B round ${n}`, `b ${n}`);
    }
    const summaries = async (page) => {
      await page.reload();
      await S.waitReady(page);
      await page.waitForFunction(() => document.querySelectorAll('#sessionHistoryList .session-card.history').length >= 6);
      const stored = await storedHistory(page);
      return stored.sessions.map((s) => s.summary).filter((s) => /round/.test(s)).sort();
    };
    const all = ['A round 1', 'A round 2', 'A round 3', 'B round 1', 'B round 2', 'B round 3'];
    assert.deepEqual(await summaries(pageA.page), all);
    assert.deepEqual(await summaries(pageB.page), all);

    // A setting saved through one server is what the other loads.
    await pageA.page.evaluate(() => window.feedbackApp.settingsManager.set('sessionHistoryRetentionHours', 168));
    await pageA.page.waitForFunction(() => fetch('/api/load-settings').then((r) => r.json())
      .then((s) => s.sessionHistoryRetentionHours === 168));
    const seenByB = await pageB.page.evaluate(() => fetch('/api/load-settings').then((r) => r.json()));
    assert.equal(seenByB.sessionHistoryRetentionHours, 168);

    // A clear through A clears for B too.
    pageA.page.on('dialog', (d) => d.accept());
    await openSettings(pageA.page);
    await pageA.page.click('#sessionTabClearAllBtn');
    await pageA.page.waitForSelector('#sessionHistoryList .no-sessions', { state: 'attached' });
    await pageA.page.waitForFunction(() => fetch('/api/load-session-history').then((r) => r.json())
      .then((h) => h.sessions.length === 0));
    await pageB.page.reload();
    await S.waitReady(pageB.page);
    await pageB.page.waitForSelector('#sessionHistoryList .no-sessions', { state: 'attached' });
    assert.deepEqual((await storedHistory(pageB.page)).sessions, []);
    await pageA.context.close();
    await pageB.context.close();
  });
});
