'use strict';
// A stand-in model API on loopback for the assistant CLIs. It speaks three wire
// formats (Anthropic Messages, OpenAI Responses, Gemini generateContent) and plays
// a script: each step either calls the feedback tool with given arguments or ends
// the turn with a text. The step is chosen by how many results of the feedback
// tool the conversation already carries, so a client that retries a request gets
// the same answer again. Every request is kept, and every feedback-tool result the
// client hands back is recorded as the model saw it (text blocks, image blocks).
//
// Requests without the feedback tool in their tool list (titles, summaries, topic
// checks the clients make on the side) get a short plain answer; one that offers
// Claude Code's WaitForMcpServers instead (the MCP servers are still connecting)
// gets a call to it, as a model would make.
const http = require('node:http');
const { EventEmitter } = require('node:events');
const anthropic = require('./anthropic');
const openai = require('./openai');
const gemini = require('./gemini');

const FORMATS = [anthropic, openai, gemini];
const TOOL = 'interactive_feedback';
const WAIT_FOR_SERVERS = 'WaitForMcpServers';
// A client whose servers never connect is not waited for without end.
const MAX_SERVER_WAITS = 5;
// A client's request body is the whole conversation; images make it large, not unbounded.
const MAX_BODY_BYTES = 64 * 1024 * 1024;

/** The tool name the client gave the feedback tool (each prefixes MCP tools its own way). */
function feedbackToolName(names) {
  return names.find((name) => name === TOOL || name.endsWith(`_${TOOL}`) || name.endsWith(`.${TOOL}`) || name.endsWith(`/${TOOL}`));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error(`request body over ${MAX_BODY_BYTES} bytes`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

class ModelServer {
  /**
   * script: [{ call: { …tool arguments }, whileWaiting? } | { say: 'text' }]; the last step should
   * be a `say`. A call step with `whileWaiting` is made again while the result says the person has
   * not answered yet, as a model that follows that result's rule does.
   */
  constructor(script) {
    this.script = script;
    this.requests = []; // { at, method, path, body, format, main }
    this.results = []; // results[i]: what the model saw of its i-th feedback call, { text: [...], images: [...], raw, at }
    this.toolName = null;
    this.serverWaits = 0;
    this.problems = []; // requests the stand-in could not read
    this.events = new EventEmitter();
    this.events.setMaxListeners(0);
    this.pending = new Set(); // waits still open, ended when the server closes
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch((error) => {
        this.problems.push(`${req.method} ${req.url}: ${error.stack}`);
        if (!res.headersSent) res.writeHead(500, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { type: 'stand_in_error', message: error.message } }));
      });
    });
  }

  listen() {
    return new Promise((resolve) => {
      this.server.listen(0, '127.0.0.1', () => {
        this.base = `http://127.0.0.1:${this.server.address().port}`;
        resolve(this.base);
      });
    });
  }

  close() {
    for (const wait of [...this.pending]) wait.cancel();
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  /** Resolves with results[index] once the client has handed it to the model. */
  result(index, timeoutMs = 120000) {
    return this.waitFor(() => this.results[index], `feedback result ${index + 1} handed to the model`, timeoutMs);
  }

  /** Resolves once the model has answered with step `index` (a tool call or the closing text). */
  stepServed(index, timeoutMs = 120000) {
    return this.waitFor(() => this.requests.find((r) => r.main && r.step === index), `step ${index + 1} served`, timeoutMs);
  }

  /** Resolves with check()'s first truthy value, checked again after every request. */
  waitFor(check, what, timeoutMs) {
    const now = check();
    if (now) return Promise.resolve(now);
    return new Promise((resolve, reject) => {
      const wait = {
        check: () => {
          const value = check();
          if (value) wait.end(() => resolve(value));
        },
        end: (settle) => {
          clearTimeout(wait.timer);
          this.events.off('request', wait.check);
          this.pending.delete(wait);
          settle();
        },
        cancel: () => wait.end(() => reject(new Error(`${what}: the stand-in model stopped first; ${this.describe()}`))),
      };
      wait.timer = setTimeout(() => wait.end(() => reject(new Error(`${what}: not within ${timeoutMs / 1000} s; ${this.describe()}`))), timeoutMs);
      this.events.on('request', wait.check);
      this.pending.add(wait);
    });
  }

  /** The conversation requests whose body contains `text`. */
  conversationsContaining(text) {
    return this.requests.filter((r) => r.main && r.body.includes(text));
  }

  /** A one-line account of what the stand-in saw, for failure messages. */
  describe() {
    const seen = this.requests.map((r) => `${r.method} ${r.path}${r.main ? ` (step ${r.step + 1})` : ''}${r.waitedForServers ? ' (waits for MCP servers)' : ''}`);
    return `requests seen: [${seen.join(', ')}]; results recorded: ${this.results.length}; problems: [${this.problems.join('; ')}]`;
  }

  async handle(req, res) {
    const raw = req.method === 'POST' ? await readBody(req) : '';
    const path = req.url;
    const entry = { at: Date.now(), method: req.method, path, headers: req.headers, body: raw, main: false };
    this.requests.push(entry);
    const format = FORMATS.find((f) => f.handles(req.method, path));
    if (!format) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { type: 'not_found', message: `the stand-in model has no ${req.method} ${path}` } }));
      return;
    }
    entry.format = format.name;
    this.events.emit('request');
    const body = raw ? JSON.parse(raw) : {};
    entry.json = body;
    const names = format.toolNames(body);
    const name = feedbackToolName(names);
    if (!name && names.includes(WAIT_FOR_SERVERS) && this.serverWaits < MAX_SERVER_WAITS) {
      this.serverWaits += 1;
      entry.waitedForServers = true;
      format.answerToolCall(req, res, path, body, WAIT_FOR_SERVERS, {}, `wait_${this.serverWaits}`);
      return;
    }
    if (!name || !format.isConversation(path, body)) {
      format.answerAside(req, res, path, body);
      return;
    }
    this.toolName = name;
    entry.main = true;
    const seen = format.toolResults(body, name);
    seen.forEach((result, i) => {
      if (!this.results[i]) this.results[i] = { ...result, at: Date.now() };
    });
    entry.step = Math.min(stepAfter(this.script, seen), this.script.length - 1);
    this.events.emit('request');
    const step = this.script[entry.step];
    if (step.call) format.answerToolCall(req, res, path, body, name, step.call, `call_${seen.length + 1}`);
    else format.answerText(req, res, path, body, step.say);
  }
}

// The step to take once the model has seen `results`.
function stepAfter(script, results) {
  let step = 0;
  for (const result of results) {
    const waiting = /has not answered yet/i.test(result.text.join('\n'));
    if (!(script[step] && script[step].whileWaiting && waiting)) step += 1;
  }
  return step;
}

module.exports = { ModelServer, feedbackToolName };
