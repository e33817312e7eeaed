'use strict';
// Several questions at once, answered in chromium: each waits in the inbox
// with who asked, a choice brings it into the workspace with its own typed
// text, and each reply reaches only the call that asked it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startMcp, api } = require('./server_harness.js');
const { launchBrowser } = require('./support/launch');

test('three waiting questions answered in the order third, first, second each reach their own call', { timeout: 120000 }, async () => {
  const server = await startMcp();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
    await page.goto(server.base);
    await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.webSocketManager && window.feedbackApp.webSocketManager.isConnected);
    const ask = (project) =>
      server.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project, summary: `About ${project}` } }, undefined, {
        timeout: 100000,
      });
    const calls = { first: ask('/work/first'), second: ask('/work/second'), third: ask('/work/third') };
    const items = page.locator('#inboxList [data-session-id]');
    await assert.doesNotReject(items.nth(2).waitFor());
    assert.equal(await items.count(), 3);
    const inbox = await (await api(server.base, '/api/inbox')).json();
    assert.deepEqual(inbox.questions.map((q) => q.project_directory), ['/work/first', '/work/second', '/work/third']);
    assert.ok(inbox.questions.every((q) => q.asked_by === 'quillmere-e2e'));
    await page.waitForFunction(() => document.title.startsWith('(3) '));

    // Text typed for the first stays with it while the third is answered.
    const box = page.locator('#combinedFeedbackText');
    await box.fill('for the first');
    await page.waitForTimeout(700); // the draft is saved a moment after typing
    const choose = async (project) => {
      await page.locator(`#inboxList [data-session-id] button:has-text("${project}")`).click();
      await page.waitForFunction((p) => document.querySelector('#projectPathDisplay').textContent.includes(p), project);
    };
    await choose('third');
    assert.equal(await box.inputValue(), '', 'the third has nothing typed yet');
    await box.fill('for the third');
    await page.click('#submitBtn');
    assert.equal((await calls.third).content[0].text, 'for the third');

    // The first question comes up next by itself, its text intact.
    await page.waitForFunction(() => document.querySelector('#projectPathDisplay').textContent.includes('first'));
    await page.waitForFunction(() => document.querySelector('#combinedFeedbackText').value === 'for the first');
    await page.waitForFunction(() => !document.querySelector('#combinedFeedbackText').disabled);
    await page.click('#submitBtn');
    assert.equal((await calls.first).content[0].text, 'for the first');

    await page.waitForFunction(() => document.querySelector('#projectPathDisplay').textContent.includes('second'));
    await page.waitForFunction(() => !document.querySelector('#combinedFeedbackText').disabled);
    await box.fill('for the second');
    await page.click('#submitBtn');
    const second = await calls.second;
    assert.equal(second.content[0].text, 'for the second');
    assert.equal(second.structuredContent.project_directory, '/work/second');
    assert.deepEqual((await (await api(server.base, '/api/inbox')).json()).questions, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
