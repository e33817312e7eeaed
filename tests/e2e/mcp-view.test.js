'use strict';
// The feedback page as an MCP Apps view: a host page in chromium built on the
// ext-apps AppBridge shows the server's `ui://` view in a sandboxed frame under
// a no-network policy, the official SDK v2 client declaring the extension
// carries the view's tool calls, and the reply typed in the view reaches the
// assistant's waiting interactive_feedback call unchanged. A client without
// the extension sees the tool alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { SERVER_BIN, launchBrowser, waitForListening, watchedLog } = require('./support/launch');
const { api } = require('./server_harness.js');
const { showView } = require('./support/view-host');
const { step } = require('./support/steps');

const VIEW_URI = 'ui://quillmere/feedback';
const UI_EXTENSION = 'io.modelcontextprotocol/ui';
const VIEW_MIME = 'text/html;profile=mcp-app';
const SUMMARY = '# Build ready\n\nShall I **ship** it?\n\n<img src="https://example.invalid/x.png" onerror="window.pwned=1">';
const REPLY = 'Ship it — 出貨 ✅\n  "quoted" & <b>not markup</b>\ttab';
// A 1×1 PNG, attached through the view's image picker.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==',
  'base64',
);

function tempDataDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-view-'));
}

async function connect(capabilities, env = {}, versionNegotiation = undefined) {
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  const transport = new StdioClientTransport({
    command: SERVER_BIN,
    args: ['mcp'],
    env: { ...process.env, QUILLMERE_DATA_DIR: tempDataDir(), QUILLMERE_UI: 'none', QUILLMERE_PORT: '0', ...env },
    stderr: 'pipe',
  });
  const listening = step('waiting for the server to listen', waitForListening(transport.stderr));
  const log = watchedLog(transport.stderr);
  const client = new Client({ name: 'view-host', version: '1.0.0' }, { capabilities, versionNegotiation });
  await client.connect(transport, { timeout: 10000 });
  client.base = await listening;
  client.log = log;
  return client;
}

async function draftOf(base, project) {
  return (await (await api(base, '/api/draft?project=' + encodeURIComponent(project))).json()).draft;
}

