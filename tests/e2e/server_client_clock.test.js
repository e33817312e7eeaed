'use strict';
// A question outlives the assistant's own clock: with the official SDK client
// over stdio, a task polled past a short request time-out, the early "still
// waiting" answer before the client's deadline, a client that cancels, and the
// structured result checked against the tool's output schema.
const test = require('node:test');
const assert = require('node:assert/strict');
const { CallToolResultSchema, CreateTaskResultSchema } = require('@modelcontextprotocol/sdk/types.js');
const { AjvJsonSchemaValidator } = require('@modelcontextprotocol/sdk/validation/ajv');
const fs = require('node:fs');
const { startMcp, openPage, api, serverBin, tempDataDir } = require('./server_harness.js');
const { waitForListening } = require('./support/launch');
const { step } = require('./support/steps');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SHORT = { timeout: 3000 }; // every single request must finish within 3 s

function answer(page, text) {
  page.send({ type: 'submit_feedback', feedback: text, images: [], settings: {} });
  return page.next('feedback_received');
}

async function saveDraft(base, project, text) {
  const saved = await api(base, '/api/draft', { method: 'POST', body: { project_directory: project, text, images: [] } });
  assert.equal(saved.status, 200);
}

async function draftOf(base, project) {
  return (await (await api(base, '/api/draft?project=' + encodeURIComponent(project))).json()).draft;
}

test('a task is polled past a 3 s request time-out and gives the reply the person sends at ~9 s', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    await server.client.listTools({}, SHORT);
    const { task } = await server.client.request(
      { method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: '/tmp/task-p', summary: 'as a task' } } },
      CreateTaskResultSchema,
      { ...SHORT, task: { ttl: 600000 } },
    );
    assert.equal(task.status, 'working');
    assert.match(task.statusMessage, new RegExp(server.base));
    await page.next('session_updated');

    const answered = step('the reply sent at ~9 s', sleep(9000).then(() => answer(page, 'answered after nine seconds')));
    let polled = task;
    let polls = 0;
    while (polled.status === 'working') {
      await sleep(polled.pollInterval);
      polled = await server.client.experimental.tasks.getTask(task.taskId, SHORT);
      polls += 1;
    }
    await answered;
    assert.equal(polled.status, 'completed');
    assert.ok(polls >= 5, `polled across the wait (${polls} polls)`);
    const result = await server.client.experimental.tasks.getTaskResult(task.taskId, CallToolResultSchema, SHORT);
    assert.equal(result.content[0].text, 'answered after nine seconds');
    assert.equal(result.structuredContent.status, 'replied');
    assert.equal(result._meta['io.modelcontextprotocol/related-task'].taskId, task.taskId);

    // The SDK's own generator form runs a task to its result as well.
    const second = step('the call run through callToolStream', (async () => {
      for await (const message of server.client.experimental.tasks.callToolStream(
        { name: 'interactive_feedback', arguments: { project_directory: '/tmp/task-p', summary: 'again' } },
        CallToolResultSchema,
        { ...SHORT, task: { ttl: 60000 } },
      )) {
        if (message.type === 'result') return message.result;
        if (message.type === 'error') throw message.error;
      }
      throw new Error('the stream ended without a result');
    })());
    await page.next((m) => m.type === 'session_updated');
    await answer(page, 'streamed');
    assert.equal((await second).content[0].text, 'streamed');
    await page.close();
  } finally {
    await server.close();
  }
});

test('tasks/cancel ends the question on the page and keeps what the person typed', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    const project = '/tmp/task-cancel';
    const { task } = await server.client.request(
      { method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: project } } },
      CreateTaskResultSchema,
      { ...SHORT, task: {} },
    );
    const opened = await page.next('session_updated');
    await saveDraft(server.base, project, 'half a thought');
    const cancelled = await server.client.experimental.tasks.cancelTask(task.taskId, SHORT);
    assert.equal(cancelled.status, 'cancelled');
    const update = await page.next((m) => m.type === 'status_update' && m.status_info.status === 'completed');
    assert.equal(update.status_info.session_id, opened.session_info.session_id);
    assert.equal((await draftOf(server.base, project)).text, 'half a thought');
    await assert.rejects(server.client.experimental.tasks.getTaskResult('no-such-task', CallToolResultSchema, SHORT), /Unknown task/);
    await page.close();
  } finally {
    await server.close();
  }
});

test('before the client deadline the call answers "still waiting", and the next call picks the question up', async () => {
  const server = await startMcp({ QUILLMERE_CLIENT_DEADLINE: '3' });
  try {
    const page = await openPage(server.base);
    const project = '/tmp/deadline-p';
    await server.client.listTools({}, SHORT);
    const first = await server.client.callTool(
      { name: 'interactive_feedback', arguments: { project_directory: project, summary: 'the question' } },
      undefined,
      SHORT,
    );
    const opened = await page.next('session_updated');
    assert.equal(first.isError, false);
    assert.equal(first.structuredContent.status, 'still_waiting');
    assert.equal(first.structuredContent.session_id, opened.session_info.session_id);
    assert.match(first.content[0].text, /call interactive_feedback again now with project_directory "\/tmp\/deadline-p" and session_id "[0-9a-f-]{36}"/);
    const letGo = await page.next((m) => m.type === 'status_update' && m.status_info.awaited === false);
    assert.equal(letGo.status_info.status, 'waiting', 'the question stays open on the page');

    const second = step('the call asked again after "still waiting"', server.client.callTool(
      { name: 'interactive_feedback', arguments: { project_directory: project, summary: 'asked again' } },
      undefined,
      { timeout: 30000 },
    ));
    await page.next((m) => m.type === 'status_update' && m.status_info.awaited === true);
    await answer(page, 'the answer');
    const result = await second;
    assert.equal(result.content[0].text, 'the answer');
    assert.equal(result.structuredContent.session_id, opened.session_info.session_id, 'the same session');
    assert.ok(!page.messages.some((m) => m.type === 'session_updated'), 'no second question was opened');
    await page.close();
  } finally {
    await server.close();
  }
});

