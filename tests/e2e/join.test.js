'use strict';
// Assistants started while a feedback server runs for their data folder join
// it: their questions wait side by side on its one page. When that server goes
// away, an assistant whose question still waits serves it itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CallToolResultSchema, CreateTaskResultSchema } = require('@modelcontextprotocol/sdk/types.js');
const { startMcp, startServer, openPage, api } = require('./server_harness.js');
const { step } = require('./support/steps');

const ask = (assistant, project) =>
  step(`the call asking about ${project}`, assistant.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project, summary: `About ${project}` } }, undefined, {
    timeout: 100000,
  }));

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

// Each kind of request an assistant may have in flight when its server dies:
// sent while the server is stopped, then the server is killed. The joined
// `quillmere mcp` takes over and answers it, and its task (made before) is there
// under the same id, its question asked again on the new server.
const inFlight = [
  { kind: 'ping', send: (a) => a.client.ping(), check: (answer) => assert.deepEqual(answer, {}) },
  { kind: 'tools/list', send: (a) => a.client.listTools(), check: (answer) => assert.equal(answer.tools[0].name, 'interactive_feedback') },
  {
    kind: 'tasks/get',
    send: (a, task) => a.client.experimental.tasks.getTask(task.taskId),
    check: (answer, task) => assert.deepEqual([answer.taskId, answer.status], [task.taskId, 'working']),
  },
  {
    kind: 'tasks/result',
    send: (a, task) => a.client.experimental.tasks.getTaskResult(task.taskId, CallToolResultSchema),
    check: (answer) => assert.equal(answer.content[0].text, 'for the task'),
  },
  { kind: 'a waiting tools/call', send: (a) => ask(a, '/work/call'), check: (answer) => assert.equal(answer.content[0].text, 'for the call') },
];

test('a joined assistant whose server is killed answers every request it had in flight and keeps its task', { timeout: 120000 }, async (t) => {
  for (const c of inFlight) {
    await t.test(c.kind, () => answersAfterTakeover(c));
  }
});

async function answersAfterTakeover(c) {
  const server = await startServer(['serve']);
  const assistants = [];
  try {
    const a = await startMcp({}, { dataDir: server.dataDir, clientName: 'polls' });
    assistants.push(a);
    const { task } = await a.client.request(
      { method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: '/work/task', summary: 'As a task' } } },
      CreateTaskResultSchema,
      { task: { ttl: 600000 } },
    );
    await waitFor(async () => (await waitingQuestions(server.base)).length === 1, "the task's question");

    process.kill(server.child.pid, 'SIGSTOP');
    const answer = c.send(a, task);
    answer.catch(() => {}); // awaited below, once the person has answered on the new server
    server.child.kill('SIGKILL');
    await server.exited;
    const base = await waitFor(() => /listening on (http:\/\/[^\s]+)/.exec(a.log.text)?.[1].replace(/\/$/, ''), 'the assistant to serve itself');
    const expected = c.kind === 'a waiting tools/call' ? ['/work/call', '/work/task'] : ['/work/task'];
    const questions = await waitFor(async () => {
      const waiting = await waitingQuestions(base).catch((error) => {
        throw new Error(`the assistant's own server at ${base} does not answer (${error.cause?.code ?? error.message}); its log ends:\n${a.log.text.slice(-1500)}`);
      });
      return waiting.length === expected.length && waiting;
    }, 'the questions asked again on the new server');
    assert.deepEqual(questions.map((q) => q.project_directory).sort(), expected);

    const again = await a.client.experimental.tasks.getTask(task.taskId);
    assert.deepEqual([again.taskId, again.status], [task.taskId, 'working'], 'the same task, still working');
    const page = await openPage(base);
    const byProject = Object.fromEntries(questions.map((q) => [q.project_directory, q.session_id]));
    page.send({ type: 'submit_feedback', feedback: 'for the task', images: [], session_id: byProject['/work/task'] });
    if (byProject['/work/call']) page.send({ type: 'submit_feedback', feedback: 'for the call', images: [], session_id: byProject['/work/call'] });
    c.check(await answer, task);
    const result = await a.client.experimental.tasks.getTaskResult(task.taskId, CallToolResultSchema);
    assert.equal(result.content[0].text, 'for the task', "the task's result");
    await page.close();
  } finally {
    for (const assistant of assistants) await assistant.close();
    await server.stop();
  }
}
