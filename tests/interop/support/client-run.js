'use strict';
// One run of an assistant CLI against the stand-in model: a fresh HOME and
// project folder, the client registered with the feedback server, the client
// started headless (or in a tmux terminal), and everything ended afterwards.
const { spawn, execFileSync } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ModelServer } = require('../model/server');
const { TapLog } = require('./tap-log');
const { CLIENT_BIN, clients } = require('./clients');
const { openQuestion } = require('./person');

// What a client prints is kept for failure messages, up to this much of its end.
const MAX_OUTPUT_CHARS = 64 * 1024;
const PROMPT = 'Ask me for feedback on the work so far.';

// The environment of this test process minus what would point a client or the
// server elsewhere, plus no display, as on a headless box.
function cleanEnv(home) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (/^(DISPLAY|WAYLAND_DISPLAY|XDG_\w+_HOME|XDG_RUNTIME_DIR|DBUS_SESSION_BUS_ADDRESS|TMUX\w*)$/.test(name)) continue;
    if (/^(QUILLMERE_|ANTHROPIC_|CLAUDE|OPENAI_|CODEX_|GEMINI_|GOOGLE_)/.test(name)) continue;
    env[name] = value;
  }
  return { ...env, HOME: home, PATH: `${CLIENT_BIN}:${process.env.PATH}`, NO_COLOR: '1' };
}

class ClientRun {
  /**
   * client: 'claude-code' | 'codex' | 'gemini'; script: the stand-in model's steps
   * (see model/server.js); serverEnv: added to the registered server's environment;
   * clientEnv: added to the client's.
   */
  constructor(client, { script, serverEnv = {}, clientEnv = {} }) {
    this.client = clients[client];
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), `quillmere-interop-${client}-`));
    this.project = path.join(this.home, 'project');
    fs.mkdirSync(this.project);
    this.model = new ModelServer(typeof script === 'function' ? script(this.project) : script);
    this.tap = new TapLog(path.join(this.home, 'mcp.jsonl'));
    this.serverEnv = serverEnv;
    this.clientEnv = clientEnv;
    this.output = '';
    this.pages = [];
  }

  async prepare() {
    const modelBase = await this.model.listen();
    this.env = {
      ...this.client.prepare({
        home: this.home, project: this.project, modelBase, tapLog: this.tap.file, serverEnv: this.serverEnv, env: cleanEnv(this.home),
      }),
      ...this.clientEnv,
    };
  }

  /** Starts the client headless with the prompt; `exited` resolves with its { code, signal }. */
  async startHeadless() {
    await this.prepare();
    const [command, ...args] = this.client.headless(PROMPT);
    this.child = spawn(command, args, { cwd: this.project, env: this.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-MAX_OUTPUT_CHARS);
    };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.on('error', (error) => keep(`cannot start ${command}: ${error.message}`));
    return this;
  }

  /** Starts the client in a tmux terminal of its own (a server on its own socket, inside this namespace). */
  async startInTerminal() {
    await this.prepare();
    this.tmuxSocket = path.join(this.home, 'tmux.sock');
    const command = this.client.terminal().map((word) => `'${word.replace(/'/g, "'\\''")}'`).join(' ');
    const env = Object.entries({ ...this.env, TERM: 'xterm-256color' }).map(([name, value]) => `${name}=${value}`);
    this.tmux('new-session', '-d', '-x', '200', '-y', '50', '-s', 'client', '-c', this.project, 'env', '-i', ...env, 'sh', '-c', `exec ${command}`);
    this.terminalPid = Number(this.tmux('display-message', '-p', '-t', 'client', '#{pane_pid}').trim());
    // What the client writes to the terminal is copied into a file, so a change of screen is an event to wait on.
    this.terminalLog = path.join(this.home, 'terminal.log');
    fs.writeFileSync(this.terminalLog, '');
    this.tmux('pipe-pane', '-t', 'client', `cat >> '${this.terminalLog}'`);
    return this;
  }

  /** Resolves once the screen shows `text`. */
  waitForScreen(text, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!this.safeScreen().includes(text)) return;
        finish();
        resolve();
      };
      const watcher = fs.watch(this.terminalLog, check);
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`${JSON.stringify(text)} not on the screen within ${timeoutMs / 1000} s`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        watcher.close();
      };
      check();
    });
  }

  tmux(...args) {
    return execFileSync('tmux', ['-S', this.tmuxSocket, ...args], { encoding: 'utf8' });
  }

  /** What the terminal shows now. */
  screen() {
    return this.tmux('capture-pane', '-p', '-t', 'client');
  }

  /** Types the text into the terminal and, once it shows, presses Enter. */
  async type(text) {
    this.tmux('send-keys', '-t', 'client', '-l', text);
    // Enter in the same burst as the text is taken as part of a paste, not as sending it.
    await this.waitForScreen(text);
    this.tmux('send-keys', '-t', 'client', 'Enter');
  }

  /** Resolves once the client has the server's tool list (its tools are ready to call). */
  toolsListed(timeoutMs = 60000) {
    return this.tap.waitFor((log) => log.messages('to-server').some((m) => m.method === 'tools/list' && log.answerTo(m.id)), 'the client listed the server\'s tools', timeoutMs);
  }

  /** Resolves with the page once the question is on it. */
  async question(timeoutMs = 60000) {
    const base = await this.tap.pageBase(timeoutMs);
    const page = await openQuestion(base, timeoutMs);
    this.pages.push(page);
    return page;
  }

  /** Everything a failure message needs: the model's requests, the MCP log, the client's output. */
  describe() {
    const screen = this.tmuxSocket ? `\nterminal:\n${this.safeScreen()}` : '';
    return `\nstand-in model: ${this.model.describe()}\nMCP messages: ${this.tap.summary()}\nclient output (end):\n${this.output.slice(-4000)}${screen}`;
  }

  safeScreen() {
    try {
      return this.screen();
    } catch (error) {
      return `(no screen: ${error.message})`;
    }
  }

  async stop() {
    for (const page of this.pages) page.ws.terminate();
    if (this.child) {
      // The whole process group: the client and the feedback server it started.
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch (error) {
        if (error.code !== 'ESRCH') throw error;
      }
      await this.exited;
    }
    if (this.tmuxSocket) {
      try {
        this.tmux('kill-server');
      } catch {
        // already ended with its only session
      }
      // The client writes its last logs into HOME as it goes; HOME is removed after it has gone.
      await processGone(this.terminalPid);
    }
    this.tap.close();
    await this.model.close();
    // A client ending on the terminal's hang-up may still write its last files for a moment.
    fs.rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** Resolves once the process (not a child of this one, so not one to wait for) has ended, or after `timeoutMs`. */
async function processGone(pid, timeoutMs = 10000) {
  const started = Date.now();
  for (;;) {
    try {
      process.kill(pid, 0);
    } catch (error) {
      if (error.code === 'ESRCH') return;
      throw error;
    }
    if (Date.now() - started > timeoutMs) throw new Error(`the terminal's client (pid ${pid}) did not end within ${timeoutMs / 1000} s`);
    await sleep(50);
  }
}

/** Runs `body(run)` with a started run, and always ends the run; failures carry the run's account. */
async function withRun(client, options, start, body) {
  const run = new ClientRun(client, options);
  try {
    await run[start]();
    await body(run);
  } catch (error) {
    error.message += run.describe();
    throw error;
  } finally {
    await run.stop();
  }
}

module.exports = { ClientRun, withRun, PROMPT };
