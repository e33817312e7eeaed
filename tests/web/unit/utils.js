'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

async function utilsPage(extra = {}) {
  return createPage({ scripts: [F.UTILS, F.DOM_UTILS], ...extra });
}

test.describe('Utils', () => {
  test('namespace survives any load order and Utils merges into an existing object', async () => {
    const page = await createPage({ scripts: [F.DOM_UTILS, F.STATUS_UTILS, F.TIME_UTILS, F.UTILS] });
    try {
      const U = page.Q.Utils;
      assert.equal(typeof U.showMessage, 'function');
      assert.equal(U.DOM, page.Q.DOMUtils);
      assert.equal(U.Status, page.Q.StatusUtils);
      assert.equal(U.Time, page.Q.TimeUtils);
      assert.equal(U.CONSTANTS.DEFAULT_HEARTBEAT_FREQUENCY, 60000);
      assert.equal(U.CONSTANTS.FEEDBACK_WAITING, 'waiting_for_feedback');
    } finally {
      page.close();
    }
  });

  test('every foundation script publishes its names whatever the load order', async () => {
    for (const order of [F.ALL, [...F.ALL].reverse()]) {
      const page = await createPage({ scripts: order, routes: { 'GET /api/log-level': { body: {} } } });
      try {
        const Q = page.Q;
        const published = {
          Utils: Q.Utils.showMessage,
          'Utils.DOM': Q.Utils.DOM && Q.Utils.DOM.debounce,
          'Utils.Status': Q.Utils.Status && Q.Utils.Status.getStatusText,
          'Utils.Time': Q.Utils.Time && Q.Utils.Time.formatDuration,
          Logger: Q.Logger,
          LogLevel: Q.LogLevel && Q.LogLevel.TRACE === 4,
          logger: Q.logger,
          setLogLevel: Q.setLogLevel,
          Constants: Q.Constants && Q.Constants.createMessage,
          I18nManager: Q.I18nManager,
          i18nManager: page.window.i18nManager,
          EarlySocket: Q.EarlySocket && Q.EarlySocket.take,
          WebSocketManager: Q.WebSocketManager,
          ConnectionMonitor: Q.ConnectionMonitor,
          TabManager: Q.TabManager,
        };
        const missing = Object.keys(published).filter((name) => !published[name]);
        assert.deepEqual(missing, [], `load order ${order === F.ALL ? 'page' : 'reversed'}`);
        assert.equal(Q.DOMUtils, Q.Utils.DOM);
        assert.equal(Q.StatusUtils, Q.Utils.Status);
        assert.equal(Q.TimeUtils, Q.Utils.Time);
      } finally {
        page.close();
      }
    }
  });

  test('formatFileSize', async () => {
    const page = await utilsPage();
    try {
      const cases = [
        [0, '0 Bytes'],
        [123, '123 Bytes'],
        [1024, '1 KB'],
        [1536, '1.5 KB'],
        [1048576, '1 MB'],
        [3 * 1048576 + 1, '3 MB'],
        [1234567, '1.18 MB'],
        [1024 ** 4, '1024 GB'], // beyond the unit table: stays in GB
        [0.5, '0.5 Bytes'],
        [-5, '0 Bytes'],
      ];
      for (const [bytes, expected] of cases) assert.equal(page.Q.Utils.formatFileSize(bytes), expected, String(bytes));
    } finally {
      page.close();
    }
  });

  test('truncatePathFromRight', async () => {
    const page = await utilsPage();
    try {
      const long = '/Users/someone/Documents/projects/very-long-project-name/src';
      assert.equal(long.length, 60);
      const oneDir = '/' + 'a'.repeat(58);
      const cases = [
        [[long], { truncated: '...\\very-long-project-name\\src', isTruncated: true }],
        [['C:\\Users\\me\\project\\src'], { truncated: 'C:\\Users\\me\\project\\src', isTruncated: false }],
        [[oneDir], { truncated: '\\' + 'a'.repeat(58), isTruncated: false }],
        [[long, 3], { truncated: '...\\projects\\very-long-project-name\\src', isTruncated: true }],
        [[long, 0, 0], { truncated: '...\\very-long-project-name\\src', isTruncated: true }],
        [[long, 2, 100], { truncated: long, isTruncated: false }],
        [[null], { truncated: '', isTruncated: false }],
        [[42], { truncated: 42, isTruncated: false }],
      ];
      for (const [args, expected] of cases) {
        assert.deepEqual({ ...page.Q.Utils.truncatePathFromRight(...args) }, expected, JSON.stringify(args));
      }
    } finally {
      page.close();
    }
  });

  test('deepClone, escapeHtml, escapeAttribute, safeJsonParse, generateId', async () => {
    const page = await utilsPage();
    try {
      const U = page.Q.Utils;
      const W = page.window;
      const when = new W.Date(1_600_000_000_000);
      const proto = { inherited: 1 };
      const source = Object.assign(Object.create(proto), { when, list: [{ a: 1 }], fn: Math.max });
      const copy = U.deepClone(source);
      assert.ok(copy.when instanceof W.Date);
      assert.notEqual(copy.when, when);
      assert.equal(copy.when.getTime(), when.getTime());
      assert.notEqual(copy.list[0], source.list[0]);
      assert.deepEqual({ ...copy.list[0] }, { a: 1 });
      assert.equal(copy.fn, Math.max);
      assert.equal('inherited' in copy, false);
      assert.equal(U.deepClone(null), null);

      assert.equal(U.escapeHtml('<b>"x" & y\u00a0</b>'), '&lt;b&gt;"x" &amp; y&nbsp;&lt;/b&gt;');
      assert.equal(U.escapeHtml(5), 5);
      // an attribute value comes back whole whatever it holds
      for (const value of ['say "hi"', "it's", 'a & b', '<b>', '&amp;', 'x" onclick="y']) {
        W.document.body.innerHTML = `<i title="${U.escapeAttribute(value)}" data-x='${U.escapeAttribute(value)}'></i>`;
        const element = W.document.querySelector('i');
        assert.deepEqual([element.title, element.dataset.x, element.attributes.length], [value, value, 2], value);
      }

      assert.deepEqual({ ...U.safeJsonParse('{"a":1}', null) }, { a: 1 });
      assert.equal(U.safeJsonParse('{bad', 'dflt'), 'dflt');
      assert.match(page.consoleText('warn'), /JSON/);

      assert.equal(U.isWebSocketSupported(), true);
      const socketClass = W.WebSocket;
      delete W.WebSocket;
      assert.equal(U.isWebSocketSupported(), false);
      W.WebSocket = socketClass;
      W.document.body.innerHTML = '<i class="here"></i>';
      assert.deepEqual([U.elementExists('.here'), U.elementExists('.gone')], [true, false]);
      assert.equal(U.safeQuerySelector('i', W.document.body).className, 'here');

      assert.match(U.generateId('img'), /^img_\d+_[0-9a-z]{1,9}$/);
      assert.match(U.generateId(), new RegExp(`^id_${W.Date.now()}_`));
    } finally {
      page.close();
    }
  });

  test('throttle runs the leading call and drops calls inside the window', async () => {
    const page = await utilsPage();
    try {
      for (const throttle of [page.Q.Utils.throttle, page.Q.DOMUtils.throttle]) {
        const calls = [];
        const wrapped = throttle((x) => calls.push([x, page.window.Date.now()]), 100);
        const t0 = page.window.Date.now();
        wrapped(1);
        page.clock.tick(50);
        wrapped(2);
        page.clock.tick(49);
        wrapped(3);
        page.clock.tick(1);
        wrapped(4);
        page.clock.tick(500);
        assert.deepEqual(calls, [[1, t0], [4, t0 + 100]]);
      }
    } finally {
      page.close();
    }
  });

  test('trailing debounce runs once, after the window, with the last call', async () => {
    const page = await utilsPage();
    try {
      for (const debounce of [page.Q.Utils.debounce, (fn, ms) => page.Q.DOMUtils.debounce(fn, ms, false)]) {
        const calls = [];
        const target = {
          name: 'target',
          run: debounce(function (x) {
            calls.push([this.name, x, page.window.Date.now()]);
          }, 50),
        };
        const t0 = page.window.Date.now();
        for (let i = 1; i <= 10; i += 1) {
          target.run(i);
          if (i < 10) page.clock.tick(4);
        }
        page.clock.tick(49);
        assert.deepEqual(calls, []);
        page.clock.tick(1);
        assert.deepEqual(calls, [['target', 10, t0 + 36 + 50]]);
      }
    } finally {
      page.close();
    }
  });

  test('immediate debounce runs the first call of a burst and drops the rest', async () => {
    const page = await utilsPage();
    try {
      const calls = [];
      const run = page.Q.DOMUtils.debounce((x) => calls.push(x), 50, true);
      run(1);
      run(2);
      page.clock.tick(30);
      run(3);
      page.clock.tick(60);
      run(4);
      page.clock.tick(60);
      assert.deepEqual(calls, [1, 4]);
    } finally {
      page.close();
    }
  });

  test('wrapWithDebounce and wrapWithThrottle keep the receiver and hand back the original', async () => {
    const page = await utilsPage();
    try {
      const D = page.Q.DOMUtils;
      const seen = [];
      const target = {
        id: 't',
        save(x) {
          seen.push([this.id, x]);
        },
        ping(x) {
          seen.push(['ping', this.id, x]);
        },
      };
      const original = target.save;
      assert.equal(D.wrapWithDebounce(target, 'save', 100), original);
      target.save(1);
      target.save(2);
      page.clock.tick(100);
      D.wrapWithThrottle(target, 'ping', 100);
      target.ping(1);
      target.ping(2);
      assert.deepEqual(seen, [['t', 2], ['ping', 't', 1]]);
      assert.equal(D.wrapWithDebounce(target, 'missing', 100), null);
      assert.match(page.consoleText('warn'), /missing/);
    } finally {
      page.close();
    }
  });
});

