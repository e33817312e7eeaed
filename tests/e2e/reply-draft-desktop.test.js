'use strict';
// Once through the real desktop window: a reply typed into the window survives
// closing it; the next question opens a new window with the draft in place. No
// hidden window is kept (QUILLMERE_WINDOW_IDLE=0), so closing ends the shell and
// the draft comes back from the server, not from a page that stayed loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');
const D = require('./support/desktop');
const { skipOrFail } = require('../support/requirements');

test('a draft typed in the desktop window is back when a new question reopens it', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, D.missing({ windowManager: true }))) return;
  // A window manager, so the window is closed the way a person closes it (Alt+F4).
  const stopWindowManager = await D.startWindowManager();
  const { server, tag, serverPid, stop } = await D.startDesktopServer(S.startMcp, { QUILLMERE_WINDOW_IDLE: '0' });
  const project = `${server.project}-desktop`;
  const windows = () => D.taggedProcesses(tag).filter((pid) => pid !== serverPid && D.commandLine(pid).includes('quillmere-desktop'));
  const savedText = async () => {
    const response = await fetch(`${server.base}/api/draft?project=${encodeURIComponent(project)}`);
    const { draft } = await response.json();
    return draft ? draft.text : null;
  };
  try {
    const first = server.ask('Desktop draft: first question', { project });
    let windowId = await D.shellWindow(tag, serverPid);
    // The title comes with the session, over the channel the server has confirmed.
    await D.until(() => /\[trace \+\d+\] title Quillmere - project-desktop/.test(server.log.text), 'the page in the window');
    // With a window manager, keys go to the active window through the X server's test extension.
    D.xdotool('windowactivate', '--sync', windowId);
    D.xdotool('key', '--clearmodifiers', 'ctrl+i');
    D.xdotool('type', '--delay', '30', 'kept across windows');
    await D.until(async () => (await savedText()) === 'kept across windows', 'the draft on the server', 30000);

    D.xdotool('key', '--clearmodifiers', 'alt+F4');
    await D.until(() => windows().length === 0, 'the window to close', 30000);
    // Once the server knows no page is open, the next question starts a new window.
    await D.until(() => /page \d+ disconnected \(0 open\)/.test(server.log.text), 'the page to disconnect', 30000);
    // A second question does not end the first: it waits behind it, and its
    // arrival brings a window up again, on the first question and its draft.
    const second = server.ask('Desktop draft: asked again', { project });
    second.catch(() => {}); // still waiting when the server stops
    windowId = await D.shellWindow(tag, serverPid);
    // Send as soon as the restored draft is in the box: until then Ctrl+Enter finds nothing to send.
    let answer = null;
    first.then((result) => {
      answer = result;
    });
    await D.until(() => {
      if (answer) return true;
      try {
        D.xdotool('windowactivate', '--sync', windowId);
        D.xdotool('key', '--clearmodifiers', 'ctrl+Return');
      } catch {
        // the window is still coming up
      }
      return false;
    }, 'the reply from the reopened window', 60000);
    assert.equal(S.textOf(answer), 'kept across windows');
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${server.log.text.slice(-4000)}`;
    throw error;
  } finally {
    await stop();
    await stopWindowManager();
  }
});
