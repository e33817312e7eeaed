'use strict';
// Driving the real desktop window under Xvfb: whether it can run here, keys and
// clicks through xdotool, the shell processes a test started, and a window
// manager for closing the window as a person would. Not a test file itself.
const crypto = require('node:crypto');
const fs = require('node:fs');
const { execFileSync, spawn } = require('node:child_process');
const { DESKTOP_BIN } = require('./launch');
const { openPage } = require('../server_harness.js');
const { missingTool } = require('../../support/requirements');

/** Why the desktop window cannot be driven here, or null when it can. */
function missing({ windowManager = false, clipboard = false } = {}) {
  if (!process.env.DISPLAY) return 'no X display (run under xvfb-run)';
  if (!fs.existsSync(DESKTOP_BIN)) return `no desktop shell at ${DESKTOP_BIN}`;
  const tools = [['xdotool', 'version']];
  if (clipboard) tools.push(['xclip', '-version']);
  if (windowManager) tools.push(['openbox', '--version'], ['xprop', '-version']);
  return tools.map(([tool, ...probe]) => missingTool(tool, ...probe)).find(Boolean) || null;
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20000 }).trim();
}

async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Blocks until the process named by argv[1] has ended: the kernel makes its pidfd
// readable then, whoever its parent is (the server starts the shell in a session of its own).
const WAIT_FOR_EXIT = `
import os, select, sys
try:
    fd = os.pidfd_open(int(sys.argv[1]))
except ProcessLookupError:
    sys.exit(0)
select.select([fd], [], [])
`;

/**
 * Resolves when process `pid` (any of ours, not only a child) has exited;
 * rejects when it is still running after `timeoutMs`.
 */
function processExit(pid, what, timeoutMs) {
  const watcher = spawn('python3', ['-c', WAIT_FOR_EXIT, String(pid)], { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  watcher.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      watcher.kill('SIGTERM');
      reject(new Error(`${what} (process ${pid}) was still running after ${timeoutMs / 1000} s`));
    }, timeoutMs);
    watcher.on('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`could not watch process ${pid}: ${error.message}`));
    });
    watcher.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`could not watch process ${pid} (exit ${code}): ${errors}`));
    });
  });
}

/** Processes whose environment carries `QUILLMERE_E2E_TAG=<tag>`. */
function taggedProcesses(tag) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`QUILLMERE_E2E_TAG=${tag}`)) {
        found.push(Number(entry));
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').replace(/\0/g, ' ');
  } catch {
    return '';
  }
}

/**
 * An MCP server that brings up the desktop window for each question, with the
 * shell's trace on and `env` added; it and every process it starts carry a fresh tag, so the
 * test finds its own shells (`taggedProcesses(tag)` less `serverPid`); `stop()` ends them all.
 */
async function startDesktopServer(startMcp, env = {}) {
  const tag = crypto.randomUUID();
  const server = await startMcp({
    env: { QUILLMERE_UI: 'desktop', QUILLMERE_SHELL_TRACE: '1', QUILLMERE_E2E_TAG: tag, NO_AT_BRIDGE: '1', ...env },
  });
  const serverPid = server.transport.pid;
  /** Closes the server (which asks the window to close) and ends whatever is left of the shell. */
  async function stop() {
    await server.close();
    await until(() => taggedProcesses(tag).filter((pid) => pid !== serverPid).length === 0, 'the shell to exit', 15000)
      .catch(() => {
        for (const pid of taggedProcesses(tag)) {
          try {
            process.kill(pid, 'SIGTERM');
          } catch {
            // already gone
          }
        }
      });
  }
  return { server, tag, serverPid, stop };
}

/** The visible windows of process `pid` (none yet: an empty list). */
function visibleWindows(pid) {
  try {
    return xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** The visible window of one of the shells tagged `tag` (other than `exceptPid`), with that shell's pid. */
function shellWindowOf(tag, exceptPid) {
  return until(() => {
    for (const pid of taggedProcesses(tag).filter((p) => p !== exceptPid)) {
      const ids = visibleWindows(pid);
      if (ids.length > 0) return { windowId: ids[ids.length - 1], pid };
    }
    return null;
  }, 'the window on the display');
}

/** The visible window of one of the shells tagged `tag` (other than `exceptPid`). */
async function shellWindow(tag, exceptPid) {
  return (await shellWindowOf(tag, exceptPid)).windowId;
}

/** Starts openbox on the display; resolves with an async function that stops it and waits for it to leave. */
async function startWindowManager() {
  for (let attempt = 1; ; attempt += 1) {
    const wm = spawn('openbox', ['--sm-disable', '--replace'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    wm.stderr.on('data', (chunk) => {
      said += chunk;
    });
    const closed = new Promise((resolve) => wm.on('close', resolve));
    const stop = async () => {
      if (wm.exitCode === null && wm.signalCode === null) wm.kill('SIGTERM');
      await closed;
    };
    try {
      await until(() => {
        if (wm.exitCode !== null) throw new Error(`openbox exited with ${wm.exitCode}`);
        try {
          return /window id/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
        } catch {
          return false;
        }
      }, 'the window manager', 15000);
      return stop;
    } catch (error) {
      await stop();
      // Its stderr is read after it exits: say what it said, and try once more in case a
      // window manager from before was still handing the display over.
      if (attempt >= 2) throw new Error(`${error.message}: ${said.trim()}`);
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

// Answers the question shown from a scripted page over the WebSocket, as a second browser tab would.
async function answerShown(base, text) {
  const page = await openPage(base);
  page.send({ type: 'submit_feedback', feedback: text, images: [], settings: {} });
  await page.next('feedback_received');
  await page.close();
}

/** The window's title, or '' once it is gone. */
function windowTitle(windowId) {
  try {
    return xdotool('getwindowname', windowId);
  } catch {
    return '';
  }
}

module.exports = { answerShown, windowTitle, missing, startDesktopServer, xdotool, until, processExit, taggedProcesses, commandLine, visibleWindows, shellWindow, shellWindowOf, startWindowManager };
