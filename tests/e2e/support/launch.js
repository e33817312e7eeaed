'use strict';
// What the end-to-end tests start: the built binaries (QUILLMERE_BIN_DIR, else
// <repo>/build/bin), headless chromium, `quillmere mcp` under the official MCP
// client, and the wait for the server's "listening on" line. Not a test file itself.
const path = require('node:path');
const { chromium } = require('playwright-core');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { step } = require('./steps');

const REPO = path.resolve(__dirname, '..', '..', '..');
const BIN_DIR = process.env.QUILLMERE_BIN_DIR || path.join(REPO, 'build', 'bin');
const SERVER_BIN = path.join(BIN_DIR, 'quillmere');
const DESKTOP_BIN = path.join(BIN_DIR, 'quillmere-desktop');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/**
 * Resolves with the server's base address (no trailing slash) once `stream`
 * (its stderr) has said where it listens. Rejects after `timeoutMs`, when the
 * stream closes first (the server has exited), or when `exited` (a promise of
 * the process's { code, signal }) settles first.
 */
function waitForListening(stream, { timeoutMs = 30000, exited = null } = {}) {
  return new Promise((resolve, reject) => {
    let text = '';
    const finish = () => {
      clearTimeout(timer);
      stream.off('data', onData);
      stream.off('close', onClose);
    };
    const onClose = () => {
      finish();
      reject(new Error(`the server's stderr closed (it exited) before it said where it listens:\n${text}`));
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error(`server did not start within ${timeoutMs / 1000} s:\n${text}`));
    }, timeoutMs);
    const onData = (chunk) => {
      text += chunk.toString();
      // A `quillmere mcp` that joined a running server names that server's page.
      const match = /(?:listening|joined the feedback server) on (http:\/\/[^\s]+)/.exec(text);
      if (match) {
        finish();
        resolve(match[1].replace(/\/$/, ''));
      }
    };
    stream.on('data', onData);
    stream.on('close', onClose);
    if (exited) {
      exited.then(({ code, signal }) => {
        finish();
        reject(new Error(`server exited (${code ?? signal}) before listening:\n${text}`));
      });
    }
  });
}

/**
 * A process's stderr as it grows: `text` so far, and `waitFor(pattern)`, which
 * resolves with the first match and fails naming the pattern and the log's tail.
 */
function watchedLog(stream, { timeoutMs = 30000 } = {}) {
  const log = { text: '', ended: false };
  const waiters = new Set();
  const wake = () => {
    for (const waiter of waiters) waiter();
  };
  stream.on('data', (chunk) => {
    log.text += chunk.toString();
    wake();
  });
  // The process has exited (or closed its stderr): what is not there yet will not come.
  stream.on('close', () => {
    log.ended = true;
    wake();
  });
  log.waitFor = (pattern) =>
    new Promise((resolve, reject) => {
      const settle = (settleWith, value) => {
        waiters.delete(check);
        clearTimeout(timer);
        settleWith(value);
      };
      const check = () => {
        const found = log.text.match(pattern);
        if (found) settle(resolve, found);
        else if (log.ended) settle(reject, new Error(`the log closed before a line matched ${pattern}; it ends:\n${log.text.slice(-2000)}`));
      };
      const timer = setTimeout(() => {
        settle(reject, new Error(`no log line matched ${pattern} within ${timeoutMs} ms; the log ends:\n${log.text.slice(-2000)}`));
      }, timeoutMs);
      waiters.add(check);
      check();
    });
  return log;
}

/**
 * `quillmere mcp` with the environment `env`, driven by the official MCP SDK
 * client. Resolves once the client is connected and the server listens, with
 * { client, transport, base, port, log } (log.text: the server's stderr so far).
 * maxBufferSize: the client's longest accepted line; its default of 10 MB is too
 * small for replies carrying many large images.
 */
async function connectMcp({ env, clientName, maxBufferSize, args = ['mcp'], capabilities = {} }) {
  const transport = new StdioClientTransport({ command: SERVER_BIN, args, env, stderr: 'pipe', maxBufferSize });
  const log = watchedLog(transport.stderr);
  const listening = step('waiting for the server to say where it listens', waitForListening(transport.stderr));
  const client = new Client({ name: clientName, version: '1.0.0' }, { capabilities });
  try {
    await step(`starting ${SERVER_BIN} ${args.join(' ')} under the MCP client`, client.connect(transport));
    const base = await listening;
    return { client, transport, base, port: Number(new URL(base).port), log };
  } catch (error) {
    await client.close().catch(() => {});
    error.message += `\n--- server log ---\n${log.text.slice(-3000)}`;
    throw error;
  }
}

/** Stores `values` (language, layout, …) in the server's settings record, as the settings tab would. */
async function storeSettings(base, values) {
  const current = await (await fetch(`${base}/api/load-settings`)).json();
  const response = await fetch(`${base}/api/save-settings`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: base },
    body: JSON.stringify({ ...current, ...values }),
  });
  if (!response.ok) throw new Error(`save-settings answered ${response.status}`);
}

module.exports = {
  storeSettings,
  REPO,
  BIN_DIR,
  SERVER_BIN,
  DESKTOP_BIN,
  CHROMIUM_ARGS,
  launchBrowser,
  waitForListening,
  watchedLog,
  connectMcp,
};
