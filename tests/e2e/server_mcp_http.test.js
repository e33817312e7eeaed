'use strict';
// The MCP port as an assistant on another machine uses it: the official SDK
// client over Streamable HTTP, reaching the port through a plain TCP forwarder
// (standing in for `ssh -R`), with the bearer token from the data folder; and
// the door that keeps everyone else, and everything but /mcp, out.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { CallToolResultSchema, CreateTaskResultSchema } = require('@modelcontextprotocol/sdk/types.js');
const { startServer, startMcp, openPage, serverBin } = require('./server_harness.js');
const { mcpAddress, forward } = require('./support/remote');
const { step } = require('./support/steps');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SHORT = { timeout: 3000 };

async function startWithMcpPort(env = {}) {
  const server = await startServer(['serve', '--mcp-port', '0'], env);
  const mcp = await mcpAddress(server.log);
  const token = fs.readFileSync(path.join(server.dataDir, 'mcp-token'), 'utf8').trim();
  return { server, mcp, token };
}

function answer(page, text) {
  page.send({ type: 'submit_feedback', feedback: text, images: [], settings: {} });
  return page.next('feedback_received');
}

function post(url, body, headers = {}) {
  return fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

// Sends a request head and then `pieces` of its body, never ending it, and
// resolves with the server's answer once the server has closed its side: an
// answer can come only from a server that stopped reading at the limit.
function sendUnfinished(port, head, pieces = []) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer within 10 s to an unfinished body past the limit; got: ${JSON.stringify(text.slice(0, 300))}`));
    }, 10000);
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      const [fields, body] = text.split('\r\n\r\n');
      resolve({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(fields)?.[1]), fields, body });
    };
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', done);
    // Writing on after the server closed may fail; the answer came first.
    socket.on('error', (error) => (text ? done() : reject(error)));
    socket.write(head);
    for (const piece of pieces) socket.write(piece);
  });
}

const chunks = (count, size = 64 * 1024) => Array.from({ length: count }, () => `${size.toString(16)}\r\n${'x'.repeat(size)}\r\n`);

const INITIALIZE = {
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
};

test('an assistant behind a forwarded port asks, gets the reply with progress on the way, runs a task and ends its session', async () => {
  const { server, mcp, token } = await startWithMcpPort({ QUILLMERE_PROGRESS_INTERVAL: '0.3' });
  const tunnel = await forward(mcp.port);
  const remoteUrl = `http://127.0.0.1:${tunnel.port}/mcp`;
  try {
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.equal(fs.statSync(path.join(server.dataDir, 'mcp-token')).mode & 0o777, 0o600);
    const page = await openPage(server.base);
    const transport = new StreamableHTTPClientTransport(new URL(remoteUrl), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: 'remote-assistant', version: '1.0.0' });
    await client.connect(transport);
    assert.match(transport.sessionId, /^[0-9a-f]{64}$/);
    const { tools } = await client.listTools({}, SHORT);
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ['interactive_feedback'],
    );

    // A plain call waits for the person (longer than one request time-out here
    // would allow); its progress and result come as an event stream.
    const progress = [];
    const called = step('the call from afar', client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/remote-p', summary: 'from afar' } }, CallToolResultSchema, {
      onprogress: (update) => progress.push(update),
    }));
    const shown = await page.next('session_updated');
    assert.match(JSON.stringify(shown), /from afar/);
    await sleep(1000);
    await answer(page, 'reply over the tunnel');
    const result = await called;
    assert.equal(result.content[0].text, 'reply over the tunnel');
    assert.equal(result.structuredContent.status, 'replied');
    assert.ok(progress.length >= 1, 'progress reached the client while the person took their time');
    assert.match(progress[0].message, /127\.0\.0\.1/, 'it names where the person answers');

    // A task: answered at once, polled to its result.
    const { task } = await client.request(
      { method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: '/tmp/remote-p', summary: 'as a task' } } },
      CreateTaskResultSchema,
      { ...SHORT, task: { ttl: 600000 } },
    );
    assert.equal(task.status, 'working');
    await page.next((m) => m.type === 'session_updated' && JSON.stringify(m).includes('as a task'));
    const answered = sleep(2500).then(() => answer(page, 'task reply'));
    let polled = task;
    while (polled.status === 'working') {
      await sleep(polled.pollInterval);
      polled = await client.experimental.tasks.getTask(task.taskId, SHORT);
    }
    await answered;
    assert.equal(polled.status, 'completed');
    const taskResult = await client.experimental.tasks.getTaskResult(task.taskId, CallToolResultSchema, SHORT);
    assert.equal(taskResult.content[0].text, 'task reply');

    // Ending the session: its id is not taken any more.
    const ended = transport.sessionId;
    await transport.terminateSession();
    await client.close();
    const after = await post(remoteUrl, { jsonrpc: '2.0', id: 9, method: 'tools/list' }, { Authorization: `Bearer ${token}`, 'Mcp-Session-Id': ended });
    assert.equal(after.status, 404);

    // `setup remote` hands out the same token and the port.
    const setup = spawnSync(serverBin, ['setup', 'remote', 'devbox'], {
      encoding: 'utf8',
      env: { ...process.env, QUILLMERE_DATA_DIR: server.dataDir, QUILLMERE_MCP_PORT: String(mcp.port) },
    });
    assert.equal(setup.status, 0, setup.stderr);
    assert.match(setup.stdout, new RegExp(`^ssh -N -R ${mcp.port}:127\\.0\\.0\\.1:${mcp.port} devbox$`, 'm'));
    const entry = JSON.parse(setup.stdout.slice(setup.stdout.indexOf('{'), setup.stdout.lastIndexOf('}') + 1)).mcpServers.quillmere;
    assert.deepEqual(entry, { type: 'http', url: `http://127.0.0.1:${mcp.port}/mcp`, headers: { Authorization: `Bearer ${token}` } });
    await page.close();
  } finally {
    await tunnel.close();
    await server.stop();
  }
});

