'use strict';
// The feedback exchange as people use it: the real server started by the MCP
// client, the served page in headless chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');

const { withServer } = S;

const LONG = { timeout: 120000 };

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});


async function submitByKeyboard(page, text) {
  await page.fill('#combinedFeedbackText', text);
  await page.focus('#combinedFeedbackText');
  await page.keyboard.press('Control+Enter');
}

test('a Markdown summary is shown rendered and cleaned, and Ctrl+Enter returns the reply', LONG, async () => {
  await withServer(async (server) => {
    const summary = [
      '## Parser split',
      'I **split** the parser. See [docs](https://example.com/docs) and [bad](javascript:window.__pwned=1).',
      '<img src=x onerror="window.__pwned=2"> <script>window.__pwned=3</script>',
      '<p data-x="1" onclick="window.__pwned=4">click me</p>',
      '| a | b |\n|---|---|\n| 1 | 2 |',
    ].join('\n\n');
    const call = server.ask(summary);
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'Parser split');
    const view = await page.evaluate(() => {
      const el = document.getElementById('combinedSummaryContent');
      el.querySelectorAll('p').forEach((p) => p.click());
      return {
        h2: el.querySelector('h2') && el.querySelector('h2').textContent,
        strong: el.querySelector('strong') && el.querySelector('strong').textContent,
        cells: [...el.querySelectorAll('td')].map((td) => td.textContent),
        scripts: el.querySelectorAll('script, img').length,
        handlers: el.innerHTML.match(/on(error|click)=|data-x/g),
        hrefs: [...el.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttribute('target')]),
        pwned: window.__pwned,
      };
    });
    assert.equal(view.h2, 'Parser split');
    assert.equal(view.strong, 'split');
    assert.deepEqual(view.cells, ['1', '2']);
    assert.equal(view.scripts, 0);
    assert.equal(view.handlers, null);
    assert.deepEqual(view.hrefs, [['https://example.com/docs', '_blank'], [null, null]]);
    assert.equal(view.pwned, undefined);

    await submitByKeyboard(page, 'Looks right, ship it');
    const result = await call;
    assert.equal(result.isError, false);
    assert.equal(S.textOf(result), 'Looks right, ship it');
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    assert.equal(await page.getAttribute('#submitBtn', 'class'), 'btn btn-success');
    // The page policy reports the handlers the sanitiser met in its inert copy; none ran.
    assert.deepEqual(problems.filter((p) => !/inline event handler violates/.test(p)), []);
  });
});

test('pasted and chosen images go out with the reply; an eleventh is refused', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('Please look at the screenshots');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.recordToasts(page);
    await S.waitForSummary(page, 'screenshots');

    // Choose one through the upload area's file chooser.
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.click('#combinedImageUploadArea .upload-text'),
    ]);
    await chooser.setFiles([{ name: 'chosen.png', mimeType: 'image/png', buffer: S.pngOfSize(2000, 1) }]);
    // Paste one into the reply box.
    const pasted = S.pngOfSize(3000, 2).toString('base64');
    const consumed = await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'pasted.png', { type: 'image/png' }));
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.getElementById('combinedFeedbackText').dispatchEvent(event);
      return event.defaultPrevented;
    }, pasted);
    assert.equal(consumed, true);
    await page.waitForFunction(() => document.querySelectorAll('#combinedImageUploadArea .image-preview-item').length === 2);

    // Fill up to ten, then one more is refused with the warning.
    await page.setInputFiles('#combinedImageUploadArea input[type="file"]',
      Array.from({ length: 8 }, (_, i) => ({ name: `more-${i}.png`, mimeType: 'image/png', buffer: S.pngOfSize(500, 10 + i) })));
    await page.waitForFunction(() => window.feedbackApp.imageHandler.getImages().length === 10);
    await page.setInputFiles('#combinedImageUploadArea input[type="file"]',
      [{ name: 'eleventh.png', mimeType: 'image/png', buffer: S.pngOfSize(500, 99) }]);
    await page.waitForFunction(() => window.__toasts.some((t) => /10/.test(t)));
    assert.equal(await page.evaluate(() => window.feedbackApp.imageHandler.getImages().length), 10);
    assert.equal(await page.textContent('#combinedImageUploadArea .image-count, .image-count'), '(10)');

    // Remove the last two so the reply carries the chosen, the pasted and six more.
    await page.click('#combinedImageUploadArea .image-remove-btn[data-index="9"]');
    await page.click('#combinedImageUploadArea .image-remove-btn[data-index="8"]');
    await page.fill('#combinedFeedbackText', 'two screenshots attached');
    await page.click('#submitBtn');
    const result = await call;
    assert.equal(S.textOf(result), 'two screenshots attached');
    const images = S.imagesOf(result);
    assert.equal(images.length, 8);
    assert.deepEqual(Buffer.from(images[0].data, 'base64'), S.pngOfSize(2000, 1));
    assert.deepEqual(Buffer.from(images[1].data, 'base64'), S.pngOfSize(3000, 2));
    assert.ok(images.every((i) => i.mimeType === 'image/png'));
    await page.waitForFunction(() => document.querySelectorAll('.image-preview-item').length === 0);
    assert.deepEqual(problems, []);
  });
});

