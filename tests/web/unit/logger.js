'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

const NOW = Date.UTC(2026, 0, 2, 3, 4, 5, 678);

async function loggerPage(extra = {}) {
  const routes = extra.routes || { 'GET /api/log-level': { status: 404, body: {} } };
  return createPage({ now: NOW, scripts: [F.LOGGER], ...extra, routes });
}

function capture(page, options = {}) {
  const lines = [];
  const logger = new page.Q.Logger({ customOutput: (level, line) => lines.push([level, line.fullMessage]), ...options });
  return { logger, lines };
}

test.describe('Logger', () => {
  test('construction levels', async () => {
    const page = await loggerPage();
    try {
      const cases = [
        [undefined, 2],
        ['debug', 3],
        ['DeBuG', 3],
        [0, 0],
        ['ERROR', 0],
        ['verbose', 2],
        [4, 4],
        [Number.NaN, 2],
      ];
      for (const [level, expected] of cases) {
        assert.equal(new page.Q.Logger({ level }).getLevel(), expected, String(level));
      }
    } finally {
      page.close();
    }
  });

  test('line format: UTC time, level, module; objects as indented JSON; cyclic objects as text', async () => {
    const page = await loggerPage();
    try {
      const { logger, lines } = capture(page, { moduleName: 'Store', level: 'TRACE' });
      const cyclic = {};
      cyclic.self = cyclic;
      logger.warn('saved', { a: [1] }, null, 7, new page.window.Error('boom'), cyclic);
      assert.deepEqual(lines[0], [1, '[03:04:05.678] [WARN] [Store] saved {\n  "a": [\n    1\n  ]\n} null 7 {} [object Object]']);

      const bare = capture(page, { enableTimestamp: false, enableModuleName: false });
      bare.logger.info('x');
      assert.deepEqual(bare.lines[0], [2, '[INFO] x']);
      assert.equal(new page.Q.Logger({}).moduleName, 'App');
    } finally {
      page.close();
    }
  });

  test('lines below the level are neither written nor buffered', async () => {
    const page = await loggerPage();
    try {
      const { logger, lines } = capture(page, { level: 'WARN' });
      logger.info('dropped');
      logger.debug('dropped');
      logger.error('kept');
      logger.warn('kept too');
      assert.deepEqual(lines.map((l) => l[0]), [0, 1]);
      assert.deepEqual(plain(logger.getBuffer().map((e) => e.message)), ['kept', 'kept too']);
      const entry = logger.getBuffer()[0];
      assert.deepEqual(
        { ...entry },
        { timestamp: NOW, level: 0, levelName: 'ERROR', moduleName: 'App', message: 'kept', fullMessage: '[03:04:05.678] [ERROR] [App] kept' },
      );
    } finally {
      page.close();
    }
  });

  test('buffer keeps the newest entries within its bound', async () => {
    const page = await loggerPage();
    try {
      const { logger } = capture(page);
      for (let i = 1; i <= 1001; i += 1) logger.info(`line ${i}`);
      const buffer = logger.getBuffer();
      assert.equal(buffer[0].message, 'line 2');
      assert.equal(buffer.at(-1).message, 'line 1001');
      assert.equal(buffer.length, 1000);

      const small = capture(page, { maxBufferSize: 3 }).logger;
      ['a', 'b', 'c', 'd'].forEach((m) => small.info(m));
      assert.deepEqual(plain(small.getBuffer().map((e) => e.message)), ['b', 'c', 'd']);
      small.getBuffer().pop();
      assert.equal(small.getBuffer().length, 3, 'getBuffer hands out a copy');
      small.clearBuffer();
      assert.deepEqual(plain(small.getBuffer()), []);
    } finally {
      page.close();
    }
  });

  test('setLevel accepts numbers and names, refuses digit texts', async () => {
    const page = await loggerPage();
    try {
      const { logger, lines } = capture(page, { level: 'TRACE' });
      logger.setLevel('3');
      assert.equal(logger.getLevel(), 4);
      assert.match(lines.at(-1)[1], /\[WARN\].*無效的日誌等級: 3/);
      logger.setLevel('info');
      assert.equal(logger.getLevel(), 2);
      assert.match(lines.at(-1)[1], /日誌等級已設置為: INFO/);
      logger.setLevel(7);
      assert.equal(logger.getLevel(), 7);
      assert.ok(logger.shouldLog(4));
      assert.match(lines.at(-1)[1], /日誌等級已設置為: 7$/);
    } finally {
      page.close();
    }
  });

  test('exportLogs formats and minimum level', async () => {
    const page = await loggerPage();
    try {
      const { logger } = capture(page, { level: 'DEBUG', enableTimestamp: false });
      logger.error('e');
      logger.warn('w');
      logger.info('i');
      logger.debug('d');
      const onlyErrors = JSON.parse(logger.exportLogs());
      assert.deepEqual(onlyErrors.map((e) => e.message), ['e']);
      assert.match(logger.exportLogs(), /^\[\n {2}\{/);
      assert.equal(logger.exportLogs({ format: 'text', minLevel: 'info' }), '[ERROR] [App] e\n[WARN] [App] w\n[INFO] [App] i');
      assert.deepEqual(plain(logger.exportLogs({ format: 'list', minLevel: 3 }).map((e) => e.levelName)), ['ERROR', 'WARN', 'INFO', 'DEBUG']);
      assert.deepEqual(JSON.parse(logger.exportLogs({ minLevel: 'nonsense' })).map((e) => e.message), ['e']);
    } finally {
      page.close();
    }
  });

  test('console output: level methods, colour only on a non-native console', async () => {
    const page = await loggerPage();
    try {
      const logger = new page.Q.Logger({ level: 'TRACE', enableTimestamp: false, moduleName: 'M' });
      page.console.length = 0;
      logger.error('a');
      logger.warn('b');
      logger.info('c');
      logger.debug('d');
      logger.trace('e');
      assert.deepEqual(page.console.map((e) => [e.level, e.args[0], e.args[1]]), [
        ['error', '%c[ERROR] [M] a', 'color: #f44336'],
        ['warn', '%c[WARN] [M] b', 'color: #ff9800'],
        ['info', '%c[INFO] [M] c', 'color: #2196f3'],
        ['log', '%c[DEBUG] [M] d', 'color: #4caf50'],
        ['log', '%c[TRACE] [M] e', 'color: #9c27b0'],
      ]);
      page.console.length = 0;
      new page.Q.Logger({ enableColors: false, enableTimestamp: false }).info('plain');
      assert.deepEqual(page.console.map((e) => e.args), [['[INFO] [App] plain']]);
    } finally {
      page.close();
    }
  });
});

test.describe('global logger', () => {
  const levelCases = [
    ['http://127.0.0.1:8765/', 3],
    ['http://localhost:9000/', 3],
    ['http://example.test/', 2],
    ['http://example.test/?logLevel=trace', 4],
    ['http://example.test/?log_level=ERROR', 0],
    ['http://127.0.0.1:8765/?logLevel=warn&log_level=trace', 1],
    ['http://127.0.0.1:8765/?logLevel=loud', 2],
  ];

  test('level from the address', async () => {
    for (const [url, expected] of levelCases) {
      const page = await loggerPage({ url });
      try {
        assert.equal(page.Q.logger.getLevel(), expected, url);
        assert.equal(page.Q.logger.moduleName, 'Global');
      } finally {
        page.close();
      }
    }
  });

  test('stored level from the server', async () => {
    const cases = [
      [{ body: { logLevel: 0 } }, 0, /從 API 載入日誌等級: ERROR/],
      [{ body: { logLevel: 'INFO' } }, 3, /載入日誌等級失敗，使用預設值/],
      [{ body: { logLevel: 9 } }, 3, /載入日誌等級失敗/],
      [{ status: 500, body: { logLevel: 0 } }, 3, /載入日誌等級失敗，使用預設值: 載入日誌等級失敗: 500/],
      [{ networkError: true }, 3, /載入日誌等級失敗/],
      [{ body: 'not json' }, 3, /載入日誌等級失敗/],
    ];
    for (const [reply, expected, consoleText] of cases) {
      const page = await loggerPage({ routes: { 'GET /api/log-level': reply }, loadWhile: 'parsing' });
      try {
        await page.flush();
        assert.equal(page.Q.logger.getLevel(), expected, JSON.stringify(reply));
        assert.match(page.consoleText(), consoleText);
        const [call] = page.fetch.callsTo('GET /api/log-level');
        assert.equal(call.query.get('lang'), 'zh-TW');
      } finally {
        page.close();
      }
    }
  });

  test('setLogLevel stores a valid level and refuses others', async () => {
    const page = await loggerPage({
      routes: {
        'GET /api/log-level': { body: {} },
        'POST /api/log-level': (call) => ({ body: { logLevel: call.json().logLevel, messageCode: 'settings.logLevelUpdated', params: {} } }),
      },
    });
    try {
      await page.flush();
      page.window.i18nManager = { t: (code) => `<${code}>`, getCurrentLanguage: () => 'en' };
      assert.equal(await page.Q.setLogLevel(1), true);
      assert.equal(page.Q.logger.getLevel(), 1);
      const [post] = page.fetch.callsTo('POST /api/log-level');
      assert.deepEqual(post.json(), { logLevel: 1 });
      assert.equal(post.headers['content-type'], 'application/json');
      assert.equal(post.query.get('lang'), 'en');
      assert.match(page.consoleText(), /日誌等級已更新: WARN/);
      assert.match(page.consoleText(), /日誌等級已保存: 1/);
      assert.match(page.consoleText(), /伺服器回應: <settings.logLevelUpdated>/);

      for (const bad of ['WARN', 5, -1, 1.5]) {
        assert.equal(await page.Q.setLogLevel(bad), false);
        assert.match(page.consoleText('warn'), new RegExp(`無效的日誌等級: ${bad}`));
      }
      assert.equal(page.fetch.callsTo('POST /api/log-level').length, 1);
      assert.equal(page.Q.logger.getLevel(), 1);

      page.fetch.route('POST /api/log-level', { status: 503, body: {} });
      await page.Q.setLogLevel(2);
      assert.match(page.consoleText('warn'), /保存日誌等級失敗: 保存日誌等級失敗: 503/);
      assert.equal(page.Q.logger.getLevel(), 2, 'the level stays set when storing fails');
    } finally {
      page.close();
    }
  });
});
