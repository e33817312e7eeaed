'use strict';
// Every answer reaches the assistant that asked: two assistants ask at once,
// the first question times out, and the person's reply typed for it is sent
// 0, 30 or 150 ms later. It never becomes the other assistant's answer; the
// page is told, and the other question still gets its own reply.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: sleep } = require('node:timers/promises');
const { startMcp, openPage } = require('./server_harness.js');
const { step } = require('./support/steps');

const LONG = { timeout: 120000 };

function ask(server, project, summary, timeout) {
  return step(`the call asking "${summary}"`, server.client.callTool(
    { name: 'interactive_feedback', arguments: { project_directory: project, summary, timeout } },
    undefined,
    { timeout: 60000 },
  ));
}

// (A page that names no question gets the one it was last shown; that window is
// covered by the hub's unit test, since over a socket the next question is
// announced within the same moment.)
for (const lateBy of [0, 30, 150]) {
  test(`a reply ${lateBy} ms after its question timed out reaches no other assistant`, LONG, async () => {
    const x = await startMcp({}, { clientName: 'assistant-x' });
    const y = await startMcp({}, { dataDir: x.dataDir, clientName: 'assistant-y' });
    try {
      const page = await openPage(x.base);
      const askedA = ask(x, '/tmp/reach-x', 'Question A from X', 2);
      const shownA = await page.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Question A from X');
      const askedB = ask(y, '/tmp/reach-y', 'Question B from Y', 60);
      askedB.catch(() => {}); // awaited below; a failure before that must not also end the run
      await page.next((m) => m.type === 'question_queued' && m.session_info.project_directory === '/tmp/reach-y');

      const a = await askedA;
      assert.equal(a.structuredContent.status, 'timed_out');
      await sleep(lateBy); // the person presses Ctrl+Enter just after the time-out
      const id = shownA.session_info.session_id;
      page.send({ type: 'submit_feedback', session_id: id, feedback: 'typed for A', images: [], settings: {} });
      const refusal = await page.next((m) => m.type === 'error' || m.type === 'feedback_received');
      assert.equal(refusal.type, 'error', `the reply typed for A was acknowledged as delivered: ${JSON.stringify(refusal)}`);
      assert.equal(refusal.messageCode, 'session.notWaiting');

      // B comes up; its own reply goes to Y, and only that one.
      const shownB = await page.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Question B from Y');
      page.send({ type: 'submit_feedback', session_id: shownB.session_info.session_id, feedback: 'for B', images: [], settings: {} });
      const b = await askedB;
      assert.equal(b.content[0].text, 'for B', `Y was handed: ${b.content[0].text}`);
      page.close();
    } finally {
      await y.close();
      await x.close();
    }
  });
}

// Two pages show one question; both send. The first is delivered, the second
// page is told it was answered elsewhere, and nothing reaches anyone twice.
test('two pages answering one question: the first answer wins, the second page is told', LONG, async () => {
  const x = await startMcp({}, { clientName: 'assistant-x' });
  const y = await startMcp({}, { dataDir: x.dataDir, clientName: 'assistant-y' });
  try {
    const first = await openPage(x.base);
    const second = await openPage(x.base);
    const askedA = ask(x, '/tmp/reach-x', 'Question A from X', 60);
    const shown = await first.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Question A from X');
    await second.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Question A from X');
    const askedB = ask(y, '/tmp/reach-y', 'Question B from Y', 60);
    askedB.catch(() => {}); // awaited below; a failure before that must not also end the run
    await first.next((m) => m.type === 'question_queued');
    const id = shown.session_info.session_id;
    first.send({ type: 'submit_feedback', session_id: id, feedback: 'from the first page', images: [], settings: {} });
    second.send({ type: 'submit_feedback', session_id: id, feedback: 'from the second page', images: [], settings: {} });
    assert.equal((await askedA).content[0].text, 'from the first page');
    const told = await second.next((m) => m.type === 'error');
    assert.equal(told.messageCode, 'session.answeredElsewhere');
    const shownB = await second.next((m) => m.type === 'session_updated' && m.session_info.summary === 'Question B from Y');
    second.send({ type: 'submit_feedback', session_id: shownB.session_info.session_id, feedback: 'for B', images: [], settings: {} });
    assert.equal((await askedB).content[0].text, 'for B', 'B got its own answer, not the second page\'s text for A');
    first.close();
    second.close();
  } finally {
    await y.close();
    await x.close();
  }
});