test("a client that gives up leaves the question open; its next call picks it up; results pass the SDK's schema check", async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    const project = '/tmp/cancel-p';
    const { tools } = await server.client.listTools({}, SHORT);
    const tool = tools.find((t) => t.name === 'interactive_feedback');
    assert.equal(tool.annotations.readOnlyHint, true);
    assert.match(tool.icons[0].src, /^data:image\/svg\+xml;base64,/);
    assert.match(server.client.getInstructions(), /same project_directory and the session_id/);

    // The SDK's own time-out fires: it sends notifications/cancelled.
    await assert.rejects(
      server.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project } }, undefined, { timeout: 1500 }),
      /timed out/i,
    );
    const opened = await page.next('session_updated');
    const letGo = await page.next((m) => m.type === 'status_update' && m.status_info.awaited === false);
    assert.equal(letGo.status_info.session_id, opened.session_info.session_id);

    const again = step('the call that picks the question up again', server.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project } }));
    await page.next((m) => m.type === 'status_update' && m.status_info.awaited === true);
    await answer(page, 'picked up');
    const result = await again;
    assert.equal(result.structuredContent.session_id, opened.session_info.session_id);

    // callTool validated structuredContent against outputSchema (it throws when they disagree);
    // the SDK's validator says the same of this result and refuses a wrong one.
    const check = new AjvJsonSchemaValidator().getValidator(tool.outputSchema);
    assert.equal(check(result.structuredContent).valid, true);
    assert.equal(check({ ...result.structuredContent, status: 'maybe' }).valid, false);
    await page.close();
  } finally {
    await server.close();
  }
});

test('a 2026-07-28 client negotiates that revision and gets the reply of a plain call and of a task', async () => {
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  const z = await import('zod');
  const dataDir = tempDataDir();
  const env = { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0' };
  const transport = new StdioClientTransport({ command: serverBin, args: ['mcp'], env, stderr: 'pipe' });
  const listening = waitForListening(transport.stderr);
  const client = new Client(
    { name: 'modern-assistant', version: '2.0.0' },
    {
      versionNegotiation: { mode: 'auto', probe: { timeoutMs: 5000 } },
      capabilities: { extensions: { 'io.modelcontextprotocol/tasks': {} } },
    },
  );
  try {
    await client.connect(transport, { timeout: 10000 });
    assert.equal(client.getProtocolEra(), 'modern');
    assert.match(client.getInstructions(), /same project_directory and the session_id/);
    const page = await openPage(await listening);
    const { tools } = await client.listTools(undefined, SHORT);
    assert.equal(tools[0].annotations.readOnlyHint, true);

    // This client takes tasks, so the call comes back as one, polled with tasks/get alone.
    client.acceptResultType('tools/call', 'task');
    const loose = z.looseObject({});
    let task = await client.request(
      { method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: '/tmp/modern', summary: 'modern' } } },
      loose,
      SHORT,
    );
    assert.equal(task.resultType, 'task');
    assert.equal(typeof task.ttlMs, 'number');
    await page.next('session_updated');
    await answer(page, 'modern reply');
    while (task.status === 'working') {
      await sleep(task.pollIntervalMs);
      task = await client.request({ method: 'tasks/get', params: { taskId: task.taskId } }, loose, SHORT);
    }
    assert.equal(task.status, 'completed');
    assert.equal(task.result.content[0].text, 'modern reply');
    assert.equal(task.result.structuredContent.status, 'replied');
    await assert.rejects(client.request({ method: 'tasks/get', params: { taskId: 'nope' } }, loose, SHORT), /Unknown task/);

    // A client without the extension on its request gets the plain call's reply, checked against the schema.
    const plain = new Client({ name: 'modern-plain', version: '2.0.0' }, { versionNegotiation: { mode: { pin: '2026-07-28' } } });
    const plainTransport = new StdioClientTransport({ command: serverBin, args: ['mcp'], env: { ...env, QUILLMERE_DATA_DIR: tempDataDir() }, stderr: 'pipe' });
    const plainListening = step('waiting for the plain client\'s server to listen', waitForListening(plainTransport.stderr));
    await plain.connect(plainTransport, { timeout: 10000 });
    try {
      const plainPage = await openPage(await plainListening);
      await plain.listTools(undefined, SHORT);
      const call = step('the call of the plain 2026-07-28 client', plain.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/modern-plain' } }, { timeout: 30000 }));
      await plainPage.next('session_updated');
      await answer(plainPage, 'plain modern reply');
      const result = await call;
      assert.equal(result.content[0].text, 'plain modern reply');
      assert.equal(result.structuredContent.status, 'replied');
      await plainPage.close();
    } finally {
      await plain.close();
    }
    await page.close();
  } finally {
    await client.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
