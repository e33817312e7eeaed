'use strict';
// A minimal MCP client for the benchmark: JSON-RPC lines over the server's
// stdin and stdout, with a reader that keeps up with the pipe (chunks are
// joined once per line, never re-copied). Beside the official SDK client,
// whose reader re-copies its buffer on every chunk, it shows what the server
// itself takes to write a large result.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { SERVER_BIN, waitForListening } = require('../../tests/e2e/support/launch');

async function startRawMcp({ env = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-bench-raw-'));
  const child = spawn(SERVER_BIN, ['mcp'], {
    env: { ...process.env, QUILLMERE_DATA_DIR: dir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0', ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const log = { text: '' };
  child.stderr.on('data', (chunk) => (log.text += chunk.toString()));
  const pending = new Map();
  let chunks = [];
  child.stdout.on('data', (chunk) => {
    for (let at = chunk.indexOf(10); at !== -1; at = chunk.indexOf(10)) {
      chunks.push(chunk.subarray(0, at));
      const message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      chunks = [];
      chunk = chunk.subarray(at + 1);
      const waiter = pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        if (message.error) waiter.reject(new Error(message.error.message));
        else waiter.resolve(message.result);
      }
    }
    if (chunk.length) chunks.push(chunk);
  });
  let nextId = 1;
  const request = (method, params) => {
    const id = nextId++;
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const listening = waitForListening(child.stderr);
  await request('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
  const base = await listening;
  const project = path.join(dir, 'project');
  fs.mkdirSync(project, { recursive: true });
  return {
    base,
    log,
    child,
    pid: child.pid,
    ask(summary) {
      return request('tools/call', { name: 'interactive_feedback', arguments: { summary, project_directory: project, timeout: 600 } });
    },
    async close() {
      child.stdin.end();
      await new Promise((resolve) => child.once('exit', resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startRawMcp };
