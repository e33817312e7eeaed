'use strict';
/*
 * Page-layer unit test harness: a jsdom window per test, the page's real script
 * files run inside it, and fakes for the facilities the page talks to.
 *
 * Running: `node --test tests/web/` runs tests/web/all.test.js, which requires every
 * file in tests/web/unit/ (plain *.js, NOT *.test.js) in ONE process, because jsdom
 * takes about a second to start per process. Put new unit files in tests/web/unit/.
 * One file alone: `node --test tests/web/unit/<file>.js`.
 *
 *   const { createPage } = require('../harness');
 *   const page = await createPage({
 *     url: 'http://127.0.0.1:8765/',          // page address (protocol, host, query matter)
 *     html: '<body>…</body>',                 // markup; or template: 'feedback.html' (web/templates,
 *                                             //   {{session_id}} / {{project_directory}} from `templateValues`)
 *     scripts: ['js/modules/utils/utils.js'], // paths under web/static, run in order by their real
 *                                             //   file names (vm.Script with filename = absolute path)
 *     now: Date.UTC(2026, 0, 2, 3, 4, 5),     // start of the fake clock (default 2026-01-02T03:04:05Z)
 *     language: 'en-GB',                      // navigator.language (jsdom's default is en-US)
 *     online: true,                           // navigator.onLine; change later with page.setOnline()
 *     storage: { language: 'en' },            // localStorage contents before any script runs
 *     globals: { confirm: () => true },       // extra window properties (stubs) set before scripts
 *     routes: { 'GET /api/translations': { body: {...} } },   // fake fetch routes, see below
 *     serves: { '/static/js/a.js': 'code' },  // scripts the page may add itself (others fail to load)
 *     loadWhile: 'parsed',                    // 'parsed' (default): scripts run after DOMContentLoaded;
 *                                             //   'parsing': scripts run while readyState is 'loading'
 *                                             //   and DOMContentLoaded fires afterwards (like a real page)
 *     strict: true,                           // page.close() throws if jsdom reported "not implemented"
 *   });                                       //   facilities, scripts threw uncaught errors or a request
 *                                             //   had no fake route
 *
 * Pure scripts (no DOM): loadWithoutDom(['js/modules/summary/markdown-slices.js'], { fetch })
 * runs them in a bare realm holding only the given globals and returns its Quillmere.
 *
 * Script lists: tests/web/foundation.js names the foundation's files (F.UTILS, F.I18N, …, F.ALL
 * in the page's order), so tests need not spell their paths.
 *
 * What you get:
 *   page.window, page.document, page.Q (= window.Quillmere)
 *   page.load(...paths)        run more page scripts (same rules as `scripts`)
 *   page.eval(code)            run a snippet in the window (returns its value)
 *   page.clock                 @sinonjs/fake-timers clock installed on the WINDOW: it drives the
 *                              window's setTimeout/setInterval/requestAnimationFrame, Date and
 *                              performance.now. page.clock.tick(ms) runs due timers synchronously;
 *   await page.advance(ms)     tick while letting promises settle between timers (use this when
 *                              timers and fetch promises interleave)
 *   await page.flush()         let pending promise callbacks (fetch answers, .then chains) run
 *   page.fetch                 the window's fake fetch (also window.fetch):
 *       page.fetch.calls       [{ method, url, path, query (URLSearchParams), headers (lower-case
 *                              names), body (text), json() }] in order
 *       page.fetch.route('POST /api/x', reply)  reply: { status = 200, body (object → JSON, or
 *                              text), headers } or a function (call) → reply or promise of one;
 *                              { networkError: true } makes fetch reject like a lost connection.
 *                              A route string may end in '*' to match a path prefix.
 *                              A request with no route REJECTS (TypeError "no fake route …"), is
 *                              recorded in page.fetch.unrouted and makes a strict page.close()
 *                              throw, so a forgotten route fails the test. A test whose point is
 *                              a failing request routes it to an error reply or a networkError.
 *   page.sockets               every FakeWebSocket the page created, in order; page.socket() = last.
 *       socket.url, socket.readyState, socket.sent (raw text frames), socket.sentJson() (parsed),
 *       socket.binary (binary frames as sent: Blobs, buffers),
 *       socket.closeCalls ([{code, reason}] from the page's close()),
 *       server side: socket.open(), socket.receive(objOrText), socket.fail() (error event),
 *       socket.serverClose(code = 1006, reason = '') (close event now; works after the page's
 *       own close() too, to deliver the late close event of a replaced socket).
 *       The page's close() only moves readyState to CLOSING: the close event arrives when the
 *       test calls serverClose(), as a real socket's late close would.
 *   page.setOnline(bool)       flips navigator.onLine and fires 'online'/'offline' on the window
 *   page.console               captured console calls: [{ level, text, args }]; nothing is printed
 *                              unless HARNESS_CONSOLE=1. page.consoleText(level?) joins them.
 *   page.toasts()              the toast elements (.message) currently in the body
 *   page.errors                uncaught script errors and jsdom "not implemented" reports
 *   page.close()               uninstall the clock, close the window; if strict, throw on page.errors
 *                              and on page.fetch.unrouted. From then on fetch answers nothing
 *                              (requests in flight or made later stay pending), as for a page
 *                              that went away, so a save still under way cannot fail after the test.
 *
 * Cross-realm values: arrays and objects made by page code belong to the window's realm, so
 * assert/strict's deepEqual refuses them against literals. Compare plain(value) instead
 * (a structured clone into the test's realm): assert.deepEqual(plain(list), ['a']).
 *
 * Facilities that jsdom lacks and no fake provides (Notification, Audio playback, clipboard,
 * matchMedia, document.execCommand, alert/confirm, …) stay undefined or report "not implemented"
 * into page.errors, so a test that forgot to stub one fails loudly. Stub them with `globals`.
 */
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');
const FakeTimers = require('@sinonjs/fake-timers');

