'use strict';
// A window for every question, under a real window manager (openbox), with no
// hidden window kept (QUILLMERE_WINDOW_IDLE=0; desktop-window-kept.test.js
// follows the kept one): the person closes the window with the window manager's
// close action, the shell ends, the assistant asks again and a new window
// appears; the person minimises it, the assistant asks again and it comes back.
// Window titles follow the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync, spawn } = require('node:child_process');
const S = require('./feedback-support');
const { openPage } = require('./server_harness.js');
const { missing, startDesktopServer, until, taggedProcesses } = require('./support/desktop');
const { skipOrFail } = require('../support/requirements');

function run(tool, ...args) {
  return execFileSync(tool, args, { encoding: 'utf8', timeout: 20000 }).trim();
}

function isShell(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`).endsWith('/quillmere-desktop');
  } catch {
    return false;
  }
}

/** The visible top-level window of a shell process of this test, with its pid. */
function visibleWindow(shells) {
  for (const pid of shells) {
    try {
      const ids = run('xdotool', 'search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
      if (ids.length > 0) return { pid, id: ids[ids.length - 1] };
    } catch {
      // no window of that process yet
    }
  }
  return null;
}

function windowState(id) {
  try {
    const text = run('xprop', '-id', id, 'WM_STATE');
    if (/Iconic/.test(text)) return 'iconic';
    if (/Normal/.test(text)) return 'normal';
  } catch {
    // gone
  }
  return 'none';
}

// Answers the question shown from a scripted page over the WebSocket, as a second browser tab would.
async function answerShown(base, text) {
  const page = await openPage(base);
  page.send({ type: 'submit_feedback', feedback: text, images: [], settings: {} });
  await page.next('feedback_received');
  await page.close();
}

test('a closed window comes back for the next question, a minimised one is brought back', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, missing({ windowManager: true }))) return;
  // Our own window manager on the test's display; another one already running is fine too.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const { server, tag, serverPid } = await startDesktopServer(S.startMcp, { QUILLMERE_WINDOW_IDLE: '0' });
  // The shells started for this test (their WebKit helper processes carry the tag too).
  const shells = () => taggedProcesses(tag).filter((pid) => pid !== serverPid && isShell(pid));
  try {
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const one = await until(() => visibleWindow(shells()), 'the first window');
    // The window starts with its configured title and then carries the page's.
    await until(() => run('xdotool', 'getwindowname', one.id) === 'Quillmere - project-alpha', 'the page title on the window');

    // Closed with the window manager's close action (a delete request, as the close button sends).
    run('xdotool', 'windowactivate', '--sync', one.id);
    run('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    await until(() => !shells().includes(one.pid), 'the first window to exit', 30000);
    await until(() => /page \d+ disconnected \(0 open\)/.test(server.log.text), 'the page to disconnect', 30000);
    // Questions wait side by side: the first is answered (from a page without a window) before the next.
    await answerShown(server.base, 'answered elsewhere');
    await until(() => /page \d+ disconnected \(0 open\)/.test(server.log.text.split('answered (')[1] || ''), 'the answering page to leave', 30000);

    const second = server.ask('Second question', { project: `${server.project}-beta` });
    const startedAt = Date.now();
    const two = await until(() => visibleWindow(shells()), 'a window for the second question', 30000);
    t.diagnostic(`the second window appeared ${Date.now() - startedAt} ms after the question`);
    assert.notEqual(two.pid, one.pid);
    const firstResult = await first;
    assert.equal(S.textOf(firstResult), 'answered elsewhere');
    await until(() => run('xdotool', 'getwindowname', two.id) === 'Quillmere - project-beta', 'the second title');

    // Minimised, then asked again: the same window comes back.
    run('xdotool', 'windowminimize', '--sync', two.id);
    await until(() => windowState(two.id) === 'iconic', 'the window to be minimised', 20000);
    await answerShown(server.base, 'second answered elsewhere');
    const third = server.ask('Third question', { project: `${server.project}-gamma` });
    await until(() => windowState(two.id) === 'normal', 'the minimised window to come back', 30000);
    await until(() => run('xdotool', 'getwindowname', two.id) === 'Quillmere - project-gamma', 'the third title');
    assert.deepEqual(shells(), [two.pid], 'no second window was started');
    assert.match(server.log.text, /\[trace \+\d+\] present raised/);

    // Answer it, so the round trip ends as it does for a person, once the page in the window shows it.
    await server.log.waitFor(/\[trace \+\d+\] dom .*#combinedSummaryContent=Third question/);
    run('xdotool', 'windowactivate', '--sync', two.id);
    run('xdotool', 'key', '--clearmodifiers', 'ctrl+i');
    run('xdotool', 'type', '--delay', '30', 'back again');
    run('xdotool', 'key', '--clearmodifiers', 'ctrl+Return');
    // The time-out is cleared once the reply is in: a pending timer would hold the file's process for a minute.
    let timer;
    const answered = await Promise.race([third, new Promise((resolve) => (timer = setTimeout(resolve, 60000, null)))]);
    clearTimeout(timer);
    assert.ok(answered, 'the typed reply did not arrive within 60 s');
    assert.equal(S.textOf(answered), 'back again');
    assert.equal(S.textOf(await second), 'second answered elsewhere');
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${server.log.text.slice(-5000)}`;
    throw error;
  } finally {
    await server.close();
    await until(() => shells().length === 0, 'the shell to exit', 15000).catch(() => {
      for (const pid of taggedProcesses(tag)) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
    });
    wm.kill('SIGTERM');
  }
});
