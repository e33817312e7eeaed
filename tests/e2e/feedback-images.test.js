'use strict';
// Big image replies in chromium: the bytes travel as binary frames and reach
// the MCP client unchanged; the base64 `submit_feedback` still works for a page
// that does not use frames; a connection lost halfway still delivers the whole
// reply, once.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');

const { withServer } = S;

const LONG = { timeout: 240000 };
const TWO_MB = 2 * 1024 * 1024;

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

function images(count, size) {
  return Array.from({ length: count }, (_, i) => ({
    name: `shot-${i}.png`, mimeType: 'image/png', buffer: S.pngOfSize(size, i + 1),
  }));
}

/** Counts the binary frames the page sends; `dropAfter` closes the socket after that many. */
async function watchFrames(page, { dropAfter = 0 } = {}) {
  await page.evaluate((drop) => {
    const manager = window.feedbackApp.webSocketManager;
    const sendBinary = manager.sendBinary.bind(manager);
    window.__binaryFrames = 0;
    window.__dropped = false;
    manager.sendBinary = (data) => {
      const sent = sendBinary(data);
      window.__binaryFrames += 1;
      if (drop && !window.__dropped && window.__binaryFrames === drop) {
        window.__dropped = true;
        manager.websocket.close(4000, 'dropped by the test');
      }
      return sent;
    };
  }, dropAfter);
}

async function attachAndSend(page, files, text) {
  await page.setInputFiles('#combinedImageUploadArea input[type="file"]', files);
  await page.waitForFunction((n) => window.feedbackApp.imageHandler.getImages().length === n, files.length);
  await page.fill('#combinedFeedbackText', text);
  await page.click('#submitBtn');
}

function assertSameImages(result, files) {
  const got = S.imagesOf(result);
  assert.equal(got.length, files.length);
  got.forEach((image, i) => {
    assert.equal(image.mimeType, 'image/png');
    assert.ok(Buffer.from(image.data, 'base64').equals(files[i].buffer), `image ${i + 1} arrived unchanged`);
  });
}

test('ten 2 MB images reach the MCP client byte-identical as binary frames', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('Ten big screenshots, please');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'big screenshots');
    assert.equal(await page.evaluate(() => window.feedbackApp.webSocketManager.acceptsBinaryImages), true);
    const srcs = await (async () => {
      await page.setInputFiles('#combinedImageUploadArea input[type="file"]', images(1, 1000));
      await page.waitForSelector('#combinedImageUploadArea .image-preview-item img');
      const src = await page.getAttribute('#combinedImageUploadArea .image-preview-item img', 'src');
      await page.click('#combinedImageUploadArea .image-remove-btn[data-index="0"]');
      return src;
    })();
    assert.match(srcs, /^blob:/, 'previews show object URLs');

    await watchFrames(page);
    const files = images(10, TWO_MB);
    await attachAndSend(page, files, 'all ten');
    const result = await call;
    assert.equal(S.textOf(result), 'all ten');
    assertSameImages(result, files);
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    assert.equal(await page.evaluate(() => window.__binaryFrames), 10);
    assert.equal(await page.evaluate(() => window.feedbackApp.outgoingReply), null);
    assert.deepEqual(problems, []);
  });
});

test('a page that does not use binary frames still sends base64 images in submit_feedback', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('The JSON way');
    const { page, problems } = await S.openPage(browser, server.base);
    await S.waitForSummary(page, 'JSON way');
    await page.evaluate(() => { window.feedbackApp.webSocketManager.acceptsBinaryImages = false; });
    await watchFrames(page);
    const files = images(2, 300000);
    await attachAndSend(page, files, 'as base64');
    const result = await call;
    assert.equal(S.textOf(result), 'as base64');
    assertSameImages(result, files);
    assert.equal(await page.evaluate(() => window.__binaryFrames), 0);
    assert.deepEqual(problems, []);
  });
});

test('a connection lost halfway through the images still delivers the whole reply once', LONG, async () => {
  await withServer(async (server) => {
    const call = server.ask('Drop me halfway');
    const { page } = await S.openPage(browser, server.base);
    await S.recordToasts(page);
    await S.waitForSummary(page, 'Drop me halfway');
    await watchFrames(page, { dropAfter: 5 });
    const files = images(10, 1024 * 1024);
    await attachAndSend(page, files, 'despite the drop');
    const result = await call;
    assert.equal(S.textOf(result), 'despite the drop');
    assertSameImages(result, files);
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    assert.equal(await page.evaluate(() => window.__dropped), true);
    assert.ok(await page.evaluate(() => window.__binaryFrames) >= 15, 'the reply went out again after the drop');
    assert.equal(await page.evaluate(() => window.feedbackApp.outgoingReply), null);
    assert.equal((server.log.text.match(/ answered \(/g) || []).length, 1, 'the session was answered once');
    assert.deepEqual((await S.toasts(page)).filter((t) => /not accepted|已提交|already/i.test(t)), []);
  });
});