// Polls until `read` gives what `wanted` accepts; the last value read otherwise.
async function eventually(read, wanted, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  let value = await read();
  while (!wanted(value) && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  return value;
}

// A host page in chromium showing the view, its tool calls carried by `client`.
async function showInHost(browser, client, html, toolArguments) {
  const page = await browser.newPage({ viewport: { width: 800, height: 700 } });
  return showView(page, client, html, toolArguments);
}

async function viewDocument(client) {
  const { contents } = await client.readResource({ uri: VIEW_URI });
  assert.equal(contents[0].mimeType, VIEW_MIME);
  return contents[0].text;
}

test('a host that shows views gets the view, and the reply typed there reaches the waiting call byte for byte', async () => {
  const client = await connect({ extensions: { [UI_EXTENSION]: { mimeTypes: [VIEW_MIME] } } });
  const browser = await launchBrowser();
  try {
    const { tools } = await client.listTools();
    const feedback = tools.find((tool) => tool.name === 'interactive_feedback');
    assert.equal(feedback._meta.ui.resourceUri, VIEW_URI);
    const appOnly = tools.filter((tool) => tool._meta && tool._meta.ui && tool._meta.ui.visibility);
    assert.deepEqual(appOnly.map((tool) => tool.name).sort(), ['feedback_draft', 'feedback_question', 'feedback_submit']);
    const html = await viewDocument(client);

    const toolArguments = { project_directory: '/tmp/view-project', summary: SUMMARY };
    const begun = { project_directory: toolArguments.project_directory, text: 'begun on the page', images: [] };
    assert.equal((await api(client.base, '/api/draft', { method: 'POST', body: begun })).status, 200);
    const prompts = [
      { id: 'p1', name: 'Older', content: 'older prompt', lastUsedAt: '2026-01-01T00:00:00Z' },
      { id: 'p2', name: 'Go on', content: 'Looks good — go on.', lastUsedAt: '2026-12-01T00:00:00Z' },
    ];
    const saved = await api(client.base, '/api/save-settings', { method: 'POST', body: { promptSettings: { prompts } } });
    assert.equal(saved.status, 200);
    const pending = step('the call answered in the view', client.callTool({ name: 'interactive_feedback', arguments: toolArguments }, undefined, { timeout: 60000 }));

    const { page, view, calls, requests } = await showInHost(browser, client, html, toolArguments);
    await view.locator('#combinedSummaryContent h1').waitFor({ timeout: 20000 });
    assert.equal(await view.locator('#combinedSummaryContent h1').textContent(), 'Build ready');
    assert.equal(await view.locator('#combinedSummaryContent strong').textContent(), 'ship');
    assert.equal(await view.locator('#projectPathDisplay').textContent(), '/tmp/view-project');
    assert.equal(await view.locator('#combinedSummaryContent img').count(), 0, 'the sanitiser keeps images out');
    assert.equal(await view.locator('#submitBtn').textContent(), '✅ Submit feedback');
    await view.locator('#submitBtn:not([disabled])').waitFor({ timeout: 20000 });

    assert.equal(await view.locator('#combinedFeedbackText').inputValue(), 'begun on the page', 'the draft comes back');
    // The saved prompts, the most recently used first, insert their text after the draft.
    assert.deepEqual(await view.locator('.view-prompt').allTextContents(), ['Go on', 'Older']);
    await view.locator('.view-prompt', { hasText: 'Go on' }).click();
    assert.equal(await view.locator('#combinedFeedbackText').inputValue(), 'begun on the page\n\nLooks good — go on.');
    await view.locator('#combinedFeedbackText').fill(REPLY);
    const kept = await eventually(() => draftOf(client.base, toolArguments.project_directory), (d) => d && d.text === REPLY);
    assert.equal(kept && kept.text, REPLY, 'what is typed in the view is kept as the project\'s draft');
    await view.locator('#viewImageInput').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
    await view.locator('.image-count', { hasText: '1' }).waitFor({ timeout: 10000 });
    await view.locator('#submitBtn').click();
    const result = await pending;
    assert.equal(result.content[0].text, REPLY);
    assert.equal(result.content[1].type, 'image');
    assert.equal(result.content[1].mimeType, 'image/png');
    assert.deepEqual(Buffer.from(result.content[1].data, 'base64'), PNG);
    assert.equal(result.structuredContent.status, 'replied');
    assert.equal(await eventually(() => draftOf(client.base, toolArguments.project_directory), (d) => d === null), null);
    await page.evaluate((answer) => window.viewBridge.sendToolResult(answer), result);
    await view.locator('.status-submitted').waitFor({ timeout: 10000 });
    assert.ok(calls.includes('feedback_question') && calls.includes('feedback_submit'), calls.join(', '));
    assert.deepEqual(requests, [], 'neither the host nor the view reached the network');
    // QUILLMERE_VIEW_SCREENSHOT=FILE keeps a picture of the host with the view, to look at.
    if (process.env.QUILLMERE_VIEW_SCREENSHOT) await page.screenshot({ path: process.env.QUILLMERE_VIEW_SCREENSHOT });
  } finally {
    await browser.close();
    await client.close();
  }
});

test('when the client\'s clock is short the call answers early, and the view puts the reply into the conversation itself', async () => {
  const client = await connect({ extensions: { [UI_EXTENSION]: { mimeTypes: [VIEW_MIME] } } }, { QUILLMERE_CLIENT_DEADLINE: '3' });
  const browser = await launchBrowser();
  try {
    const toolArguments = { project_directory: '/tmp/view-short-clock', summary: 'Short clock: **ship**?' };
    const early = await client.callTool({ name: 'interactive_feedback', arguments: toolArguments });
    assert.equal(early.structuredContent.status, 'still_waiting');
    assert.match(early.content[0].text, /feedback view inside this conversation/);

    const { page, view, heard, requests } = await showInHost(browser, client, await viewDocument(client), toolArguments);
    await page.evaluate((answer) => window.viewBridge.sendToolResult(answer), early);
    await view.locator('#submitBtn:not([disabled])').waitFor({ timeout: 20000 });
    assert.equal(await view.locator('#combinedSummaryContent strong').textContent(), 'ship');
    await view.locator('#combinedFeedbackText').fill(REPLY);
    // This time the image is dropped onto the reply part.
    const frame = page.frames().find((candidate) => candidate !== page.mainFrame());
    const dropped = await frame.evaluateHandle((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'dot.png', { type: 'image/png' }));
      return transfer;
    }, PNG.toString('base64'));
    await view.locator('.feedback-section').dispatchEvent('drop', { dataTransfer: dropped });
    await view.locator('.image-count', { hasText: '1' }).waitFor({ timeout: 10000 });
    await view.locator('#submitBtn').click();
    await view.locator('.status-submitted').waitFor({ timeout: 10000 });
    assert.equal(await view.locator('.status-message').textContent(), 'Your reply was sent into the conversation.');

    assert.deepEqual(heard.map((item) => item.kind), ['context', 'message'], 'the images go first, so they travel with the message');
    const [image] = heard[0].params.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    assert.deepEqual(Buffer.from(image.data, 'base64'), PNG);
    assert.deepEqual(heard[1].params, { role: 'user', content: [{ type: 'text', text: REPLY }] });
    assert.deepEqual(requests, []);

    // The server has the reply under its question, and does not hand it to the next call a second time.
    const next = await client.callTool({ name: 'interactive_feedback', arguments: { ...toolArguments, summary: 'next' } });
    assert.equal(next.structuredContent.status, 'still_waiting', 'a new question, not the reply again');
    const { sessions } = await (await api(client.base, '/api/all-sessions')).json();
    const asked = sessions.find((session) => session.session_id === early.structuredContent.session_id);
    assert.equal(asked.status, 'completed');
    assert.equal(asked.user_messages[0].content, REPLY);
    assert.equal(asked.user_messages[0].submission_method, 'view');
    assert.deepEqual(asked.user_messages[0].images.map((item) => item.name), ['dot.png']);
    if (process.env.QUILLMERE_VIEW_SCREENSHOT) await page.screenshot({ path: process.env.QUILLMERE_VIEW_SCREENSHOT.replace(/\.png$/, '-short.png') });
  } finally {
    await browser.close();
    await client.close();
  }
});

