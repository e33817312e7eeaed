'use strict';
// The MCP Apps view's channel: the question comes from the host's tool input and
// is read, drafted and answered through the server's app-only tools.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const FakeTimers = require('@sinonjs/fake-timers');

require(path.join(__dirname, '..', '..', '..', 'web', 'static', 'js', 'modules', 'channel', 'app-channel.js'));
const { AppChannel } = globalThis.Quillmere;

const QUESTION = { session_id: 's-1', project_directory: '/p', summary: '# Hi' };

// An App as ext-apps makes it: handlers set before connect, tools called through the host.
function fakeApp(answers) {
  const app = {
    calls: [],
    connect: async () => {},
    getHostContext: () => ({ locale: 'en' }),
    callServerTool: async (params) => {
      app.calls.push(params);
      const answer = answers[params.name].shift();
      if (answer === undefined) throw new Error('no answer left for ' + params.name);
      return answer;
    },
  };
  return { app, App: function () { return app; } };
}

const ok = (record) => ({ content: [{ type: 'text', text: 'ok' }], structuredContent: record, isError: false });
const refused = (text) => ({ content: [{ type: 'text', text }], isError: true });

function recorder() {
  const seen = { input: [], question: [], answered: [], failed: [] };
  const events = {};
  for (const name of Object.keys(seen)) events[name] = (value) => seen[name].push(value);
  return { seen, events };
}

test.describe('AppChannel', () => {
  test('the tool input leads to the question, asked again until the server has it, and the reply names it', async () => {
    const clock = FakeTimers.install({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { app, App } = fakeApp({
        feedback_question: [refused('No question of project /p is waiting for a reply'), ok(QUESTION)],
        feedback_submit: [ok({ status: 'sent' })],
        feedback_draft: [ok({})],
      });
      const { seen, events } = recorder();
      const channel = await AppChannel.connect(App, events);
      await assert.rejects(channel.submit('too early', []), /not known yet/);
      app.ontoolinput({ arguments: { project_directory: '/p', summary: '# Hi' } });
      assert.deepEqual(seen.input, [{ project_directory: '/p', summary: '# Hi' }]);
      await clock.tickAsync(1000);
      assert.deepEqual(seen.question, [QUESTION]);
      assert.deepEqual(seen.failed, []);

      channel.saveDraft('half');
      channel.saveDraft('half a thought');
      await clock.tickAsync(1000);
      const drafts = app.calls.filter((call) => call.name === 'feedback_draft');
      assert.deepEqual(drafts.map((call) => call.arguments), [{ session_id: 's-1', text: 'half a thought' }]);

      const image = { name: 'a.png', type: 'image/png', data: 'iVBORw0KGgo=' };
      await channel.submit('yes', [image]);
      assert.deepEqual(app.calls.at(-1), { name: 'feedback_submit', arguments: { session_id: 's-1', text: 'yes', images: [image] } });
      app.ontoolresult({ structuredContent: { status: 'replied' } });
      assert.equal(seen.answered.length, 1);
    } finally {
      clock.uninstall();
    }
  });

  test('a question that never comes, and a refused reply, say what the server said', async () => {
    const clock = FakeTimers.install({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const never = Array.from({ length: 20 }, () => refused('No question is waiting for a reply'));
      const { app, App } = fakeApp({ feedback_question: never, feedback_submit: [] });
      const { seen, events } = recorder();
      await AppChannel.connect(App, events);
      app.ontoolinput({ arguments: {} });
      await clock.tickAsync(10000);
      assert.equal(seen.failed.length, 1);
      assert.match(seen.failed[0].message, /No question is waiting/);
      assert.ok(app.calls.length > 1 && app.calls.length < 20, `asked ${app.calls.length} times, then gave up`);

      const second = fakeApp({
        feedback_question: [ok(QUESTION)],
        feedback_submit: [refused('Session s-1 is not waiting for a reply')],
      });
      const channel = await AppChannel.connect(second.App, recorder().events);
      second.app.ontoolinput({ arguments: { project_directory: '/p' } });
      await clock.tickAsync(10);
      await assert.rejects(channel.submit('late', []), /Session s-1 is not waiting/);
    } finally {
      clock.uninstall();
    }
  });
});
