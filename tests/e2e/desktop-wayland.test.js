'use strict';
// The desktop window under Wayland: a headless weston of our own, no X display.
// The server starts the shell for a question, the window shows the page with the
// session, and the reply (sent by a second, scripted page: headless weston takes
// no synthetic input) ends the question in the window too.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const S = require('./feedback-support');
const { openPage } = require('./server_harness');
const { until } = require('./support/desktop');
const { missingTool, skipOrFail } = require('../support/requirements');

function missing() {
  if (!fs.existsSync(S.DESKTOP_BIN)) return `no desktop shell at ${S.DESKTOP_BIN}`;
  return missingTool('weston', '--version');
}

test('under a Wayland compositor the window starts, shows the question and ends with the reply', { timeout: 180000 }, async (t) => {
  if (skipOrFail(t, missing())) return;
  const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-wayland-'));
  fs.chmodSync(runtimeDir, 0o700);
  const socket = 'quillmere-test';
  const westonLog = { text: '' };
  const weston = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0'], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  weston.stdout.on('data', (chunk) => { westonLog.text += chunk; });
  weston.stderr.on('data', (chunk) => { westonLog.text += chunk; });
  let server = null;
  try {
    await until(() => fs.existsSync(path.join(runtimeDir, socket)), 'the weston socket', 30000);
    server = await S.startMcp({
      env: {
        QUILLMERE_UI: 'desktop', QUILLMERE_SHELL_TRACE: '1', NO_AT_BRIDGE: '1',
        DISPLAY: '', WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtimeDir, GDK_BACKEND: 'wayland',
      },
    });
    const call = server.ask('Wayland **check**: is the window there?', { project: `${server.project}-wayland` });
    await until(() => /opened http:\/\/127\.0\.0\.1:\d+\/ with .*quillmere-desktop/.test(server.log.text), 'the shell start');
    await until(() => /\[trace \+\d+\] title Quillmere - project-wayland/.test(server.log.text), 'the page title in the window');
    await until(() => /#combinedSummaryContent=Wayland check: is the window there\?/.test(server.log.text), 'the summary in the window');
    await until(() => /the window started as process \d+ has connected/.test(server.log.text), 'the window to connect');

    const page = await openPage(server.base);
    page.send({ type: 'submit_feedback', feedback: 'seen on Wayland', images: [] });
    assert.equal(S.textOf(await call), 'seen on Wayland');
    page.close();
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${server ? server.log.text.slice(-4000) : ''}\n--- weston ---\n${westonLog.text.slice(-2000)}`;
    throw error;
  } finally {
    if (server) await server.close();
    weston.kill('SIGTERM');
    await new Promise((resolve) => (weston.exitCode !== null ? resolve() : weston.on('exit', resolve)));
    fs.rmSync(runtimeDir, { recursive: true, force: true });
  }
});
