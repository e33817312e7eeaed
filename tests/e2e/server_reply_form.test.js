'use strict';
// On a machine with no display, a client that shows forms and no views gets
// the question as a form (the official SDK client's elicitation handler): its
// accept is the reply, decline and cancel are clear results, and a client
// without forms still finds the question on the page. A decline that comes
// faster than anyone reads a form came from no person: the question stays open.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ElicitRequestSchema } = require('@modelcontextprotocol/sdk/types.js');
const fs = require('node:fs');
const { startMcp, openPage, serverBin, tempDataDir } = require('./server_harness.js');
const { step } = require('./support/steps');

const HEADLESS = { DISPLAY: '', WAYLAND_DISPLAY: '' };
const FORMS = { elicitation: { form: {} } };

function ask(client, summary) {
  return step(`the call asking "${summary}"`, client.callTool({ name: 'interactive_feedback', arguments: { summary, project_directory: '/tmp/form-project' } }));
}

// A person reads a form before they close it; the server takes a decline that
// comes sooner (a headless client's, in milliseconds) for no one's answer.
const PERSON_READS_MS = 1200;
const atPersonPace = (answer) => () => new Promise((resolve) => setTimeout(() => resolve(answer), PERSON_READS_MS));

// The next of `answers`: an answer, or a function that gives it once the form is shown.
const nextAnswer = (answers) => {
  const next = answers.shift();
  return typeof next === 'function' ? next() : next;
};

// Answers each form with the next of `answers`, and keeps what the forms asked.
function answerForms(client, answers) {
  const asked = [];
  client.setRequestHandler(ElicitRequestSchema, (request) => {
    asked.push(request.params);
    return nextAnswer(answers);
  });
  return asked;
}

test('a form-only client on a headless machine answers in the form; others still use the page', async () => {
  const first = await startMcp(HEADLESS, { capabilities: FORMS });
  // A second assistant joins the first one's server; its form passes through the join.
  const joined = await startMcp(HEADLESS, { dataDir: first.dataDir, capabilities: FORMS, clientName: 'joined' });
  const plain = await startMcp(HEADLESS, { dataDir: first.dataDir, clientName: 'plain' });
  try {
    const reply = 'Looks right ✓ — ship it\n(second line)';
    const asked = answerForms(joined.client, [{ action: 'accept', content: { reply } }]);
    const answered = await ask(joined.client, '**Done** with the parser.');
    assert.equal(answered.structuredContent.status, 'replied');
    assert.equal(answered.content[0].text, reply, 'the reply reaches the assistant byte for byte');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].mode, 'form');
    assert.match(asked[0].message, /\*\*Done\*\* with the parser\./);
    assert.match(asked[0].message, /Images cannot be sent through this form; to attach some, answer on http:\/\/127\.0\.0\.1:\d+\/ instead, then close this form/);
    assert.deepEqual(asked[0].requestedSchema.required, ['reply']);

    answerForms(first.client, [atPersonPace({ action: 'decline' }), atPersonPace({ action: 'cancel' })]);
    for (const expected of [/declined to answer/, /closed the form without answering/]) {
      const result = await ask(first.client, 'Shall I go on?');
      assert.equal(result.structuredContent.status, 'declined');
      assert.match(result.content[0].text, expected);
    }

    // A client that declared no forms is never sent one: the question waits on the page.
    const page = await openPage(first.base);
    const call = ask(plain.client, 'Asked without forms');
    await page.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Asked without forms');
    page.send({ type: 'submit_feedback', feedback: 'from the page', images: [], settings: {} });
    assert.equal((await call).content[0].text, 'from the page');
    page.close();
  } finally {
    await plain.close();
    await joined.close();
    await first.close();
  }
});

test('a 2026-07-28 client gets the form in the call’s result and its retry brings the answer', async () => {
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  const dataDir = tempDataDir();
  const env = { ...process.env, ...HEADLESS, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0' };
  const client = new Client(
    { name: 'modern-forms', version: '2.0.0' },
    { versionNegotiation: { mode: { pin: '2026-07-28' } }, capabilities: FORMS },
  );
  const asked = [];
  const answers = [{ action: 'accept', content: { reply: 'modern ✓ reply' } }, atPersonPace({ action: 'decline' })];
  client.setRequestHandler('elicitation/create', (request) => {
    asked.push(request.params);
    return nextAnswer(answers);
  });
  await client.connect(new StdioClientTransport({ command: serverBin, args: ['mcp'], env, stderr: 'pipe' }), { timeout: 10000 });
  try {
    const replied = await ask(client, 'Modern question');
    assert.equal(replied.structuredContent.status, 'replied');
    assert.equal(replied.content[0].text, 'modern ✓ reply');
    assert.match(asked[0].message, /Modern question/);
    const declined = await ask(client, 'Another one');
    assert.equal(declined.structuredContent.status, 'declined');
  } finally {
    await client.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

// `claude -p` and `codex exec` close every form within milliseconds, with nobody there.
test('a form closed at once leaves the question open: the page answers the same call, and no more forms come', async () => {
  const server = await startMcp(HEADLESS, { capabilities: FORMS, clientName: 'headless-client' });
  try {
    const asked = answerForms(server.client, [{ action: 'cancel' }, { action: 'decline' }]);
    const call = ask(server.client, 'Asked with nobody at the form');
    await server.log.waitFor(/closed the form for session \S+ after \d+ ms, before anyone could read it/);
    const page = await openPage(server.base);
    page.send({ type: 'submit_feedback', feedback: 'answered on the page', images: [], settings: {} });
    const result = await call;
    assert.equal(result.content[0].text, 'answered on the page', 'the call that asked gets the page\'s answer');
    assert.equal(asked.length, 1);
    page.close();
    await page.closed;

    // Asked with no page open: a form would go out now, if any did.
    const next = ask(server.client, 'The next question');
    await server.log.waitFor(/(opened for \/tmp\/form-project[\s\S]*){2}/);
    const later = await openPage(server.base);
    later.send({ type: 'submit_feedback', feedback: 'again on the page', images: [], settings: {} });
    assert.equal((await next).content[0].text, 'again on the page');
    assert.equal(asked.length, 1, 'a client that closes forms unread is asked on the page only');
    later.close();
  } finally {
    await server.close();
  }
});

// A client holds its call behind the form it shows; with a page open, the person
// answers there and the call gets it.
test('with a page open, no form is sent: the page\'s answer reaches the waiting call', async () => {
  const server = await startMcp(HEADLESS, { capabilities: FORMS, clientName: 'terminal-client' });
  try {
    const asked = answerForms(server.client, []);
    const page = await openPage(server.base);
    const call = ask(server.client, 'Asked with the page open');
    await page.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Asked with the page open');
    page.send({ type: 'submit_feedback', feedback: 'from the open page', images: [], settings: {} });
    assert.equal((await call).content[0].text, 'from the open page');
    assert.equal(asked.length, 0, 'no form was sent');
    page.close();
  } finally {
    await server.close();
  }
});
