'use strict';
// Once through the real desktop shell: the server starts quillmere-desktop for a
// new session, the window shows it, a reply typed into the window (keys sent to
// it through the X server) reaches the MCP client, and the window closes by
// itself when the assistant ends the server.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');
const { missing, startDesktopServer, xdotool, until, processExit, shellWindowOf } = require('./support/desktop');
const { skipOrFail } = require('../support/requirements');

test('the desktop window shows the session, a reply typed into it reaches the MCP client, and it closes with the server', { timeout: 180000 }, async (t) => {
  if (skipOrFail(t, missing())) return;
  const { server, tag, serverPid, stop } = await startDesktopServer(S.startMcp);
  try {
    const call = server.ask('Desktop **check**: does the window work?', { project: `${server.project}-desktop` });
    // The page sets the window title from the project folder once it has the session.
    await until(() => /\[trace \+\d+\] title Quillmere - project-desktop/.test(server.log.text), 'the window title');
    const { windowId, pid: shellPid } = await shellWindowOf(tag, serverPid);
    assert.match(server.log.text, /MCP_WEB_URL|opened http:\/\/127\.0\.0\.1:\d+\/ with .*quillmere-desktop/);

    // The title came with the session over the confirmed channel: type as a person would.
    xdotool('windowfocus', '--sync', windowId);
    xdotool('mousemove', '--window', windowId, '300', '300', 'click', '1');
    xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    xdotool('type', '--window', windowId, '--delay', '30', 'typed in the desktop window');
    xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');

    const result = await call;
    assert.equal(S.textOf(result), 'typed in the desktop window');

    // The assistant ends the server as it ends any MCP server: it closes the
    // server's input (and sends SIGTERM when that is not enough). The server asks
    // the page to close its window, and the shell's process ends by itself.
    await server.close();
    await processExit(shellPid, 'the desktop window', 30000);
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${server.log.text.slice(-4000)}`;
    throw error;
  } finally {
    await stop();
  }
});