test('a call whose stream drops while it waits is resumed by the client, with the reply the person sent meanwhile', async () => {
  const { server, mcp, token } = await startWithMcpPort();
  const tunnel = await forward(mcp.port);
  try {
    const page = await openPage(server.base);
    const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${tunnel.port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: 'behind-a-tunnel', version: '1.0.0' });
    const errors = [];
    client.onerror = (error) => errors.push(error.message); // the SDK reports the dropped stream, then resumes it
    await client.connect(transport);
    const called = step('the call across the cut tunnel', client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/tunnel-p', summary: 'across a cut' } }));
    await page.next('session_updated');

    // The tunnel is cut mid-wait and comes back; the person answers while no stream is open.
    tunnel.cut();
    await page.next((m) => m.type === 'status_update' && m.status_info.awaited === false);
    await answer(page, 'sent while the stream was down');

    // The client waits the time the priming event named, then resumes with Last-Event-ID.
    const result = await called;
    assert.equal(result.content[0].text, 'sent while the stream was down');
    assert.equal(result.structuredContent.status, 'replied');
    assert.match(server.log.text, /resumed stream 1; its call asks again/);
    assert.ok(
      errors.some((message) => /SSE stream disconnected/.test(message)),
      `the call went over the dropped stream, not a new one: ${errors.join('; ')}`,
    );
    await client.close();
    await page.close();
  } finally {
    await tunnel.close();
    await server.stop();
  }
});

