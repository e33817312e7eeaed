'use strict';
// Several questions at once, answered in chromium: two local assistants (the
// second joins the first's server) and one on "another machine" (the MCP port
// through a forwarder) ask; each question waits in the inbox with who asked, a
// choice brings it into the workspace with its own typed text, and each reply
// reaches only the call that asked it. The page is sent the whole list once and
// then only what changed, so each summary reaches it once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { startMcp, api } = require('./server_harness.js');
const { launchBrowser } = require('./support/launch');
const { mcpAddress, forward } = require('./support/remote');
const { step } = require('./support/steps');

// An assistant elsewhere: the official client over Streamable HTTP with the token.
async function remoteAssistant(dataDir, port) {
  const token = fs.readFileSync(path.join(dataDir, 'mcp-token'), 'utf8').trim();
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'remote-assistant', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

test('three assistants, two local and one remote, each get their own answer, given in the order third, first, second', { timeout: 120000 }, async () => {
  const server = await startMcp({ QUILLMERE_MCP_PORT: '0' }, { clientName: 'first-assistant' });
  const joined = await startMcp({}, { dataDir: server.dataDir, clientName: 'second-assistant' });
  const tunnel = await forward((await mcpAddress(server.log)).port);
  const remote = await remoteAssistant(server.dataDir, tunnel.port);
  const browser = await launchBrowser();
  try {
    assert.equal(joined.base, server.base, 'the second assistant joined the first one\'s server');
    const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
    const inboxFrames = [];
    const pageSent = [];
    let allRemoved;
    const threeRemoved = new Promise((resolve) => (allRemoved = resolve));
    page.on('websocket', (socket) => {
      socket.on('framereceived', ({ payload }) => {
        const message = JSON.parse(payload);
        if (!message.type.startsWith('inbox_')) return;
        inboxFrames.push(message);
        if (inboxFrames.flatMap((m) => m.removed || []).length === 3) allRemoved();
      });
      socket.on('framesent', ({ payload }) => pageSent.push(JSON.parse(payload).type));
    });
    await page.goto(server.base);
    await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.webSocketManager && window.feedbackApp.webSocketManager.isConnected);
    const ask = (client, project) =>
      step(`the call asking about ${project}`, client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project, summary: `About ${project}` } }, undefined, {
        timeout: 100000,
      }));
    // One after the other, so that "oldest first" has one answer.
    const waiting = async (count) => {
      while ((await (await api(server.base, '/api/inbox')).json()).questions.length < count) await page.waitForTimeout(50);
    };
    const calls = {};
    calls.first = ask(server.client, '/work/first');
    await waiting(1);
    calls.second = ask(joined.client, '/work/second');
    await waiting(2);
    calls.third = ask(remote, '/work/third');
    const items = page.locator('#inboxList [data-session-id]');
    await assert.doesNotReject(items.nth(2).waitFor());
    assert.equal(await items.count(), 3);
    const inbox = await (await api(server.base, '/api/inbox')).json();
    assert.deepEqual(inbox.questions.map((q) => q.project_directory), ['/work/first', '/work/second', '/work/third']);
    assert.deepEqual(inbox.questions.map((q) => q.asked_by), ['first-assistant', 'second-assistant', 'remote-assistant']);
    await page.waitForFunction(() => document.title.startsWith('(3) '));

    // Text typed for the first stays with it while the third is answered.
    const box = page.locator('#combinedFeedbackText');
    await box.fill('for the first');
    await page.waitForTimeout(700); // the draft is saved a moment after typing
    const choose = async (project) => {
      await page.locator(`#inboxList [data-session-id] button:has-text("${project}")`).click();
      await page.waitForFunction((p) => document.querySelector('#projectPathDisplay').textContent.includes(p), project);
    };
    await choose('third');
    assert.equal(await box.inputValue(), '', 'the third has nothing typed yet');
    await box.fill('for the third');
    await page.click('#submitBtn');
    assert.equal((await calls.third).content[0].text, 'for the third');
    await page.waitForFunction(() => document.querySelectorAll('#inboxList [data-session-id]').length === 2);

    // The first question comes up next by itself, its text intact.
    await page.waitForFunction(() => document.querySelector('#projectPathDisplay').textContent.includes('first'));
    await page.waitForFunction(() => document.querySelector('#combinedFeedbackText').value === 'for the first');
    await page.waitForFunction(() => !document.querySelector('#combinedFeedbackText').disabled);
    await page.click('#submitBtn');
    assert.equal((await calls.first).content[0].text, 'for the first');

    await page.waitForFunction(() => document.querySelector('#projectPathDisplay').textContent.includes('second'));
    await page.waitForFunction(() => !document.querySelector('#combinedFeedbackText').disabled);
    await box.fill('for the second');
    await page.click('#submitBtn');
    const second = await calls.second;
    assert.equal(second.content[0].text, 'for the second');
    assert.equal(second.structuredContent.project_directory, '/work/second');
    assert.deepEqual((await (await api(server.base, '/api/inbox')).json()).questions, []);

    const seen = () => inboxFrames.map((m) => `${m.type}(${(m.removed || []).length} removed)`).join(', ');
    let timer;
    const deadline = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`each answered question leaves the list; the page heard ${seen()}`)), 15000);
    });
    await Promise.race([threeRemoved, deadline]).finally(() => clearTimeout(timer));
    assert.ok(pageSent.includes('follow_inbox'), `the page asked to follow the inbox; it sent ${pageSent.join(', ')}`);
    const kinds = inboxFrames.map((m) => m.type);
    assert.equal(kinds[0], 'inbox_update', 'the page is greeted with the whole list');
    assert.ok(kinds.slice(1).every((kind) => kind === 'inbox_changed'), `then only changes, not ${kinds.join(', ')}`);
    const summaries = inboxFrames.flatMap((m) => [...(m.questions || []), ...(m.added || []), ...(m.updated || [])]).map((q) => q.summary);
    for (const project of ['/work/first', '/work/second', '/work/third']) {
      assert.equal(summaries.filter((text) => text === `About ${project}`).length, 1, `the summary about ${project} reached the page's inbox once`);
    }
  } finally {
    await browser.close();
    await remote.close();
    await tunnel.close();
    await joined.close();
    await server.close();
  }
});