test.describe('showMessage (toasts)', () => {
  const colourCases = [
    // [first argument, type, expected class, expected colour variable]
    ['plain text', undefined, 'message-info', '--success-color'],
    ['plain text', 'info', 'message-info', '--success-color'],
    ['plain text', 'success', 'message-success', '--success-color'],
    ['plain text', 'error', 'message-error', '--error-color'],
    ['plain text', 'warning', 'message-warning', '--warning-color'],
    [{ code: 'session.updated', severity: 'warning' }, 'success', 'message-warning', '--warning-color'],
    [{ code: 'session.updated' }, 'error', 'message-error', '--error-color'],
    [{ code: 'session.updated' }, undefined, 'message-info', '--success-color'],
  ];

  test('type and colour rules', async () => {
    const page = await utilsPage();
    try {
      for (const [arg, type, cls, variable] of colourCases) {
        page.Q.Utils.showMessage(arg, type);
        const toast = page.toasts().at(-1);
        assert.ok(toast.classList.contains('message'));
        assert.ok(toast.classList.contains(cls), `${JSON.stringify(arg)} ${type} → ${toast.className}`);
        assert.equal(toast.style.background, `var(${variable}, #4CAF50)`);
        assert.equal(toast.style.position, 'fixed');
        assert.equal(toast.style.zIndex, '1001');
        assert.equal(toast.style.top, '80px');
        assert.equal(toast.style.right, '20px');
      }
    } finally {
      page.close();
    }
  });

  test('text goes in as plain text; message objects use the translation manager or the fallback table', async () => {
    const page = await utilsPage({ url: 'http://example.test/' });
    try {
      const U = page.Q.Utils;
      U.showMessage('<img src=x onerror=alert(1)>');
      assert.equal(page.toasts()[0].textContent, '<img src=x onerror=alert(1)>');
      assert.equal(page.toasts()[0].children.length, 0);

      U.showMessage({ code: 'system.connectionLost' });
      assert.equal(page.toasts().at(-1).textContent, 'WebSocket connection lost');
      U.showMessage({ code: 'no.such.code' });
      assert.equal(page.toasts().at(-1).textContent, 'System message');

      page.window.i18nManager = { t: (code, params) => `T(${code},${JSON.stringify(params)})` };
      U.showMessage({ code: 'session.created', params: { n: 1 } });
      assert.equal(page.toasts().at(-1).textContent, 'T(session.created,{"n":1})');
    } finally {
      page.close();
    }
  });

  test('getFallbackMessage fills {{name}} once per parameter and warns only on a local host', async () => {
    for (const [url, warns] of [['http://127.0.0.1:8765/', true], ['http://localhost/', true], ['http://example.test/', false]]) {
      const page = await utilsPage({ url });
      try {
        const U = page.Q.Utils;
        U.FALLBACK_MESSAGES['test.params'] = 'a {{x}} b {{x}} $& {{y}}';
        assert.equal(U.getFallbackMessage('test.params', { x: '$1', y: 2 }), 'a $1 b {{x}} $& 2');
        assert.equal(/test\.params/.test(page.consoleText('warn')), warns, url);
      } finally {
        page.close();
      }
    }
  });

  test('a toast fades at its duration and is removed 300 ms later; toasts overlap, not queue', async () => {
    const page = await utilsPage();
    try {
      const U = page.Q.Utils;
      U.showMessage('first');
      page.clock.tick(1000);
      U.showMessage('second', 'error', 0); // 0 counts as not given
      const [first, second] = page.toasts();
      assert.equal(first.style.top, second.style.top);
      page.clock.tick(1999);
      assert.equal(first.style.opacity, '');
      page.clock.tick(1);
      assert.equal(first.style.opacity, '0');
      page.clock.tick(299);
      assert.ok(first.isConnected);
      page.clock.tick(1);
      assert.ok(!first.isConnected);
      assert.ok(second.isConnected);
      page.clock.tick(1300);
      assert.equal(page.toasts().length, 0);

      U.showMessage('custom', 'info', 500);
      page.clock.tick(800);
      assert.equal(page.toasts().length, 0);
    } finally {
      page.close();
    }
  });
});

