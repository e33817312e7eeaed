'use strict';
// Helpers for the browser checks of the feedback channel: the real `quillmere`
// server on a free (then fixed) port, and a log of the page's WebSocket traffic
// as the browser saw it.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { SERVER_BIN, waitForListening } = require('./launch');

function makeDataDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-channel-'));
}

/**
 * Starts `quillmere serve --demo` (a session is open, so the page has something to show).
 * port 0 picks a free port; a restart passes the port it had, so the page's origin stays.
 */
function startServer({ port = 0, dataDir }) {
  if (!fs.existsSync(SERVER_BIN)) {
    throw new Error(`quillmere server not found at ${SERVER_BIN}; build it or set QUILLMERE_BIN_DIR`);
  }
  const child = spawn(SERVER_BIN, ['serve', '--port', String(port), '--demo'], {
    // pings every 10 s keep the check short and leave quiet stretches to measure idleness in
    env: { QUILLMERE_PING_INTERVAL: '10', ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => {
    log += chunk.toString();
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const listening = waitForListening(child.stderr, { exited });
  return listening.then((base) => ({
    base,
    port: Number(new URL(base).port),
    log: () => log,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    },
  }));
}

/**
 * Records every WebSocket the page opens: creation time, frames both ways (parsed),
 * close time. Times are this process's Date.now().
 */
function recordSockets(page) {
  const sockets = [];
  page.on('websocket', (ws) => {
    const entry = { url: ws.url(), createdAt: Date.now(), closedAt: null, received: [], sent: [] };
    sockets.push(entry);
    const parse = (payload) => {
      try {
        return JSON.parse(typeof payload === 'string' ? payload : payload.toString());
      } catch {
        return { unparsed: String(payload) };
      }
    };
    ws.on('framereceived', ({ payload }) => entry.received.push({ at: Date.now(), message: parse(payload) }));
    ws.on('framesent', ({ payload }) => entry.sent.push({ at: Date.now(), message: parse(payload) }));
    ws.on('close', () => {
      entry.closedAt = Date.now();
    });
  });
  return sockets;
}

/** Polls `check` until it returns a truthy value; rejects with `what` after `timeoutMs`. */
async function waitFor(check, what, timeoutMs = 30000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Counts timer and animation-frame callbacks the page runs, so a busy timer shows up.
const TIMER_COUNTER = `(() => {
  const counts = { timeout: 0, interval: 0, frame: 0 };
  Object.defineProperty(window, '__timerCallbacks', { value: counts });
  const wrap = (name, kind) => {
    const original = window[name];
    window[name] = function (fn, ...rest) {
      if (typeof fn !== 'function') return original.call(this, fn, ...rest);
      return original.call(this, function (...args) { counts[kind] += 1; return fn.apply(this, args); }, ...rest);
    };
  };
  wrap('setTimeout', 'timeout');
  wrap('setInterval', 'interval');
  wrap('requestAnimationFrame', 'frame');
})();`;

module.exports = { makeDataDir, startServer, recordSockets, waitFor, TIMER_COUNTER };
