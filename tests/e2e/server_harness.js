'use strict';
// Starts the real `quillmere` binary for end-to-end tests and plays a feedback
// page over the WebSocket with `ws`. Every server gets a free port, a temporary
// data folder and no window.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { SERVER_BIN: serverBin, waitForListening, watchedLog, connectMcp } = require('./support/launch');

// A 1×1 PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function tempDataDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-e2e-'));
}

function baseEnv(dataDir, extra = {}) {
  return { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0', ...extra };
}

// `quillmere mcp` driven by the official SDK client. Given a `dataDir`, it
// shares that folder (and joins a server running for it); it then leaves the
// folder for its owner to remove.
async function startMcp(extraEnv = {}, { dataDir, clientName = 'quillmere-e2e', args, capabilities } = {}) {
  const ownDir = !dataDir;
  const dir = dataDir || tempDataDir();
  // The SDK refuses lines over 10 MB by default; replies with many large images are bigger.
  const started = await connectMcp({
    env: baseEnv(dir, extraEnv),
    clientName,
    maxBufferSize: 512 * 1024 * 1024,
    args,
    capabilities,
  });
  const { client } = started;
  return {
    ...started,
    dataDir: dir,
    async close() {
      await client.close();
      if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// `quillmere serve` (or another mode) as a plain child process.
async function startServer(args = ['serve'], extraEnv = {}, dataDir = tempDataDir()) {
  const child = spawn(serverBin, args, { env: baseEnv(dataDir, extraEnv), stdio: ['pipe', 'pipe', 'pipe'] });
  // log.text: its stderr so far, log.waitFor(pattern): the first match; log.stdout: its stdout.
  const log = watchedLog(child.stderr);
  log.stdout = '';
  child.stdout.on('data', (chunk) => {
    log.stdout += chunk.toString();
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const base = await waitForListening(child.stderr);
  return {
    child,
    base,
    port: Number(new URL(base).port),
    dataDir,
    log,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A scripted page: connects like the browser page does and records every message.
class Page {
  constructor(base, { origin = base, lang = 'zh-TW' } = {}) {
    this.messages = [];
    this.waiters = [];
    this.ws = new WebSocket(`${base.replace('http', 'ws')}/ws?lang=${lang}`, {
      headers: { Origin: origin },
      maxPayload: 512 * 1024 * 1024,
    });
    this.closed = new Promise((resolve) =>
      this.ws.on('close', (code, reason) => {
        this.closedWith = { code, reason: reason.toString() };
        // Whoever still waits learns it now, with what it waited for, not at its time-out.
        for (const waiter of this.waiters) waiter.fail();
        this.waiters = [];
        resolve(this.closedWith);
      }));
    this.opened = new Promise((resolve, reject) => {
      this.ws.on('open', resolve);
      this.ws.on('error', reject);
      this.ws.on('unexpected-response', (_req, res) => reject(new Error(`upgrade refused with ${res.statusCode}`)));
    });
    this.ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      this.messages.push(message);
      this.waiters = this.waiters.filter((w) => {
        if (!w.match(message)) return true;
        clearTimeout(w.timer);
        w.resolve(message);
        return false;
      });
    });
  }

  // The first message (already received or coming) that matches.
  next(match, timeoutMs = 20000) {
    const test = typeof match === 'string' ? (m) => m.type === match : match;
    const seen = this.messages.find(test);
    if (seen) {
      this.messages.splice(this.messages.indexOf(seen), 1);
      return Promise.resolve(seen);
    }
    const wanted = `a ${typeof match === 'string' ? match : 'matching'} message`;
    const got = () => JSON.stringify(this.messages.map((m) => m.type));
    const closedWith = () => `the page's WebSocket closed (code ${this.closedWith.code}${this.closedWith.reason ? `, ${this.closedWith.reason}` : ''})`;
    if (this.closedWith) return Promise.reject(new Error(`${closedWith()} before ${wanted}; got ${got()}`));
    return new Promise((resolve, reject) => {
      const waiter = {
        match: test,
        resolve: (m) => {
          this.messages.splice(this.messages.indexOf(m), 1);
          resolve(m);
        },
        fail: () => {
          clearTimeout(waiter.timer);
          reject(new Error(`${closedWith()} while waiting for ${wanted}; got ${got()}`));
        },
      };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no ${typeof match === 'string' ? match : 'matching'} message; got ${got()}`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  send(message) {
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  close() {
    this.ws.close();
    return this.closed;
  }
}

async function openPage(base, options) {
  const page = new Page(base, options);
  await page.opened;
  await page.next('connection_established');
  return page;
}

function api(base, pathname, { method = 'GET', body, headers = {} } = {}) {
  const origin = base;
  const init = { method, headers: { ...headers } };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json', Origin: origin, ...headers };
  }
  return fetch(base + pathname, init);
}

module.exports = { serverBin, PNG_BASE64, startMcp, startServer, openPage, Page, api, tempDataDir };