test.describe('copyToClipboard', () => {
  test('clipboard facility, refusal fallback, command fallback', async () => {
    const cases = [
      { name: 'writeText works', clipboard: 'ok', command: null, result: true, toast: 'message-success', writes: 1, commands: 0 },
      { name: 'writeText refused, command works', clipboard: 'reject', command: true, result: true, toast: 'message-success', writes: 1, commands: 1 },
      { name: 'writeText refused, command fails', clipboard: 'reject', command: false, result: false, toast: 'message-error', writes: 1, commands: 1 },
      { name: 'no facility, command works', clipboard: null, command: true, result: true, toast: 'message-success', writes: 0, commands: 1 },
      { name: 'no facility, command throws', clipboard: null, command: 'throw', result: false, toast: 'message-error', writes: 0, commands: 1 },
    ];
    for (const c of cases) {
      const page = await utilsPage();
      try {
        const W = page.window;
        const writes = [];
        const commands = [];
        if (c.clipboard) {
          Object.defineProperty(W.navigator, 'clipboard', {
            configurable: true,
            value: {
              writeText: (text) => {
                writes.push(text);
                return c.clipboard === 'ok' ? W.Promise.resolve() : W.Promise.reject(new W.Error('denied'));
              },
            },
          });
        }
        W.document.execCommand = (name) => {
          const area = W.document.querySelector('textarea');
          commands.push([name, area && area.value, area && area.style.left]);
          if (c.command === 'throw') throw new W.Error('boom');
          return c.command;
        };
        const result = await page.Q.Utils.copyToClipboard('hello', 'copied!', 'failed!');
        assert.equal(result, c.result, c.name);
        assert.equal(writes.length, c.writes, c.name);
        assert.equal(commands.length, c.commands, c.name);
        if (c.commands) assert.deepEqual(commands[0], ['copy', 'hello', '-999999px'], c.name);
        assert.equal(W.document.querySelector('textarea'), null, `${c.name}: text area removed`);
        const toast = page.toasts().at(-1);
        assert.ok(toast.classList.contains(c.toast), c.name);
        assert.equal(toast.textContent, c.result ? 'copied!' : 'failed!');
      } finally {
        page.close();
      }
    }
  });

  test('default texts come from the translation manager, else the built-in Chinese', async () => {
    const page = await utilsPage();
    try {
      const W = page.window;
      W.document.execCommand = () => false;
      await page.Q.Utils.copyToClipboard('x');
      assert.equal(page.toasts().at(-1).textContent, '複製失敗');
      W.document.execCommand = () => true;
      W.i18nManager = { t: (key, dflt) => `${key}|${dflt}` };
      await page.Q.Utils.copyToClipboard('x');
      assert.equal(page.toasts().at(-1).textContent, 'utils.copySuccess|已複製到剪貼板');
    } finally {
      page.close();
    }
  });
});