const REPO = path.resolve(__dirname, '..', '..');
const STATIC_DIR = path.join(REPO, 'web', 'static');
const TEMPLATE_DIR = path.join(REPO, 'web', 'templates');
const DEFAULT_NOW = Date.UTC(2026, 0, 2, 3, 4, 5);

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** The feedback page markup as the server would serve it (placeholders filled, escaped). */
function readTemplate(name, values = {}) {
  const text = fs.readFileSync(path.join(TEMPLATE_DIR, name), 'utf8');
  return text.replace(/\{\{\s*(\w+)\s*\}\}/g, (_, key) => escapeHtml(values[key] ?? ''));
}

/** The src paths (relative to web/static) of the <script> tags of a markup text, in order. */
function scriptPathsOf(html) {
  const out = [];
  const re = /<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["']/gi;
  let m;
  while ((m = re.exec(html))) out.push(m[1].replace(/^\/static\//, '').replace(/^\//, ''));
  return out;
}

// The type of the markup's scripts that the page loads itself once it is ready (later-scripts.js).
const LATER_SCRIPT_TYPE = 'text/x-quillmere-later';

/** The src paths (relative to web/static) of the markup's scripts that the page loads itself later, in order. */
function laterScriptPathsOf(html) {
  const tag = new RegExp(`<script type="${LATER_SCRIPT_TYPE}" src="/static/([^"]+)"`, 'g');
  return [...html.matchAll(tag)].map((m) => m[1]);
}

function resolveScript(rel) {
  const abs = path.isAbsolute(rel) ? rel : path.join(STATIC_DIR, rel);
  if (!fs.existsSync(abs)) throw new Error(`harness: page script not found: ${abs}`);
  return abs;
}

function textOf(window, args) {
  return args
    .map((a) => {
      if (typeof a === 'string') return a;
      if (a instanceof window.Error || a instanceof Error) return `${a.name}: ${a.message}`;
      try {
        return typeof a === 'object' ? JSON.stringify(a) : String(a);
      } catch {
        return String(a);
      }
    })
    .join(' ');
}

function makeFakeFetch(window) {
  const routes = [];
  const calls = [];
  const unrouted = [];

  function findRoute(method, pathname) {
    for (let i = routes.length - 1; i >= 0; i -= 1) {
      const r = routes[i];
      if (r.method !== method) continue;
      if (r.prefix ? pathname.startsWith(r.path) : pathname === r.path) return r;
    }
    return null;
  }

  function makeResponse(reply, url) {
    const status = reply.status ?? 200;
    let bodyText;
    if (reply.body === undefined) bodyText = '';
    else if (typeof reply.body === 'string') bodyText = reply.body;
    else bodyText = JSON.stringify(reply.body);
    const headers = new Map(
      Object.entries(reply.headers || {}).map(([k, v]) => [k.toLowerCase(), String(v)]),
    );
    if (!headers.has('content-type') && typeof reply.body === 'object')
      headers.set('content-type', 'application/json');
    let used = false;
    const take = () => {
      if (used) return window.Promise.reject(new window.TypeError('body already used'));
      used = true;
      return window.Promise.resolve(bodyText);
    };
    return {
      ok: status >= 200 && status < 300,
      status,
      statusText: reply.statusText ?? (status >= 200 && status < 300 ? 'OK' : 'Error'),
      url,
      headers: { get: (name) => headers.get(String(name).toLowerCase()) ?? null, has: (n) => headers.has(String(n).toLowerCase()) },
      text: take,
      // parse inside the window so page code gets objects of its own realm
      json: () => take().then((t) => window.JSON.parse(t)),
    };
  }

  function fetch(input, init = {}) {
    if (fetch.windowClosed) return new Promise(() => {}); // a page that went away sends nothing more
    const url = new window.URL(String(input && input.url ? input.url : input), window.location.href);
    const method = String(init.method || 'GET').toUpperCase();
    const headers = {};
    const rawHeaders = init.headers || {};
    if (typeof rawHeaders.forEach === 'function' && !Array.isArray(rawHeaders))
      rawHeaders.forEach((v, k) => { headers[String(k).toLowerCase()] = String(v); });
    else for (const [k, v] of Object.entries(rawHeaders)) headers[k.toLowerCase()] = String(v);
    const body = init.body === undefined || init.body === null ? null : String(init.body);
    const call = {
      method,
      url: url.href,
      path: url.pathname,
      query: new URLSearchParams(url.search),
      headers,
      body,
      json: () => JSON.parse(body),
    };
    calls.push(call);
    const route = findRoute(method, url.pathname);
    if (!route) {
      unrouted.push(call);
      return window.Promise.reject(new window.TypeError(`harness: no fake route for ${method} ${url.pathname}`));
    }
    // A closed window hears no more answers, as a page that went away.
    return new window.Promise((resolve, reject) => {
      Promise.resolve()
        .then(() => (typeof route.reply === 'function' ? route.reply(call) : route.reply))
        .then((reply) => {
          if (fetch.windowClosed) return;
          if (!reply || reply.networkError) reject(new window.TypeError('Failed to fetch'));
          else resolve(makeResponse(reply, url.href));
        }, (err) => {
          if (!fetch.windowClosed) reject(new window.TypeError(`Failed to fetch (${err && err.message})`));
        });
    });
  }

  fetch.calls = calls;
  fetch.unrouted = unrouted;
  fetch.windowClosed = false;
  fetch.route = (spec, reply) => {
    const m = /^([A-Z]+)\s+(\S+)$/.exec(spec);
    if (!m) throw new Error(`harness: route must look like "GET /path", got ${spec}`);
    const prefix = m[2].endsWith('*');
    routes.push({ method: m[1], path: prefix ? m[2].slice(0, -1) : m[2], prefix, reply });
    return fetch;
  };
  fetch.callsTo = (spec) => {
    const [method, p] = spec.split(/\s+/);
    return calls.filter((c) => c.method === method && c.path === p);
  };
  return fetch;
}

function makeFakeWebSocketClass(window, sockets) {
  const CONNECTING = 0;
  const OPEN = 1;
  const CLOSING = 2;
  const CLOSED = 3;

  class FakeWebSocket extends window.EventTarget {
    constructor(url, protocols) {
      super();
      if (FakeWebSocket.throwOnCreate) {
        const err = FakeWebSocket.throwOnCreate;
        throw typeof err === 'string' ? new window.Error(err) : err;
      }
      this.url = String(url);
      this.protocols = protocols;
      this.readyState = CONNECTING;
      this.sent = [];
      this.binary = [];
      this.closeCalls = [];
      this.onopen = null;
      this.onmessage = null;
      this.onclose = null;
      this.onerror = null;
      sockets.push(this);
    }

    send(data) {
      if (this.readyState === CONNECTING)
        throw new window.DOMException("Failed to execute 'send' on 'WebSocket': Still in CONNECTING state.", 'InvalidStateError');
      if (this.readyState !== OPEN) return; // browsers drop frames on a closing socket
      if (typeof data === 'string') this.sent.push(data);
      else this.binary.push(data);
    }

    close(code, reason) {
      this.closeCalls.push({ code, reason });
      if (this.readyState === CLOSED) return;
      this.readyState = CLOSING;
    }

    sentJson() {
      return this.sent.map((s) => JSON.parse(s));
    }

    sentOfType(type) {
      return this.sentJson().filter((m) => m.type === type);
    }

    _fire(event) {
      const handler = this[`on${event.type}`];
      this.dispatchEvent(event);
      if (typeof handler === 'function') handler.call(this, event);
    }

    // ---- the server's side, driven by the test ----
    open() {
      if (this.readyState !== CONNECTING) throw new Error(`harness: open() on a socket in state ${this.readyState}`);
      this.readyState = OPEN;
      this._fire(new window.Event('open'));
      return this;
    }

    receive(message) {
      const data = typeof message === 'string' ? message : JSON.stringify(message);
      this._fire(new window.MessageEvent('message', { data }));
      return this;
    }

    fail() {
      this._fire(new window.Event('error'));
      return this;
    }

    serverClose(code = 1006, reason = '') {
      if (this.closeEventDelivered) throw new Error('harness: close event already delivered');
      this.closeEventDelivered = true;
      this.readyState = CLOSED;
      this._fire(new window.CloseEvent('close', { code, reason, wasClean: code === 1000 }));
      return this;
    }
  }
  Object.assign(FakeWebSocket, { CONNECTING, OPEN, CLOSING, CLOSED });
  Object.assign(FakeWebSocket.prototype, { CONNECTING, OPEN, CLOSING, CLOSED });
  FakeWebSocket.throwOnCreate = null;
  return FakeWebSocket;
}

async function createPage(options = {}) {
  const {
    url = 'http://127.0.0.1:8765/',
    template,
    templateValues = {},
    scripts = [],
    now = DEFAULT_NOW,
    language,
    online = true,
    storage = {},
    globals = {},
    routes = {},
    serves = {},
    loadWhile = 'parsed',
    strict = true,
  } = options;
  const html = template ? readTemplate(template, templateValues) : options.html ?? '<!doctype html><html><head></head><body></body></html>';

  const consoleEntries = [];
  const errors = [];
  const echo = process.env.HARNESS_CONSOLE === '1';
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => {
    errors.push(e);
    if (echo) process.stderr.write(`[jsdom] ${e.message}\n`);
  });

  const dom = new JSDOM(html, { url, runScripts: 'outside-only', virtualConsole, pretendToBeVisual: true });
  const window = dom.window;
  const context = dom.getInternalVMContext();

  // console: captured, printed only on request
  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    window.console[level] = (...args) => {
      const text = textOf(window, args);
      consoleEntries.push({ level, text, args });
      if (echo) process.stderr.write(`[page ${level}] ${text}\n`);
    };
  }

  window.addEventListener('error', (ev) => errors.push(ev.error || new Error(ev.message)));
  window.addEventListener('unhandledrejection', (ev) => errors.push(ev.reason));

  const clock = FakeTimers.withGlobal(window).install({
    now,
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
  });

  let onLine = online;
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => onLine });
  if (language !== undefined) {
    Object.defineProperty(window.navigator, 'language', { configurable: true, get: () => language });
    Object.defineProperty(window.navigator, 'languages', { configurable: true, get: () => (language ? [language] : []) });
  }
  window.localStorage.clear();
  for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);

  const fetch = makeFakeFetch(window);
  for (const [spec, reply] of Object.entries(routes)) fetch.route(spec, reply);
  const sockets = [];
  window.fetch = fetch;
  window.WebSocket = makeFakeWebSocketClass(window, sockets);
  for (const [k, v] of Object.entries(globals)) window[k] = v;

  // A script the page adds itself runs when the test serves it (`serves`);
  // any other fails to load, as a missing file does in a browser.
  new window.MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        const src = node.nodeName === 'SCRIPT' && node.getAttribute('type') !== LATER_SCRIPT_TYPE && node.getAttribute('src');
        if (!src) continue;
        const served = Object.hasOwn(serves, src);
        if (served) new vm.Script(serves[src], { filename: src }).runInContext(context);
        node.dispatchEvent(new window.Event(served ? 'load' : 'error'));
      }
    }
  }).observe(window.document, { childList: true, subtree: true });

  const parsed = new Promise((resolve) => {
    if (window.document.readyState !== 'loading') resolve();
    else window.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
  });

  const page = {
    dom,
    window,
    document: window.document,
    clock,
    fetch,
    sockets,
    console: consoleEntries,
    errors,
    get Q() {
      return window.Quillmere;
    },
    socket() {
      return sockets[sockets.length - 1];
    },
    load(...paths) {
      for (const rel of paths.flat()) {
        const abs = resolveScript(rel);
        const code = fs.readFileSync(abs, 'utf8');
        new vm.Script(code, { filename: abs }).runInContext(context);
        // A script the markup leaves for later that has run here is not loaded again by the page.
        window.document.querySelectorAll(`script[type="${LATER_SCRIPT_TYPE}"][src="/static/${rel}"]`).forEach((tag) => tag.remove());
      }
      return page;
    },
    eval(code) {
      return new vm.Script(code, { filename: 'harness-eval.js' }).runInContext(context);
    },
    async flush() {
      for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r));
    },
    async advance(ms) {
      await page.flush();
      await clock.tickAsync(ms);
      await page.flush();
    },
    setOnline(value) {
      onLine = Boolean(value);
      window.dispatchEvent(new window.Event(onLine ? 'online' : 'offline'));
    },
    consoleText(level) {
      return consoleEntries.filter((e) => !level || e.level === level).map((e) => e.text).join('\n');
    },
    toasts() {
      return Array.from(window.document.body.querySelectorAll('.message'));
    },
    close() {
      fetch.windowClosed = true;
      clock.uninstall();
      window.close();
      if (!strict) return;
      const problems = [
        ...errors.map((e) => (e && e.message) || String(e)),
        ...fetch.unrouted.map((call) => `no fake route for ${call.method} ${call.path} (route it, to an error reply if the failure is the point)`),
      ];
      if (problems.length) throw new Error(`harness: the page reported errors:\n  ${problems.join('\n  ')}`);
    },
  };

  if (loadWhile === 'parsing') {
    page.load(scripts);
    await parsed;
  } else {
    await parsed;
    page.load(scripts);
  }
  return page;
}

/**
 * Page scripts run with no window and no DOM, for the pure parts of the page:
 * a bare realm holding only `globals` (and console). Returns its Quillmere.
 * A script that reaches for the DOM throws here, which is the point.
 */
function loadWithoutDom(scripts, globals = {}) {
  const context = vm.createContext({ console, ...globals });
  for (const rel of scripts) {
    const file = resolveScript(rel);
    new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file }).runInContext(context);
  }
  return context.Quillmere;
}

/** A copy of a page-realm value in the test's realm, for deepEqual against literals. */
function plain(value) {
  return structuredClone(value);
}

module.exports = { createPage, loadWithoutDom, plain, readTemplate, scriptPathsOf, laterScriptPathsOf, REPO, STATIC_DIR, TEMPLATE_DIR };
