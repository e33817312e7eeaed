'use strict';
// Assistants started while a feedback server runs for their data folder join
// it: their questions wait side by side on its one page. When that server goes
// away, an assistant whose question still waits serves it itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startMcp, startServer, openPage, api } = require('./server_harness.js');

const ask = (assistant, project) =>
  assistant.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project, summary: `About ${project}` } }, undefined, {
    timeout: 100000,
  });

async function waitFor(check, what, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const waitingQuestions = async (base) => (await (await api(base, '/api/inbox')).json()).questions;

test('assistants join the running server, and one whose server was killed still gets its answer', { timeout: 120000 }, async () => {
  const server = await startServer(['serve']);
  const assistants = [];
  try {
    const a = await startMcp({}, { dataDir: server.dataDir, clientName: 'assistant-a' });
    assistants.push(a);
    const b = await startMcp({}, { dataDir: server.dataDir, clientName: 'assistant-b' });
    assistants.push(b);
    assert.equal(a.base, server.base, 'the first assistant joined the server');
    assert.equal(b.base, server.base, 'and so did the second');
    assert.ok(fs.existsSync(path.join(server.dataDir, 'server.json')));

    const callA = ask(a, '/work/alpha');
    const callB = ask(b, '/work/beta');
    const questions = await waitFor(async () => {
      const waiting = await waitingQuestions(server.base);
      return waiting.length === 2 && waiting;
    }, 'both questions in the inbox');
    assert.deepEqual(questions.map((q) => [q.project_directory, q.asked_by]).sort(), [
      ['/work/alpha', 'assistant-a'],
      ['/work/beta', 'assistant-b'],
    ]);

    const page = await openPage(server.base);
    const beta = questions.find((q) => q.asked_by === 'assistant-b');
    page.send({ type: 'submit_feedback', feedback: 'for b', images: [], session_id: beta.session_id });
    assert.equal((await callB).content[0].text, 'for b');
    await page.close();

    // The server dies without a word; the first assistant's question is still open.
    server.child.kill('SIGKILL');
    await server.exited;
    const base = await waitFor(() => /listening on (http:\/\/[^\s]+)/.exec(a.log.text)?.[1].replace(/\/$/, ''), 'the assistant to serve itself');
    assert.notEqual(base, server.base);
    const [alpha] = await waitFor(async () => {
      const waiting = await waitingQuestions(base);
      return waiting.length === 1 && waiting;
    }, 'the question on the new server');
    assert.equal(alpha.project_directory, '/work/alpha');
    assert.equal(alpha.asked_by, 'assistant-a', 'the new server knows who asked');

    const again = await openPage(base);
    again.send({ type: 'submit_feedback', feedback: 'for a, after all', images: [] });
    const answered = await callA;
    assert.equal(answered.content[0].text, 'for a, after all');
    assert.ok(!answered.isError);
    await again.close();

    // The second assistant now joins the first, which became the server.
    const callB2 = ask(b, '/work/beta');
    await waitFor(async () => (await waitingQuestions(base)).some((q) => q.asked_by === 'assistant-b'), 'the next question on the new server');
    const page3 = await openPage(base);
    page3.send({ type: 'submit_feedback', feedback: 'b again', images: [] });
    assert.equal((await callB2).content[0].text, 'b again');
    await page3.close();
  } finally {
    for (const assistant of assistants) await assistant.close();
    await server.stop();
  }
});

test('a joined assistant that goes away takes only its own question with it; --alone serves on its own', { timeout: 60000 }, async () => {
  const server = await startServer(['serve']);
  const assistants = [];
  try {
    const a = await startMcp({}, { dataDir: server.dataDir, clientName: 'stays' });
    assistants.push(a);
    const b = await startMcp({}, { dataDir: server.dataDir, clientName: 'leaves' });
    const callA = ask(a, '/work/stays');
    ask(b, '/work/leaves').catch(() => {});
    await waitFor(async () => (await waitingQuestions(server.base)).length === 2, 'both questions');
    process.kill(b.transport.pid, 'SIGKILL');
    const left = await waitFor(async () => {
      const waiting = await waitingQuestions(server.base);
      return waiting.length === 1 && waiting;
    }, 'the killed assistant’s question to leave');
    assert.equal(left[0].asked_by, 'stays');

    const alone = await startMcp({}, { dataDir: server.dataDir, args: ['mcp', '--alone'] });
    assistants.push(alone);
    assert.notEqual(alone.base, server.base, '--alone does not join');

    const page = await openPage(server.base);
    page.send({ type: 'submit_feedback', feedback: 'still here', images: [] });
    assert.equal((await callA).content[0].text, 'still here');
    await page.close();
  } finally {
    for (const assistant of assistants) await assistant.close();
    await server.stop();
  }
});