test.describe('DOMUtils', () => {
  test('null-tolerant helpers return false/null/empty and touch nothing', async () => {
    const page = await utilsPage();
    try {
      const D = page.Q.DOMUtils;
      const falsy = [
        D.safeSetTextContent(null, 'x'),
        D.safeSetInnerHTML(null, 'x'),
        D.safeAddClass(null, 'a'),
        D.safeRemoveClass(null, 'a'),
        D.safeToggleClass(null, 'a'),
        D.hasClass(null, 'a'),
        D.safeRemoveElement(null),
        D.clearElement(null),
        D.showElement(null),
        D.hideElement(null),
        D.toggleElement(null),
        D.setAttribute(null, 'a', 'b'),
        D.removeAttribute(null, 'a'),
        D.addEventListener(null, 'click', () => {}),
        D.removeEventListener(null, 'click', () => {}),
        D.isElementInViewport(null),
        D.scrollToElement(null),
      ];
      assert.ok(falsy.every((v) => v === false));
      const el = page.document.createElement('div');
      assert.equal(D.safeAddClass(el, ''), false);
      assert.equal(D.addEventListener(el, 'click', 'not a function'), false);
      assert.equal(D.safeRemoveElement(el), false, 'no parent');
      assert.equal(D.getAttribute(null, 'x'), null);
      assert.equal(D.getAttribute(el, ''), null);
      assert.equal(D.getBoundingRect(null), null);
      assert.equal(D.safeQuerySelector('##bad'), null);
      assert.equal(D.safeQuerySelectorAll('##bad').length, 0);
      assert.match(page.consoleText('warn'), /##bad/);
      assert.equal(page.Q.Utils.safeQuerySelector('##bad'), null);
      assert.equal(page.Q.Utils.elementExists('##bad'), false);
    } finally {
      page.close();
    }
  });

  test('element operations', async () => {
    const page = await utilsPage({ html: '<body><div id="box"><span>a</span><span>b</span></div><p id="styled" style="display:none">p</p></body>' });
    try {
      const D = page.Q.DOMUtils;
      const doc = page.document;
      const el = D.createElement('button', {
        className: 'btn primary',
        id: 'go',
        textContent: '<b>go</b>',
        innerHTML: '',
        attributes: { 'data-x': '1', type: 'button' },
        styles: { color: 'red' },
      });
      assert.equal(el.outerHTML, '<button class="btn primary" id="go" data-x="1" type="button" style="color: red;">&lt;b&gt;go&lt;/b&gt;</button>');
      const box = doc.getElementById('box');
      assert.equal(D.safeQuerySelectorAll('#box span').length, 2);
      assert.ok(D.clearElement(box));
      assert.equal(box.childNodes.length, 0);
      assert.ok(D.safeSetTextContent(box, null));
      assert.equal(box.textContent, '');
      assert.ok(D.safeToggleClass(box, 'on'));
      assert.ok(D.hasClass(box, 'on'));
      assert.ok(D.hideElement(box));
      assert.equal(box.style.display, 'none');
      assert.ok(D.toggleElement(box));
      assert.equal(box.style.display, '');
      const styled = doc.getElementById('styled');
      assert.ok(D.toggleElement(styled));
      assert.equal(styled.style.display, '');
      assert.ok(D.toggleElement(styled));
      assert.equal(styled.style.display, 'none');
      let clicks = 0;
      const handler = () => (clicks += 1);
      D.addEventListener(box, 'click', handler);
      box.click();
      D.removeEventListener(box, 'click', handler);
      box.click();
      assert.equal(clicks, 1);
      assert.ok(D.setAttribute(box, 'data-k', 'v'));
      assert.equal(D.getAttribute(box, 'data-k'), 'v');
      assert.ok(D.removeAttribute(box, 'data-k'));
      assert.equal(D.getAttribute(box, 'data-k'), null);

      // viewport: the rectangle must lie wholly inside the window
      const rectCases = [
        [{ top: 0, left: 0, bottom: 100, right: 100 }, true],
        [{ top: -1, left: 0, bottom: 100, right: 100 }, false],
        [{ top: 0, left: 0, bottom: page.window.innerHeight + 1, right: 100 }, false],
        [{ top: 0, left: 0, bottom: 10, right: page.window.innerWidth + 1 }, false],
      ];
      for (const [rect, inside] of rectCases) {
        box.getBoundingClientRect = () => rect;
        assert.equal(D.getBoundingRect(box), rect);
        assert.equal(D.isElementInViewport(box), inside, JSON.stringify(rect));
      }
      const scrolls = [];
      box.scrollIntoView = (options) => scrolls.push(options);
      assert.ok(D.scrollToElement(box));
      assert.ok(D.scrollToElement(box, { block: 'start' }));
      assert.deepEqual(plain(scrolls), [{ behavior: 'smooth', block: 'center' }, { block: 'start' }]);

      assert.ok(D.safeRemoveElement(box));
      assert.equal(doc.getElementById('box'), null);
    } finally {
      page.close();
    }
  });
});
