'use strict';
// The rounds every client goes through, headless: a reply with text and a PNG;
// the early "still waiting" answer before the client's deadline, then the reply
// to the call that follows; and a box with no display, the person answering on
// the page a little later. Each test file declares them for its client.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { PNG_BASE64 } = require('../../e2e/server_harness.js');
const { REPO } = require('../../e2e/support/launch');
const { withRun } = require('./client-run');
const { reply } = require('./person');

// Markup, an ampersand, quotes, a line break and a non-ASCII sign: any escaping
// (HTML, JSON) or re-encoding on the way shows.
const REPLY = {
  text: '<b>ok</b> & "done"\nsecond line ✓',
  images: [{ name: 'dot.png', mimeType: 'image/png', data: PNG_BASE64 }],
};
const ASKED = (project) => ({ call: { project_directory: project, summary: 'Please review the **change**.', timeout: 120 } });
const DONE = { say: 'Thanks, that settles it.' };
// A round waits for people and clients at most this long before it fails.
const ROUND = { timeout: 150000 };
// Once the person has clicked, the reply reaches the model within milliseconds; this only bounds a failure.
const AFTER_CLICK_MS = 30000;

/** The shortest client deadline the server accepts, as server/limits.hpp has it. */
function minClientDeadline() {
  const limits = fs.readFileSync(path.join(REPO, 'server', 'limits.hpp'), 'utf8');
  const match = /kMinClientDeadline\s*=\s*(\d+)s\b/.exec(limits);
  if (!match) throw new Error('server/limits.hpp names no kMinClientDeadline in seconds');
  return Number(match[1]);
}

function seen(result) {
  const images = result.images.map((i) => `${i.mimeType} (${i.data ? Buffer.from(i.data, 'base64').length : 0} bytes${i.where ? `, ${i.where}` : ''})`);
  return `text blocks ${JSON.stringify(result.text)}, images [${images.join(', ')}]`;
}

/** The model read the reply's text unchanged and got each image as an image block, byte for byte. */
function assertReplyReached(result, sent) {
  assert.ok(result.text.some((text) => text.includes(sent.text)),
    `the model should read the reply ${JSON.stringify(sent.text)} unchanged; it saw ${seen(result)}`);
  assert.equal(result.images.length, sent.images.length,
    `the model should get ${sent.images.length} image block(s); it saw ${seen(result)}`);
  result.images.forEach((image, i) => {
    assert.equal(image.mimeType, sent.images[i].mimeType, `image ${i + 1}'s type; the model saw ${seen(result)}`);
    assert.ok(Buffer.from(image.data || '', 'base64').equals(Buffer.from(sent.images[i].data, 'base64')),
      `image ${i + 1} should reach the model byte-identical; the model saw ${seen(result)}`);
  });
}

/**
 * The person answers the question on the page, `after` ms once it is shown. Fails
 * at once, saying what the model was told, if the call ends before that.
 */
async function personReplies(run, sent, { after = 0, index = 0 } = {}) {
  const ended = run.model.result(index, 600000).then((result) => {
    throw new Error(`the call ended before the person replied; the model saw ${seen(result)}`);
  });
  ended.catch(() => {});
  const page = await Promise.race([run.question(), ended]);
  if (after) await Promise.race([sleep(after), ended]);
  return { page, clickedAt: await Promise.race([reply(page, sent), ended]) };
}

/** The time from the person's click to the result reaching the model, in the test's report. */
function noteTiming(t, what, ms) {
  t.diagnostic(`${what}: the reply reached the model ${ms} ms after the click`);
}

function declareRounds(clientName) {
  test(`${clientName}: a reply with markup and a PNG reaches the model as text and an image block`, ROUND, async (t) => {
    const options = { script: (project) => [ASKED(project), DONE], serverEnv: { QUILLMERE_UI: 'none' } };
    await withRun(clientName, options, 'startHeadless', async (run) => {
      const { clickedAt } = await personReplies(run, REPLY);
      const result = await run.model.result(0, AFTER_CLICK_MS);
      noteTiming(t, `${clientName} text and image`, result.at - clickedAt);
      assertReplyReached(result, REPLY);
      await run.model.stepServed(1);
      assert.deepEqual(await run.exited, { code: 0, signal: null }, 'the client ends its turn cleanly');
    });
  });

  test(`${clientName}: the still-waiting answer tells the model to call again, and the next call gets the reply`, ROUND, async (t) => {
    const deadline = minClientDeadline();
    const options = {
      script: (project) => [ASKED(project), ASKED(project), DONE],
      serverEnv: { QUILLMERE_UI: 'none', QUILLMERE_CLIENT_DEADLINE: String(deadline) },
    };
    await withRun(clientName, options, 'startHeadless', async (run) => {
      const page = await run.question();
      const waiting = await run.model.result(0, (deadline + 30) * 1000);
      const said = waiting.text.join('\n');
      // "the same project_directory", or the very folder it was called with.
      assert.ok(/call(ing)? interactive_feedback again\b/i.test(said) && (/same project_directory/i.test(said) || said.includes(run.project)),
        `the still-waiting result should tell the model to call interactive_feedback again with the same project_directory; it saw ${seen(waiting)}`);
      await run.tap.waitFor((log) => log.toolCalls().filter((c) => !c.params.inputResponses).length >= 2, 'the model\'s second call reached the server');
      const clickedAt = await reply(page, REPLY);
      const answered = await run.model.result(1, AFTER_CLICK_MS);
      noteTiming(t, `${clientName} reply to the second call`, answered.at - clickedAt);
      assertReplyReached(answered, REPLY);
      await run.model.stepServed(2);
    });
  });

  test(`${clientName}: on a box with no display the question waits on the page for the person`, ROUND, async (t) => {
    // The registration as printed (it asks for the desktop window); there is no display.
    const options = { script: (project) => [ASKED(project), DONE] };
    await withRun(clientName, options, 'startHeadless', async (run) => {
      const { clickedAt } = await personReplies(run, REPLY, { after: 2000 });
      const result = await run.model.result(0, AFTER_CLICK_MS);
      noteTiming(t, `${clientName} headless, answered after 2 s`, result.at - clickedAt);
      assertReplyReached(result, REPLY);
      await run.model.stepServed(1);
      assert.deepEqual(await run.exited, { code: 0, signal: null }, 'the client ends its turn cleanly');
    });
  });
}

module.exports = { declareRounds, REPLY, ASKED, DONE, ROUND, AFTER_CLICK_MS, assertReplyReached, personReplies, noteTiming, seen };
