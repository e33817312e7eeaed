'use strict';
// The person at the feedback page, played over its WebSocket as the page does.
const { Page } = require('../../e2e/server_harness.js');

/** Connects to the page at `base` and resolves once a question is shown there, with the page. */
async function openQuestion(base, timeoutMs = 60000) {
  const page = new Page(base);
  await page.opened;
  const hello = await page.next('connection_established', timeoutMs);
  if (!hello.session_id) await page.next((m) => m.type === 'session_updated' && m.session_info, timeoutMs);
  return page;
}

/**
 * Sends the reply ({ text, images: [{ name, mimeType, data (base64) }] }) and
 * resolves with the time of the click once the server has taken it.
 */
async function reply(page, { text, images = [] }) {
  const clickedAt = Date.now();
  page.send({
    type: 'submit_feedback',
    feedback: text,
    images: images.map((image) => ({
      name: image.name, type: image.mimeType, size: Buffer.from(image.data, 'base64').length, data: image.data,
    })),
    settings: {},
  });
  const answer = await page.next((m) => m.type === 'feedback_received' || m.type === 'error', 20000);
  if (answer.type === 'error') throw new Error(`the page refused the reply: ${JSON.stringify(answer)}`);
  return clickedAt;
}

module.exports = { openQuestion, reply };
