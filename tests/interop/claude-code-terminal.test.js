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
const { REPLY, ASKED, DONE, ROUND, AFTER_CLICK_MS, assertReplyReached, personReplies, noteTiming } = require('./support/rounds');

const NOTICE = '[SYSTEM NOTIFICATION - NOT USER INPUT]';

const cases = [
  { name: 'the person answers after 15 s', answerAfterMs: 15000, clientEnv: {} },
  {
    name: 'the person answers after Claude Code\'s background threshold',
    answerAfterMs: 6000,
    clientEnv: { CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS: '3000' },
  },
];

for (const c of cases) {
  test(`claude-code in a terminal: ${c.name}; the reply is the call's result`, ROUND, async (t) => {
    // The registration as printed; the terminal has no display, so the person answers in a browser.
    const options = { script: (project) => [ASKED(project), DONE], clientEnv: c.clientEnv };
    await withRun('claude-code', options, 'startInTerminal', async (run) => {
      // Typed before the server is connected, the prompt reaches the model with WaitForMcpServers
      // in place of the tool, and the stand-in model calls that first.
      await run.toolsListed();
      await run.type(PROMPT);
      const { clickedAt } = await personReplies(run, REPLY, { after: c.answerAfterMs });
      const result = await run.model.result(0, AFTER_CLICK_MS);
      noteTiming(t, `claude-code terminal, ${c.name}`, result.at - clickedAt);
      assertReplyReached(result, REPLY);
      await run.model.stepServed(1);
      assert.deepEqual(run.model.conversationsContaining(NOTICE).map((r) => r.step), [],
        'the reply should not come back as a later system notification');
    });
  });
}
