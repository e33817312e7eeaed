'use strict';
// The kept desktop window, under a real window manager (openbox): closing the
// window hides it and the same shell shows it for the next question; a server
// killed while it is hidden leaves no process behind; a prewarmed window answers
// the first question; a hidden window whose web process died is replaced; a
// hidden window ends after QUILLMERE_WINDOW_IDLE seconds without a question.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const S = require('./feedback-support');
const D = require('./support/desktop');
const { skipOrFail } = require('../support/requirements');

const { answerShown, windowTitle: title } = D;

function isShell(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`).endsWith('/quillmere-desktop');
  } catch {
    return false;
  }
}

function parentOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ')[1]);
  } catch {
    return 0;
  }
}

/** A server that brings up the desktop window, `env` added, with helpers to find its shells. */
async function startKeptServer(env = {}) {
  const started = await D.startDesktopServer(S.startMcp, env);
  const { tag, serverPid, server } = started;
  const shells = () => D.taggedProcesses(tag).filter((pid) => pid !== serverPid && isShell(pid));
  const webProcessOf = (shell) =>
    D.taggedProcesses(tag).find((pid) => parentOf(pid) === shell && D.commandLine(pid).includes('WebKitWebProcess'));
  const traced = (pattern) => pattern.test(server.log.text);
  return { ...started, shells, webProcessOf, traced };
}

/** Closes the window as a person does (the window manager's close action) and waits until it is hidden. */
async function closeWindow(pid, windowId) {
  D.xdotool('windowactivate', '--sync', windowId);
  D.xdotool('key', '--clearmodifiers', 'alt+F4');
  await D.until(() => D.visibleWindows(pid).length === 0, 'the window to hide', 30000);
}

function logged(server, error) {
  // Without the page's text (the trace's dom lines), which would crowd out the rest.
  const lines = server.log.text.split('\n').filter((line) => !/^\[trace \+\d+\] dom /.test(line));
  error.message += `\n--- server and shell log ---\n${lines.join('\n').slice(-6000)}`;
  return error;
}

// Asked once: what this machine lacks does not change between the tests.
const skipWhy = D.missing({ windowManager: true });

test('a closed window hides, the same shell shows it for the next question, and a killed server ends it', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, skipWhy)) return;
  const stopWindowManager = await D.startWindowManager();
  const { server, tag, serverPid, stop, shells, traced } = await startKeptServer();
  try {
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const one = await D.shellWindowOf(tag, serverPid);
    await D.until(() => title(one.windowId) === 'Quillmere - project-alpha', 'the page title on the window');

    await closeWindow(one.pid, one.windowId);
    await D.until(() => traced(/\[trace \+\d+\] hidden closed/), 'the shell to say it hid its window', 15000);
    assert.deepEqual(shells(), [one.pid], 'the shell stays');
    assert.ok(!traced(/page \d+ disconnected \(0 open\)/), 'the hidden page stays connected');
    await answerShown(server.base, 'answered elsewhere');
    assert.equal(S.textOf(await first), 'answered elsewhere');

    const askedAt = Date.now();
    const second = server.ask('Second question', { project: `${server.project}-beta` });
    const shown = await D.until(() => D.visibleWindows(one.pid)[0], 'the window to show again', 30000);
    t.diagnostic(`the hidden window was shown ${Date.now() - askedAt} ms after the question`);
    assert.deepEqual(shells(), [one.pid], 'no second shell was started');
    await D.until(() => title(shown) === 'Quillmere - project-beta', 'the second question in the window');

    // The page kept working while hidden: a reply typed into the shown window reaches the assistant.
    await server.log.waitFor(/\[trace \+\d+\] dom .*#combinedSummaryContent=Second question/);
    D.xdotool('windowactivate', '--sync', shown);
    D.xdotool('key', '--clearmodifiers', 'ctrl+i');
    D.xdotool('type', '--delay', '30', 'typed after hiding');
    D.xdotool('key', '--clearmodifiers', 'ctrl+Return');
    let timer;
    const answered = await Promise.race([second, new Promise((resolve) => (timer = setTimeout(resolve, 60000, null)))]);
    clearTimeout(timer);
    assert.ok(answered, 'the typed reply did not arrive within 60 s');
    assert.equal(S.textOf(answered), 'typed after hiding');

    // Hidden again, then the server is killed: the shell and its WebKit processes end with it.
    await closeWindow(one.pid, shown);
    await server.kill();
    await D.processExit(one.pid, 'the hidden window of a killed server', 30000);
    await D.until(() => D.taggedProcesses(tag).length === 0, 'every process of the window to end', 15000);
  } catch (error) {
    throw logged(server, error);
  } finally {
    await stop();
    await stopWindowManager();
  }
});

test('a prewarmed window takes the first question; a hidden one whose web process died is replaced', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, skipWhy)) return;
  const stopWindowManager = await D.startWindowManager();
  const { server, tag, serverPid, stop, shells, webProcessOf, traced } = await startKeptServer({ QUILLMERE_PREWARM: '1' });
  try {
    // Before any question: one shell, its page loaded and connected, no window on the screen.
    const warm = await D.until(() => shells()[0], 'the prewarmed shell');
    await D.until(() => traced(/page \d+ connected \(1 open\)/), 'the hidden page to connect', 30000);
    assert.deepEqual(D.visibleWindows(warm), []);

    const askedAt = Date.now();
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const one = await D.shellWindowOf(tag, serverPid);
    t.diagnostic(`the prewarmed window was shown ${Date.now() - askedAt} ms after the question`);
    assert.equal(one.pid, warm, 'the prewarmed shell shows the first question');
    await D.until(() => title(one.windowId) === 'Quillmere - project-alpha', 'the first question in the window');
    await closeWindow(one.pid, one.windowId);
    await answerShown(server.base, 'first answered');
    assert.equal(S.textOf(await first), 'first answered');

    // The hidden page's web process dies: the shell ends, and the next question brings a fresh one.
    const web = webProcessOf(warm);
    assert.ok(web, 'the hidden window has a web process');
    process.kill(web, 'SIGKILL');
    await D.processExit(warm, 'the shell whose hidden page died', 30000);
    assert.ok(traced(/\[trace \+\d+\] ending the hidden page's web process crashed/), 'the shell said why it ended');

    const second = server.ask('Second question', { project: `${server.project}-beta` });
    const two = await D.shellWindowOf(tag, serverPid);
    assert.notEqual(two.pid, warm);
    await D.until(() => title(two.windowId) === 'Quillmere - project-beta', 'the second question in a fresh window');
    await answerShown(server.base, 'second answered');
    assert.equal(S.textOf(await second), 'second answered');
  } catch (error) {
    throw logged(server, error);
  } finally {
    await stop();
    await stopWindowManager();
  }
});

test('a hidden window ends after QUILLMERE_WINDOW_IDLE seconds without a question; a shown one does not', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, skipWhy)) return;
  const idleSeconds = 3;
  const stopWindowManager = await D.startWindowManager();
  const { server, tag, serverPid, stop, shells, traced } = await startKeptServer({ QUILLMERE_WINDOW_IDLE: String(idleSeconds) });
  try {
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const one = await D.shellWindowOf(tag, serverPid);
    await D.until(() => title(one.windowId) === 'Quillmere - project-alpha', 'the page title on the window');
    // Shown for longer than the idle time: it stays.
    await new Promise((resolve) => setTimeout(resolve, (idleSeconds + 1) * 1000));
    assert.deepEqual(shells(), [one.pid], 'a shown window outlives the idle time');

    await closeWindow(one.pid, one.windowId);
    const hiddenAt = Date.now();
    await D.processExit(one.pid, 'the idle hidden window', 30000);
    const waited = Date.now() - hiddenAt;
    t.diagnostic(`the hidden window ended ${waited} ms after it was hidden`);
    assert.ok(waited >= (idleSeconds - 1) * 1000, `it ended after ${waited} ms, before its idle time`);
    assert.ok(traced(/\[trace \+\d+\] ending hidden with no question/), 'the shell said why it ended');

    // The next question finds no window and starts a fresh one, on the question still waiting.
    const second = server.ask('Second question', { project: `${server.project}-beta` });
    const two = await D.shellWindowOf(tag, serverPid);
    assert.notEqual(two.pid, one.pid);
    await answerShown(server.base, 'first answered');
    assert.equal(S.textOf(await first), 'first answered');
    await answerShown(server.base, 'second answered');
    assert.equal(S.textOf(await second), 'second answered');
  } catch (error) {
    throw logged(server, error);
  } finally {
    await stop();
    await stopWindowManager();
  }
});
