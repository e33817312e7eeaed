'use strict';
// The MCP tool end to end: the official SDK client starts `quillmere mcp`, a
// scripted page answers over the WebSocket, and the client gets the reply.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startMcp, openPage, api, PNG_BASE64 } = require('./server_harness.js');
const { step } = require('./support/steps');

test('tools/list offers interactive_feedback with its arguments', async () => {
  const server = await startMcp();
  try {
    const { tools } = await server.client.listTools();
    const tool = tools.find((t) => t.name === 'interactive_feedback');
    assert.ok(tool, 'interactive_feedback is listed');
    assert.deepEqual(Object.keys(tool.inputSchema.properties).sort(), ['project_directory', 'session_id', 'summary', 'timeout']);
    assert.equal(tool.inputSchema.properties.timeout.default, 600);
  } finally {
    await server.close();
  }
});

test('a page connected before the call gets the new session and its reply reaches the client with the image', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    page.send({ type: 'get_status' });
    const idle = await page.next('status_update');
    assert.equal(idle.status_info.session_id, null, 'no session before the call');

    const call = step('the call asking about project-x', server.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/project-x', summary: 'Done: **refactored** <script>alert(1)</script>', timeout: 60 },
    }));
    const announced = await page.next('session_updated');
    assert.equal(announced.action, 'new_session_created');
    assert.equal(announced.session_info.project_directory, '/tmp/project-x');
    assert.equal(announced.session_info.status, 'waiting');

    const current = await (await api(server.base, '/api/current-session')).json();
    assert.equal(current.session_id, announced.session_info.session_id);
    assert.match(current.summary, /refactored/);

    // The page markup carries the id, escaped; the summary never lands in the markup.
    const html = await (await api(server.base, '/')).text();
    assert.ok(html.includes(current.session_id));
    assert.ok(!html.includes('<script>alert(1)</script>'));

    page.send({
      type: 'submit_feedback',
      feedback: 'Looks good, ship it',
      images: [{ name: 'dot.png', size: 70, type: 'image/png', data: PNG_BASE64, timestamp: Date.now() }],
      settings: { image_size_limit: 0, enable_base64_detail: false },
    });
    const received = await page.next('feedback_received');
    assert.equal(received.messageCode, 'session.feedbackSubmitted');

    const result = await call;
    assert.equal(result.isError, false);
    assert.deepEqual(result.content, [
      { type: 'text', text: 'Looks good, ship it' },
      { type: 'image', data: PNG_BASE64, mimeType: 'image/png' },
    ]);

    // A second reply to the answered session is refused with a clear error and kept.
    page.send({ type: 'submit_feedback', feedback: 'one more thing', images: [] });
    const refused = await page.next('error');
    assert.match(refused.message, /already answered/);
    const after = await (await api(server.base, '/api/current-session')).json();
    assert.equal(after.status, 'feedback_submitted');
    assert.equal(after.late_replies[0].content, 'one more thing');
    await page.close();
  } finally {
    await server.close();
  }
});

test('progress keeps a one-second client time-out alive while the person takes longer', async () => {
  const server = await startMcp({ QUILLMERE_PROGRESS_INTERVAL: '0.2' });
  try {
    const page = await openPage(server.base);
    // The person answers after a dozen progress notifications 0.2 s apart: well past the client's 1 s.
    const progress = [];
    let past = null;
    const pastTheClientTimeout = new Promise((resolve) => {
      past = resolve;
    });
    const call = step('the call for a slow reviewer', server.client.callTool(
      { name: 'interactive_feedback', arguments: { summary: 'slow reviewer', timeout: 60 } },
      undefined,
      {
        timeout: 1000,
        resetTimeoutOnProgress: true,
        onprogress: (p) => {
          progress.push(p);
          if (progress.length === 12) past();
        },
      },
    ));
    await page.next('session_updated');
    await pastTheClientTimeout;
    page.send({ type: 'submit_feedback', feedback: 'finally', images: [] });
    const result = await call;
    assert.equal(result.content[0].text, 'finally');
    assert.ok(progress.length >= 2, 'progress notifications arrived while waiting');
    assert.ok(progress[1].progress > progress[0].progress, 'progress increases');
    await page.close();
  } finally {
    await server.close();
  }
});

test('a cancelled call leaves the question open; the reply sent meanwhile goes to the next call for the project', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    const controller = new AbortController();
    const call = step('the call to be cancelled', server.client.callTool(
      { name: 'interactive_feedback', arguments: { project_directory: '/tmp/cancelled', summary: 'to be cancelled', timeout: 60 } },
      undefined,
      { signal: controller.signal },
    ));
    const announced = await page.next('session_updated');
    controller.abort('user changed their mind');
    await assert.rejects(call);
    const update = await page.next((m) => m.type === 'status_update' && m.status_info.awaited === false);
    assert.equal(update.status_info.session_id, announced.session_info.session_id);
    assert.equal(update.status_info.status, 'waiting');

    // The person answers while no call waits: acknowledged, kept, and handed to the next call.
    page.send({ type: 'submit_feedback', feedback: 'sent meanwhile', images: [] });
    await page.next('feedback_received');
    const next = await server.client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/cancelled' } });
    assert.equal(next.content[0].text, 'sent meanwhile');
    assert.equal(next.structuredContent.session_id, announced.session_info.session_id);
    await page.close();
  } finally {
    await server.close();
  }
});

test('a call that times out returns an error result and closes the session', async () => {
  const server = await startMcp();
  try {
    const result = await server.client.callTool({
      name: 'interactive_feedback',
      arguments: { summary: 'nobody answers', timeout: 1 },
    });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /timed out/);
    const current = await (await api(server.base, '/api/current-session')).json();
    assert.equal(current.status, 'timeout');
  } finally {
    await server.close();
  }
});

test('bad tool arguments and unknown tools are reported, and the server keeps serving', async () => {
  const server = await startMcp();
  try {
    const cases = [
      { arguments: { summary: 42 }, pattern: /summary/ },
      { arguments: { summary: 'x', timeout: 'soon' }, pattern: /timeout/ },
      { arguments: { summary: 'x', timeout: -5 }, pattern: /timeout/ },
    ];
    for (const c of cases) {
      const result = await server.client.callTool({ name: 'interactive_feedback', arguments: c.arguments });
      assert.equal(result.isError, true, JSON.stringify(c.arguments));
      assert.match(result.content[0].text, c.pattern);
    }
    await assert.rejects(server.client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool/);
    await server.client.ping();
  } finally {
    await server.close();
  }
});