// The reply was written for the question of the server that died; the new
// server asks another question. The held reply goes out when the channel opens,
// names its question, and is refused: it never becomes the other question's
// answer, and the text stays until the person sends it to the question shown.
test('a reply made while the server restarts is held, sent when the channel opens, and given to no other question', LONG, async () => {
  const first = await S.startMcp();
  let second = null;
  try {
    first.ask('before the restart').catch(() => {});
    const { context, page } = await S.openPage(browser, first.base);
    await S.recordToasts(page);
    await S.waitForSummary(page, 'before the restart');

    // Keep the page from reconnecting until the new server has its session.
    await context.setOffline(true);
    await first.kill();
    await page.waitForFunction(() => !window.feedbackApp.webSocketManager.isConnected, null, { timeout: 20000 });
    await page.fill('#combinedFeedbackText', 'written during the restart');
    await page.click('#submitBtn');
    await page.waitForFunction(() => window.feedbackApp.pendingSubmission !== null);
    assert.equal(await S.feedbackState(page), 'waiting_for_feedback');

    second = await S.startMcp({ port: first.port, dataDir: first.dataDir });
    assert.equal(second.port, first.port, 'the new server took the same port');
    const call = second.ask('after the restart');
    await waitForSession(second.base);
    await context.setOffline(false);

    await second.log.waitFor(/a reply arrived for session \S+, which is not waiting/);
    await S.waitForSummary(page, 'after the restart');
    await page.waitForFunction(() => window.feedbackApp.pendingSubmission === null);
    assert.equal(await page.inputValue('#combinedFeedbackText'), 'written during the restart', 'the text is kept');
    assert.ok((await S.toasts(page)).some((t) => /connect/i.test(t)), 'the user was told the reply waits');

    // Sending it now: the page first says it was written for another question.
    await page.click('#submitBtn');
    await page.waitForSelector('#replyDraftNotice [data-i18n="feedback.writtenForAnother"]');
    await page.click('#submitBtn');
    const result = await call;
    assert.equal(S.textOf(result), 'written during the restart');
  } finally {
    if (second) await second.close();
    await first.close({ keepData: false });
  }
});

async function waitForSession(base) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    const response = await fetch(`${base}/api/current-session`).catch(() => null);
    if (response && response.ok) return response.json();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the new server never had a session');
}

test('a second call while submitted refreshes the page in place to the new session', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('First round');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'First round');
    await submitByKeyboard(page, 'first answer');
    assert.equal(S.textOf(await call), 'first answer');
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    await page.evaluate(() => { window.__samePage = true; });

    const second = server.ask('Second **round**');
    await S.waitForSummary(page, 'Second round');
    const view = await page.evaluate(() => ({
      same: window.__samePage,
      text: document.getElementById('combinedFeedbackText').value,
      boxDisabled: document.getElementById('combinedFeedbackText').disabled,
      strong: document.querySelector('#combinedSummaryContent strong').textContent,
    }));
    assert.deepEqual(view, { same: true, text: '', boxDisabled: false, strong: 'round' });
    await submitByKeyboard(page, 'second answer');
    assert.equal(S.textOf(await second), 'second answer');
    assert.deepEqual(problems, []);
  });
});

