#!/usr/bin/env node
'use strict';
// Stands between an assistant CLI and an MCP stdio server and writes every
// message of both directions, and the server's stderr lines, to a JSON-lines log,
// so a test can say what the client asked and what the server answered, and find
// the page's address. Usage: mcp-tap.js LOG -- COMMAND ARGS…
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const readline = require('node:readline');

const [log, separator, command, ...args] = process.argv.slice(2);
if (!log || separator !== '--' || !command) {
  process.stderr.write('usage: mcp-tap.js LOG -- COMMAND [ARGS…]\n');
  process.exit(2);
}
const out = fs.openSync(log, 'a');
function record(direction, line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    message = { unparsed: line };
  }
  fs.writeSync(out, JSON.stringify({ at: Date.now(), direction, message }) + '\n');
}

const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
// Lines are passed on whole and at once; the log is written before, so a test that
// reads it after seeing the effect finds the message there.
readline.createInterface({ input: process.stdin, crlfDelay: Infinity }).on('line', (line) => {
  record('to-server', line);
  child.stdin.write(line + '\n');
}).on('close', () => child.stdin.end());
readline.createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
  record('to-client', line);
  process.stdout.write(line + '\n');
});
readline.createInterface({ input: child.stderr, crlfDelay: Infinity }).on('line', (line) => {
  fs.writeSync(out, JSON.stringify({ at: Date.now(), direction: 'server-stderr', line }) + '\n');
  process.stderr.write(line + '\n');
});
child.on('error', (error) => {
  process.stderr.write(`mcp-tap: cannot start ${command}: ${error.message}\n`);
  process.exit(127);
});
child.on('exit', (code, signal) => process.exit(code ?? (signal ? 128 : 1)));
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => child.kill(signal));
