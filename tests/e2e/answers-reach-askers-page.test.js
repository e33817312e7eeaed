'use strict';
// In chromium: two assistants ask about one project; the person has typed the
// first question's answer and presses Ctrl+Enter just as that question times
// out. The text never becomes the other assistant's answer: it stays in the box,
// and the other question gets only what the person sends it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: sleep } = require('node:timers/promises');
const S = require('./feedback-support');

const LONG = { timeout: 150000 };
const WRITTEN_FOR_ANOTHER = '#replyDraftNotice [data-i18n="feedback.writtenForAnother"]';

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

for (const lateBy of [0, 30, 150]) {
  test(`Ctrl+Enter ${lateBy} ms after the question timed out gives its text to no other assistant`, LONG, async () => {
    const x = await S.startMcp();
    const y = await S.startMcp({ dataDir: x.dataDir });
    try {
      const askedA = x.ask('Question A from X', { timeout: 3 });
      const { context, page, problems } = await S.openPage(browser, x.base);
      await S.waitForSummary(page, 'Question A from X');
      const askedB = y.ask('Question B from Y', { timeout: 120 });
      askedB.catch(() => {}); // awaited below; a failure before that must not also end the run
      await page.fill('#combinedFeedbackText', 'typed for A');

      assert.equal((await askedA).structuredContent.status, 'timed_out');
      await sleep(lateBy); // a person's key press just after the time-out
      await page.focus('#combinedFeedbackText');
      await page.keyboard.press('Control+Enter');

      await S.waitForSummary(page, 'Question B from Y');
      await page.waitForFunction(() => document.getElementById('combinedFeedbackText').value === 'typed for A');

      // The person now answers B on purpose. Unless the first press already said so, the box first
      // says its text was written for another question, and the next press sends it.
      await page.fill('#combinedFeedbackText', 'for B');
      await page.keyboard.press('Control+Enter');
      const held = await Promise.race([
        page.waitForSelector(WRITTEN_FOR_ANOTHER, { timeout: 20000 }).then(() => true),
        askedB.then(() => false),
      ]);
      if (held) await page.keyboard.press('Control+Enter');
      const b = await askedB;
      assert.equal(S.textOf(b), 'for B', 'Y gets only what was sent to its question');
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await y.close();
      await x.close();
    }
  });
}