test('the command tab runs echo hi and shows the streamed output and the exit code', LONG, async () => {
  await withServer(async (server) => {
    server.ask('commands').catch(() => {});
    const { page, problems } = await S.openPage(browser, server.base);
    await page.click('.tab-button[data-tab="command"]');
    await page.fill('#commandInput', 'echo hi');
    await page.press('#commandInput', 'Enter');
    await page.waitForFunction(() => /退出碼: 0\]/.test(document.getElementById('commandOutput').textContent));
    const text = await page.textContent('#commandOutput');
    assert.match(text, /\$ echo hi\n/);
    assert.match(text, /\nhi\n/);
    assert.match(text, /\[命令完成，退出碼: 0\]\n$/);
    assert.equal(await page.inputValue('#commandInput'), '');
    assert.deepEqual(problems, []);
  });
});

test('layout and language chosen in the settings survive a server restart and a reload', LONG, async () => {
  const first = await S.startMcp();
  let second = null;
  try {
    first.ask('settings').catch(() => {});
    const { page } = await S.openPage(browser, first.base);
    await page.click('.tab-button[data-tab="settings"]');
    const saved = page.waitForResponse((r) => r.url().includes('/api/save-settings') && r.ok());
    await page.check('input[name="layoutMode"][value="combined-horizontal"]');
    await saved;
    const savedLanguage = page.waitForResponse((r) => r.url().includes('/api/save-settings?lang=zh-CN') && r.ok());
    await page.selectOption('#settingsLanguageSelect', 'zh-CN');
    await savedLanguage;
    assert.equal(await page.getAttribute('body', 'class'), 'layout-combined-horizontal');
    await first.close({ keepData: true });

    second = await S.startMcp({ dataDir: first.dataDir });
    second.ask('settings again').catch(() => {});
    await page.goto(`${second.base}/`);
    await S.waitReady(page);
    assert.equal(await page.getAttribute('body', 'class'), 'layout-combined-horizontal');
    assert.ok(await page.evaluate(() => document.getElementById('tab-combined').classList.contains('combined-horizontal')));
    assert.equal(await page.inputValue('#settingsLanguageSelect'), 'zh-CN');
    assert.equal(await page.textContent('.tab-button[data-tab="settings"]'), '⚙️ 设置');
    assert.equal(await page.evaluate(() => window.i18nManager.getCurrentLanguage()), 'zh-CN');
  } finally {
    if (second) await second.close();
    await first.close({ keepData: false });
  }
});

test('the statistics tab never sits over the cards on a narrow or a short window', LONG, async () => {
  await withServer(async (server) => {
    server.ask('layout').catch(() => {});
    for (const viewport of [{ width: 420, height: 700 }, { width: 1000, height: 500 }]) {
      const { context, page } = await S.openPage(browser, server.base, { viewport });
      try {
        await S.waitForSummary(page, 'layout');
        // Every scroll position a person can reach: no card may be under the tab.
        const covered = await page.evaluate(async () => {
          const tab = document.querySelector('.stats-panel-floating');
          const cards = [...document.querySelectorAll('.combined-section, .tab-button')];
          const hits = [];
          const last = document.documentElement.scrollHeight - window.innerHeight;
          for (let y = 0; y <= last; y += 50) {
            window.scrollTo(0, y);
            await new Promise(requestAnimationFrame);
            const t = tab.getBoundingClientRect();
            for (const card of cards) {
              const c = card.getBoundingClientRect();
              const overlap = Math.min(t.bottom, c.bottom) - Math.max(t.top, c.top) > 1 &&
                Math.min(t.right, c.right) - Math.max(t.left, c.left) > 1;
              if (overlap) hits.push(`${card.className} at scroll ${y}`);
            }
          }
          return hits;
        });
        assert.deepEqual(covered, [], `${viewport.width}×${viewport.height}`);
      } finally {
        await context.close();
      }
    }
  });
});
