'use strict';
// Claude Code as a person runs it, in a terminal (tmux), in a network namespace of
// its own: the person answers on the page well after the call began, and the reply
// must come back as the call's result, also when Claude Code moves a long MCP call
// to the background (CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS), where a reply that comes
// later reaches the model only as a system notification, after the turn went on.
require('./support/netns').runInOwnNetwork(__filename);
const test = require('node:test');
const assert = require('node:assert/strict');
const { withRun, PROMPT } = require('./support/client-run');
const { setTimeout: sleep } = require('node:timers/promises');
const { REPLY, ASKED, DONE, ROUND, AFTER_CLICK_MS, assertReplyReached, noteTiming } = require('./support/rounds');
const { reply } = require('./support/person');

const NOTICE = '[SYSTEM NOTIFICATION - NOT USER INPUT]';

const cases = [
  { name: 'the person answers after 15 s', answerAfterMs: 15000, clientEnv: {} },
  {
    // The server answers "not answered yet" before the threshold; the model calls again, as
    // that answer tells it to, and the reply comes in the result of the call that waits then.
    name: 'the person answers after Claude Code\'s background threshold',
    answerAfterMs: 6000,
    clientEnv: { CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS: '3000' },
  },
  // The long run (QUILLMERE_INTEROP_LONG=1): Claude Code's own 2-minute threshold, the person 3 minutes late.
  ...(process.env.QUILLMERE_INTEROP_LONG === '1'
    ? [{ name: 'the person answers after 3 minutes', answerAfterMs: 180000, clientEnv: {}, timeout: 300000, askFor: 600 }]
    : []),
];

for (const c of cases) {
  test(`claude-code in a terminal: ${c.name}; the reply is a call's result`, { timeout: c.timeout || ROUND.timeout }, async (t) => {
    // The registration as printed; the terminal has no display, so the person answers in a browser.
    const asked = (project) => {
      const step = ASKED(project);
      if (c.askFor) step.call.timeout = c.askFor; // the question itself waits longer than the person takes
      return { ...step, whileWaiting: true };
    };
    const options = { script: (project) => [asked(project), DONE], clientEnv: c.clientEnv };
    await withRun('claude-code', options, 'startInTerminal', async (run) => {
      // Typed before the server is connected, the prompt reaches the model with WaitForMcpServers
      // in place of the tool, and the stand-in model calls that first.
      await run.toolsListed();
      await run.type(PROMPT);
      const page = await run.question();
      await sleep(c.answerAfterMs);
      const clickedAt = await reply(page, REPLY);
      await run.model.stepServed(1, AFTER_CLICK_MS + c.answerAfterMs);
      const results = run.model.results;
      const result = results.at(-1);
      if (c.answerAfterMs > 120000 || c.clientEnv.CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS) {
        assert.ok(results.length > 1, 'the call answered "not answered yet" before the threshold, and the model called again');
      }
      noteTiming(t, `claude-code terminal, ${c.name}`, result.at - clickedAt);
      assertReplyReached(result, REPLY);
      for (const waiting of results.slice(0, -1)) {
        assert.match(waiting.text.join('\n'), /call interactive_feedback again now with project_directory/,
          'each earlier result told the model how to keep waiting');
      }
      assert.deepEqual(run.model.conversationsContaining(NOTICE).map((r) => r.step), [],
        'the reply should not come back as a later system notification');
    });
  });
}