test('a call the client gives up on over HTTP leaves the question open, and the next call picks it up', async () => {
  const { server, mcp, token } = await startWithMcpPort();
  try {
    const page = await openPage(server.base);
    const transport = new StreamableHTTPClientTransport(new URL(mcp.url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: 'impatient', version: '1.0.0' });
    client.onerror = () => {}; // the answer to the cancelled call comes back for an id the client forgot
    await client.connect(transport);
    const args = { name: 'interactive_feedback', arguments: { project_directory: '/tmp/impatient-p', summary: 'wait for me' } };
    // The SDK's own time-out cancels the call (notifications/cancelled names the client's id).
    await assert.rejects(client.callTool(args, CallToolResultSchema, { timeout: 1500 }), /timed out/i);
    await server.log.waitFor(/cancelled by the client.*; the question stays open/);
    const again = step('the call that picks the question up', client.callTool(args));
    await server.log.waitFor(/picks up session/);
    await answer(page, 'answered the second call');
    assert.equal((await again).content[0].text, 'answered the second call');
    await client.close();
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a second `quillmere mcp` whose MCP port is taken still serves its assistant on stdio', async () => {
  const { server, mcp } = await startWithMcpPort();
  try {
    const second = await startMcp({ QUILLMERE_MCP_PORT: String(mcp.port) });
    try {
      const { tools } = await second.client.listTools({}, SHORT);
      assert.equal(tools[0].name, 'interactive_feedback');
      assert.match(second.log.text, new RegExp(`MCP port: cannot listen on 127\\.0\\.0\\.1:${mcp.port}.*serving MCP on stdio only`));
    } finally {
      await second.close();
    }
    // serve, asked for a port it cannot have, refuses to start.
    const taken = await startServer(['serve', '--mcp-port', String(mcp.port)]);
    assert.equal((await taken.exited).code, 1, taken.log.text);
    assert.match(taken.log.text, new RegExp(`MCP port: cannot listen on 127\\.0\\.0\\.1:${mcp.port}`));
    await taken.stop();
  } finally {
    await server.stop();
  }
});

test('the MCP port lets in only MCP, only with the token, and survives a client that leaves mid-call', async () => {
  const { server, mcp, token } = await startWithMcpPort();
  const auth = { Authorization: `Bearer ${token}` };
  try {
    const refusals = [
      ['no token', post(mcp.url, INITIALIZE), 401],
      ['wrong token', post(mcp.url, INITIALIZE, { Authorization: `Bearer ${'0'.repeat(64)}` }), 401],
      ['a web page', post(mcp.url, INITIALIZE, { ...auth, Origin: 'http://evil.example' }), 403],
      ['the page', fetch(mcp.url.replace('/mcp', '/'), { headers: auth }), 404],
      ['the API', fetch(mcp.url.replace('/mcp', '/api/inbox'), { headers: auth }), 404],
      ['an event stream', fetch(mcp.url, { headers: { ...auth, Accept: 'text/event-stream' } }), 405],
      ['an unknown session', post(mcp.url, { jsonrpc: '2.0', id: 2, method: 'tools/list' }, { ...auth, 'Mcp-Session-Id': 'f'.repeat(64) }), 404],
      ['no session', post(mcp.url, { jsonrpc: '2.0', id: 2, method: 'tools/list' }, auth), 400],
      ['malformed JSON', post(mcp.url, '{"jsonrpc":', auth), 400],
      ['over the body limit', post(mcp.url, JSON.stringify({ pad: 'x'.repeat(17 * 1024 * 1024) }), auth), 413],
    ];
    for (const [name, pending, status] of refusals) {
      const response = await pending;
      assert.equal(response.status, status, name);
      if (status === 401) assert.equal(response.headers.get('www-authenticate'), 'Bearer', name);
    }
    assert.ok(!server.log.text.includes(token), 'the token is never logged');
    assert.ok(!server.log.text.includes('0'.repeat(64)), 'nor a wrong guess at it');

    // The page port is unchanged: it serves no /mcp.
    assert.equal((await fetch(`${server.base}/mcp`, { method: 'POST', headers: { ...auth, 'Content-Type': 'application/json', Origin: server.base }, body: '{}' })).status, 404);

    // A 2026-07-28 request needs no session.
    const modern = await post(
      mcp.url,
      { jsonrpc: '2.0', id: 'd', method: 'server/discover', params: { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28', 'io.modelcontextprotocol/clientCapabilities': {} } } },
      auth,
    );
    assert.equal(modern.status, 200);
    const discovered = await modern.json();
    assert.equal(discovered.id, 'd');
    assert.deepEqual(discovered.result.supportedVersions, ['2026-07-28']);

    // A client that leaves while its call waits: the question stays, the server serves on.
    const opened = await post(mcp.url, INITIALIZE, auth);
    assert.equal(opened.status, 200);
    const session = { ...auth, 'Mcp-Session-Id': opened.headers.get('mcp-session-id') };
    assert.equal((await opened.json()).id, 1);
    assert.equal((await post(mcp.url, { jsonrpc: '2.0', method: 'notifications/initialized' }, session)).status, 202);
    const page = await openPage(server.base);
    const leaving = new AbortController();
    const call = fetch(mcp.url, {
      method: 'POST',
      signal: leaving.signal,
      headers: { 'Content-Type': 'application/json', ...session },
      body: JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: '/tmp/leaver', summary: 'left behind' } } }),
    });
    const asked = await page.next('session_updated');
    leaving.abort();
    await assert.rejects(call);
    // At once, not when an answer would have been written: the page hears that nobody waits any more.
    const letGo = await page.next((m) => m.type === 'status_update' && m.status_info.awaited === false);
    assert.equal(letGo.status_info.session_id, asked.session_info.session_id);
    await answer(page, 'nobody reads this');
    await sleep(300);
    const listed = await post(mcp.url, { jsonrpc: '2.0', id: 8, method: 'tools/list' }, session);
    assert.equal(listed.status, 200);
    assert.equal((await listed.json()).result.tools[0].name, 'interactive_feedback');
    assert.equal(server.child.exitCode, null);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a body over the limit is refused once it passes the limit, on both ports, chunked or not, and the connection closes', async () => {
  const { server, mcp, token } = await startWithMcpPort();
  const mcpHead = (method, fields) =>
    `${method} /mcp HTTP/1.1\r\nHost: 127.0.0.1:${mcp.port}\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\n${fields}\r\n`;
  const pageHead = (method, target, fields) =>
    `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: ${server.base}\r\nContent-Type: application/json\r\n${fields}\r\n`;
  const chunked = 'Transfer-Encoding: chunked\r\n';
  try {
    const cases = [
      // 1 MB plus one 64 kB chunk, and the body never ends.
      ['page port, chunked body past 1 MB', server.port, pageHead('POST', '/api/log-level', chunked), chunks(17), 413, /over the limit of 1048576 bytes for \/api\/log-level/],
      ['page port, GET announcing a body past the limit', server.port, pageHead('GET', '/health', 'Content-Length: 2097152\r\n'), [], 413, /2097152 bytes is over the limit of 1048576 bytes for \/health/],
      ['MCP port, chunked body past 16 MB', mcp.port, mcpHead('POST', chunked), chunks(257), 413, /over the limit of 16777216 bytes for \/mcp/],
      ['MCP port, DELETE announcing a body past the limit', mcp.port, mcpHead('DELETE', 'Content-Length: 16777217\r\n'), [], 413, /16777217 bytes is over the limit of 16777216 bytes for \/mcp/],
      ['MCP port, a chunk-size line that never ends', mcp.port, mcpHead('POST', chunked), [`1;${'a'.repeat(256 * 1024)}`], 400, /chunk-size line of the body is longer than \d+ bytes/],
    ];
    for (const [name, port, head, pieces, status, message] of cases) {
      const answer = await sendUnfinished(port, head, pieces).catch((error) => assert.fail(`${name}: ${error.message}`));
      assert.equal(answer.status, status, `${name}: ${answer.fields}`);
      assert.match(JSON.parse(answer.body).message, message, name);
      assert.match(answer.fields, /\r\nConnection: close/i, name);
    }
    // Both ports serve on.
    assert.equal((await fetch(`${server.base}/health`)).status, 200);
    assert.equal((await post(mcp.url, INITIALIZE, { Authorization: `Bearer ${token}` })).status, 200);
  } finally {
    await server.stop();
  }
});

