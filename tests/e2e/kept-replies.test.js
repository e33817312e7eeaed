'use strict';
// A reply the person sent while no call waited (after a "still waiting" answer)
// is kept on disk: it survives the server being killed, and only its own
// question's next call gets it, with its image byte for byte.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startMcp, openPage, PNG_BASE64, tempDataDir } = require('./server_harness.js');
const { step } = require('./support/steps');

const PROJECT = '/tmp/kept-reply-project';
const SHORT = { timeout: 15000 };

// Polls the file system until `holds()`; fails saying what was awaited.
async function waitUntil(holds, what, timeoutMs = 10000) {
  for (const end = Date.now() + timeoutMs; !holds(); ) {
    if (Date.now() > end) throw new Error(`still not true after ${timeoutMs} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function ask(server, args) {
  return step(`the call asking "${args.summary}"`, server.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: PROJECT, ...args } }, undefined, SHORT));
}

test('a kept reply survives kill -9 of the server and goes only to its own question\'s next call', async () => {
  const dataDir = tempDataDir();
  const first = await startMcp({ QUILLMERE_CLIENT_DEADLINE: '3' }, { dataDir, clientName: 'assistant-x' });
  let second = null;
  let other = null;
  try {
    const page = await openPage(first.base);
    const early = await ask(first, { summary: 'Drop the users table?' });
    assert.equal(early.structuredContent.status, 'still_waiting', 'the call answered before the client deadline');
    const sessionId = early.structuredContent.session_id;
    page.send({
      type: 'submit_feedback',
      session_id: sessionId,
      feedback: 'yes, drop the users table',
      images: [{ name: 'plan.png', type: 'image/png', data: PNG_BASE64 }],
      settings: {},
    });
    await page.next('feedback_received');
    const file = path.join(dataDir, 'kept-replies', `${sessionId}.json`);
    await first.log.waitFor(/the reply is kept for the assistant's next call/);
    await waitUntil(() => fs.existsSync(file), `the kept reply is on disk at ${file}`);
    page.close();
    process.kill(first.transport.pid, 'SIGKILL');
    await first.client.close().catch(() => {});

    // Another assistant on the same project asks first: its question is its own.
    other = await startMcp({}, { dataDir, clientName: 'assistant-y' });
    const foreign = await ask(other, { summary: 'Force-push main?', timeout: 1 });
    assert.equal(foreign.structuredContent.status, 'timed_out', `Y was handed: ${foreign.content[0].text}`);

    second = await startMcp({}, { dataDir, clientName: 'assistant-x' });
    const result = await ask(second, { summary: 'Drop the users table?', session_id: sessionId });
    assert.equal(result.content[0].text, 'yes, drop the users table');
    assert.equal(result.content[1].type, 'image');
    assert.equal(result.content[1].data, PNG_BASE64, 'the image byte for byte');
    await waitUntil(() => !fs.existsSync(file), 'a reply handed over is no longer kept');
  } finally {
    await other?.close();
    await second?.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
