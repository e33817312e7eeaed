'use strict';
// Reads the JSON-lines log that mcp-tap.js writes, as it grows: the messages
// between a client and the server, and the server's stderr.
const fs = require('node:fs');

class TapLog {
  constructor(file) {
    this.file = file;
    fs.writeFileSync(file, '');
    this.records = [];
    this.offset = 0;
    this.partial = '';
    this.waiters = new Set();
    this.watcher = fs.watch(file, () => this.read());
  }

  read() {
    const size = fs.statSync(this.file).size;
    if (size <= this.offset) return;
    const fd = fs.openSync(this.file, 'r');
    const buffer = Buffer.alloc(size - this.offset);
    fs.readSync(fd, buffer, 0, buffer.length, this.offset);
    fs.closeSync(fd);
    this.offset = size;
    const lines = (this.partial + buffer.toString('utf8')).split('\n');
    this.partial = lines.pop();
    for (const line of lines) if (line) this.records.push(JSON.parse(line));
    for (const waiter of this.waiters) waiter();
  }

  /** Messages in one direction ('to-server' or 'to-client'). */
  messages(direction) {
    return this.records.filter((r) => r.direction === direction).map((r) => r.message);
  }

  /** The tools/call requests the client sent, in order. */
  toolCalls() {
    return this.messages('to-server').filter((m) => m.method === 'tools/call');
  }

  /** The answer the server gave to the request with this id. */
  answerTo(id) {
    return this.messages('to-client').find((m) => m.id === id && !m.method);
  }

  /** Resolves with check()'s first truthy value, checked again whenever the log grows. */
  waitFor(check, what, timeoutMs = 60000) {
    this.read();
    const now = check(this);
    if (now) return Promise.resolve(now);
    return new Promise((resolve, reject) => {
      const waiter = () => {
        const value = check(this);
        if (!value) return;
        this.waiters.delete(waiter);
        clearTimeout(timer);
        resolve(value);
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`${what}: not within ${timeoutMs / 1000} s; the MCP log has ${this.summary()}`));
      }, timeoutMs);
      this.waiters.add(waiter);
    });
  }

  /** The page's address once the server has said where it listens. */
  pageBase(timeoutMs) {
    return this.waitFor((log) => {
      for (const r of log.records) {
        const match = r.direction === 'server-stderr' && /(?:listening|joined the feedback server) on (http:\/\/\S+)/.exec(r.line);
        if (match) return match[1].replace(/\/$/, '');
      }
      return null;
    }, 'the feedback server names its page', timeoutMs);
  }

  /** One line per message: who sent what (method or result kind), for failure messages. */
  summary() {
    const lines = this.records.map((r) => {
      if (r.direction === 'server-stderr') return `stderr: ${r.line.slice(0, 200)}`;
      const m = r.message;
      const what = m.method || (m.error ? `error ${JSON.stringify(m.error).slice(0, 200)}` : `result ${resultKind(m.result)}`);
      return `${r.direction} #${m.id ?? '-'} ${what}`;
    });
    return lines.length ? `\n  ${lines.join('\n  ')}` : 'nothing';
  }

  close() {
    this.watcher.close();
  }
}

function resultKind(result) {
  if (!result) return '';
  if (result.task) return `task ${result.task.status}`;
  if (result.resultType && result.resultType !== 'complete') return result.resultType;
  if (result.structuredContent && result.structuredContent.status) return `status ${result.structuredContent.status}`;
  return Object.keys(result).join(',');
}

module.exports = { TapLog };