test('a 2026-07-28 client declaring the extension on its requests is offered the view', async () => {
  const client = await connect({ extensions: { [UI_EXTENSION]: { mimeTypes: [VIEW_MIME] } } }, {}, {
    mode: { pin: '2026-07-28' },
  });
  try {
    assert.equal(client.getProtocolEra(), 'modern');
    const { tools } = await client.listTools();
    assert.equal(tools.find((tool) => tool.name === 'interactive_feedback')._meta.ui.resourceUri, VIEW_URI);
    const { contents } = await client.readResource({ uri: VIEW_URI });
    assert.match(contents[0].text, /connect-src 'none'/);
  } finally {
    await client.close();
  }
});

test('a client without the extension, or with the view turned off, sees the tool alone and gets the window at once', async () => {
  const cases = [
    { capabilities: {}, env: {} },
    { capabilities: { extensions: { [UI_EXTENSION]: { mimeTypes: [VIEW_MIME] } } }, env: { QUILLMERE_VIEW: 'off' } },
  ];
  for (const { capabilities, env } of cases) {
    const client = await connect(capabilities, env);
    try {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name), ['interactive_feedback'], JSON.stringify(env));
      assert.equal(tools[0]._meta, undefined);
      await assert.rejects(client.readResource({ uri: VIEW_URI }), /not found|not support|resources/i);
      // The usual way up, without the view's wait (this machine has no window to bring up).
      const asked = client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/no-view', summary: 's' } });
      asked.catch(() => {});
      await client.log.waitFor(/no window could be brought up/);
      assert.doesNotMatch(client.log.text, /view has not shown/);
    } finally {
      await client.close();
    }
  }
});

test('a question shown in the view brings up no window; one its view never reads gets a window after the wait', async () => {
  const client = await connect({ extensions: { [UI_EXTENSION]: { mimeTypes: [VIEW_MIME] } } }, { QUILLMERE_VIEW_WAIT: '2' });
  const noWindow = /no window could be brought up/g;
  try {
    // The host shows the view, which reads its question at once.
    const shown = step('the call shown in the view', client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/view-shown', summary: 'in the view' } }));
    const read = await eventually(
      () => client.callTool({ name: 'feedback_question', arguments: { project_directory: '/tmp/view-shown' } }),
      (result) => !result.isError,
    );
    assert.equal(read.structuredContent.summary, 'in the view');
    // A host that declared views but never shows ours: its question gets the usual way up after the wait.
    const unseen = step('the call whose view never reads it', client.callTool({ name: 'interactive_feedback', arguments: { project_directory: '/tmp/view-unseen', summary: 'not shown' } }));
    await client.log.waitFor(/the client's view has not shown session/);
    await client.log.waitFor(noWindow);
    assert.equal((client.log.text.match(/the client's view has not shown session/g) || []).length, 1, 'only the unread question brings up a window');
    assert.equal((client.log.text.match(noWindow) || []).length, 1, client.log.text);
    await client.close();
    await Promise.allSettled([shown, unseen]);
  } finally {
    await client.close();
  }
});