test('one session past the limit ends an idle one, never one with a working task, and is refused with 503 while every session is busy', async () => {
  const { server, mcp, token } = await startWithMcpPort();
  const auth = { Authorization: `Bearer ${token}`, Accept: 'application/json' };
  const rpc = async (session, id, method, params) => (await post(mcp.url, { jsonrpc: '2.0', id, method, params }, { ...auth, 'Mcp-Session-Id': session })).json();
  try {
    const sessions = [];
    for (let i = 0; i < 32; i += 1) {
      const opened = await post(mcp.url, INITIALIZE, auth);
      assert.equal(opened.status, 200, `session ${i}`);
      const session = opened.headers.get('mcp-session-id');
      const made = await rpc(session, 2, 'tools/call', {
        name: 'interactive_feedback',
        arguments: { project_directory: `/tmp/limit-${i}`, summary: `task ${i}` },
        task: { ttl: 600000 },
      });
      assert.equal(made.result.task.status, 'working', JSON.stringify(made));
      sessions.push({ session, task: made.result.task.taskId });
    }

    const over = await post(mcp.url, { ...INITIALIZE, id: 'over' }, auth);
    assert.equal(over.status, 503);
    assert.equal(over.headers.get('retry-after'), '30');
    assert.equal(over.headers.get('mcp-session-id'), null);
    const refusal = await over.json();
    assert.equal(refusal.id, 'over');
    assert.match(refusal.error.message, /at most 32 sessions, and every one is busy/);
    for (const { session, task } of sessions) {
      assert.equal((await rpc(session, 3, 'tasks/get', { taskId: task })).result.status, 'working', 'no task was lost to the refused session');
    }

    // A task that ends makes its session idle: the next session takes its place, and only its.
    const ended = sessions[20];
    assert.equal((await rpc(ended.session, 4, 'tasks/cancel', { taskId: ended.task })).result.status, 'cancelled');
    assert.equal((await post(mcp.url, INITIALIZE, auth)).status, 200);
    assert.equal((await post(mcp.url, { jsonrpc: '2.0', id: 5, method: 'tools/list' }, { ...auth, 'Mcp-Session-Id': ended.session })).status, 404);
    for (const { session, task } of sessions.filter((entry) => entry !== ended)) {
      assert.equal((await rpc(session, 6, 'tasks/get', { taskId: task })).result.status, 'working');
    }
  } finally {
    await server.stop();
  }
});
