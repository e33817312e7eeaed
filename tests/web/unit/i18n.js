'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');
const F = require('../foundation');

const TABLE = {
  'zh-TW': {
    app: { title: '標題' },
    greet: { hello: '你好 {name}，{name}！{missing}', empty: '' },
    sessionManagement: { sessionDetails: { unknown: '未知' } },
  },
  'zh-CN': { app: { title: '标题' }, greet: { hello: '你好 {name}' } },
  en: { app: { title: 'Title' }, greet: { hello: 'Hello {name}, {name}! {missing}' } },
  fr: {},
};

async function i18nPage({ reply = { body: TABLE }, ...extra } = {}) {
  return createPage({ scripts: [F.UTILS, F.STATUS_UTILS, F.I18N], routes: { 'GET /api/translations': reply }, ...extra });
}

test.describe('language detection', () => {
  const cases = [
    // [stored language, navigator.language, expected]
    [undefined, 'zh-TW', 'zh-TW'],
    [undefined, 'zh-HK', 'zh-CN'],
    [undefined, 'zh-Hant-HK', 'zh-TW'],
    [undefined, 'zh-Hans-SG', 'zh-CN'],
    [undefined, 'zh', 'zh-CN'],
    [undefined, 'en-GB', 'en'],
    [undefined, 'ja', 'zh-TW'],
    [undefined, '', 'zh-TW'],
    ['fr', 'en-US', 'en'],
    ['en', 'zh-TW', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['EN', 'ja', 'zh-TW'],
  ];
  test('stored choice, then browser language, then zh-TW', async () => {
    const page = await i18nPage();
    try {
      const W = page.window;
      for (const [stored, language, expected] of cases) {
        W.localStorage.clear();
        if (stored) W.localStorage.setItem('language', stored);
        Object.defineProperty(W.navigator, 'language', { configurable: true, get: () => language });
        const m = new W.I18nManager();
        assert.equal(m.getCurrentLanguage(), expected, `${stored} ${language}`);
        assert.deepEqual(plain(m.translations), {});
        assert.equal(m.loadingPromise, null);
      }
      assert.ok(W.i18nManager instanceof W.I18nManager, 'the page global exists from load');
    } finally {
      page.close();
    }
  });
});

test.describe('loading', () => {
  test('loads once, whatever the number of callers', async () => {
    const page = await i18nPage({ language: 'en' });
    try {
      const m = page.window.i18nManager;
      const first = m.loadTranslations();
      assert.equal(m.loadTranslations(), first);
      await first;
      await m.loadTranslations();
      m.setLanguage('zh-CN');
      assert.equal(page.fetch.callsTo('GET /api/translations').length, 1);
      assert.equal(page.fetch.calls[0].url, 'http://127.0.0.1:8765/api/translations');
      assert.deepEqual(plain(m.getAvailableLanguages()), ['zh-TW', 'zh-CN', 'en', 'fr']);
    } finally {
      page.close();
    }
  });

  test('outcomes of the load', async () => {
    const cases = [
      // [reply, starting language, language after, t('app.title')]
      [{ body: TABLE }, 'en', 'en', 'Title'],
      [{ status: 500, body: TABLE }, 'en', 'en', 'Title'], // parsed whatever the status
      [{ body: { 'zh-TW': { app: { title: '標題' } } } }, 'en', 'zh-TW', '標題'],
      [{ body: TABLE }, 'fr', 'zh-TW', '標題'], // the table holds the language, but empty
      [{ networkError: true }, 'en', 'en', 'app.title'],
      [{ body: 'not json' }, 'zh-CN', 'zh-CN', 'app.title'],
      [{ body: 'null' }, 'zh-TW', 'zh-TW', 'Quillmere'],
      [{ body: '[1,2]' }, 'zh-TW', 'zh-TW', 'Quillmere'],
    ];
    const page = await i18nPage();
    try {
      for (const [reply, start, after, title] of cases) {
        page.fetch.route('GET /api/translations', reply);
        const m = new page.window.I18nManager();
        m.currentLanguage = start;
        await m.loadTranslations();
        assert.equal(m.getCurrentLanguage(), after, JSON.stringify(reply));
        assert.equal(m.t('app.title'), title, JSON.stringify(reply));
      }
    } finally {
      page.close();
    }
  });

  test('after a failed load only the minimal zh-TW table is there and other languages are refused', async () => {
    const page = await i18nPage({ reply: { networkError: true }, storage: { language: 'en' } });
    try {
      const m = page.window.i18nManager;
      await m.init();
      assert.deepEqual(plain(m.getAvailableLanguages()), ['zh-TW']);
      assert.equal(m.t('tabs.feedback'), 'tabs.feedback');
      assert.equal(m.t('buttons.submit', '送出'), '送出');
      m.setLanguage('en');
      assert.equal(m.getCurrentLanguage(), 'en');
      assert.match(page.consoleText('warn'), /不支援的語言: en/);
      m.setLanguage('zh-TW');
      assert.equal(m.t('tabs.feedback'), '💬 回饋');
      assert.deepEqual(plain(m.getMinimalFallbackTranslations()['zh-TW'].buttons), { cancel: '❌ 取消', submit: '✅ 提交回饋' });
      assert.match(page.consoleText('error'), /載入翻譯失敗/);
    } finally {
      page.close();
    }
  });
});

test.describe('lookup', () => {
  test('key alone, default text, parameters', async () => {
    const page = await i18nPage({ storage: { language: 'zh-TW' } });
    try {
      const m = page.window.i18nManager;
      assert.equal(m.t('app.title'), 'app.title', 'nothing before the load ends');
      assert.equal(m.t('app.title', '預設'), '預設');
      await m.loadTranslations();
      const cases = [
        [['app.title'], '標題'],
        [['app.missing'], 'app.missing'],
        [['app.missing', '預設'], '預設'],
        [['greet.empty'], 'greet.empty'],
        [['greet.empty', '預設'], '預設'],
        [['greet'], 'greet'], // a group is no text
        [['greet.hello', '預設'], '你好 {name}，{name}！{missing}'],
        [['greet.hello', { name: '小明' }], '你好 小明，小明！{missing}'],
        [['greet.hello', { name: '$&' }], '你好 $&，$&！{missing}'],
        [['greet.hello', { name: 0 }], '你好 0，0！{missing}'],
        [['greet.hello'], '你好 {name}，{name}！{missing}'],
        [['app.title.deeper'], 'app.title.deeper'],
        [['toString'], 'toString'],
      ];
      for (const [args, expected] of cases) assert.equal(m.t(...args), expected, JSON.stringify(args));
      assert.equal(m.getNestedValue({ a: { b: { c: 'x' } } }, 'a.b.c'), 'x');
      assert.equal(m.getNestedValue({ a: {} }, 'a.b.c'), null);
    } finally {
      page.close();
    }
  });
});

test.describe('applying texts', () => {
  const MARKUP = `<html lang="zh-TW"><body>
    <h1 data-i18n="app.title">markup title</h1>
    <p data-i18n="app.missing">kept text</p>
    <input id="q" data-i18n-placeholder="greet.hello" data-i18n-title="app.title" data-i18n-aria-label="app.title">
    <select id="settingsLanguageSelect"><option value="zh-TW">繁</option><option value="zh-CN">简</option><option value="en">EN</option></select>
    <div class="language-option active" data-lang="zh-TW"></div><div class="language-option" data-lang="en"></div>
    <span class="status-badge waiting">?</span><span class="status-badge made-up">?</span>
    <div class="connection-indicator connected"><span class="status-text">?</span></div>
    <pre id="commandOutput">old</pre>
  </body></html>`;

  test('init fills marked elements, choosers, badges, indicator; then refreshes components after 100 ms', async () => {
    const table = {
      ...TABLE,
      en: {
        ...TABLE.en,
        connectionMonitor: { waiting: 'Waiting', connected: 'Connected' },
        dynamic: { terminalWelcome: 'Welcome {sessionId} {sessionId}' },
      },
    };
    const page = await i18nPage({ html: MARKUP, reply: { body: table }, storage: { language: 'en' } });
    try {
      const doc = page.document;
      const calls = [];
      const rec = (name) => () => calls.push(name);
      page.window.feedbackApp = {
        isInitialized: true,
        currentSessionId: 's-1',
        sessionManager: {
          updateDisplay: rec('sessions.updateDisplay'),
          dataManager: { getStats: () => ({ n: 1 }), getSessionHistory: () => [] },
          uiRenderer: { renderStats: rec('renderStats'), renderSessionHistory: rec('renderSessionHistory') },
        },
        connectionMonitor: { updateDisplay: rec('monitor.updateDisplay') },
        promptInputButtons: { updateButtonTexts: rec('prompt.texts'), updateButtonStates: rec('prompt.states') },
        uiManager: { updateUIState: rec('ui.state'), updateStatusIndicator: rec('ui.indicator') },
        audioSettingsUI: { updateTranslations: rec('audio.translations') },
      };
      await page.window.i18nManager.init();
      assert.equal(doc.querySelector('h1').textContent, 'Title');
      assert.equal(doc.querySelector('p').textContent, 'kept text');
      const input = doc.getElementById('q');
      assert.equal(input.placeholder, 'Hello {name}, {name}! {missing}');
      assert.equal(input.title, 'Title');
      assert.equal(input.getAttribute('aria-label'), 'Title');
      assert.equal(doc.getElementById('settingsLanguageSelect').value, 'en');
      assert.deepEqual(
        [...doc.querySelectorAll('.language-option')].map((o) => o.classList.contains('active')),
        [false, true],
      );
      assert.deepEqual([...doc.querySelectorAll('.status-badge')].map((b) => b.textContent), ['Waiting', '?']);
      assert.equal(doc.querySelector('.status-text').textContent, 'Connected');
      assert.equal(doc.getElementById('commandOutput').textContent, 'Welcome s-1 {sessionId}');
      assert.deepEqual(calls, [
        'sessions.updateDisplay', 'renderStats', 'renderSessionHistory', 'monitor.updateDisplay',
        'prompt.texts', 'prompt.states', 'ui.state', 'ui.indicator', 'audio.translations',
      ]);
      calls.length = 0;
      page.clock.tick(99);
      assert.equal(calls.length, 0);
      page.clock.tick(1);
      assert.deepEqual(calls, ['sessions.updateDisplay', 'renderStats', 'renderSessionHistory', 'monitor.updateDisplay', 'prompt.texts', 'prompt.states', 'ui.state', 'ui.indicator']);
    } finally {
      page.close();
    }
  });

  test('dynamic refresh copes with a missing or uninitialised controller', async () => {
    const page = await i18nPage({ html: MARKUP, storage: { language: 'en' } });
    try {
      await page.window.i18nManager.init();
      page.clock.tick(100);
      assert.equal(page.document.getElementById('commandOutput').textContent, 'old');
      page.window.feedbackApp = { isInitialized: false, uiManager: { updateUIState: () => assert.fail('not initialised') } };
      page.window.i18nManager.updateDynamicContent();
      assert.equal(page.document.getElementById('commandOutput').textContent, 'old');
    } finally {
      page.close();
    }
  });

  test('a component\'s own part is translated alone; texts already right are not rewritten', async () => {
    const html = `<html><body>
      <h1 data-i18n="app.title">markup title</h1>
      <section id="part" data-i18n-title="app.title">
        <h2 data-i18n="app.title">part title</h2>
        <b data-i18n="app.title">Title</b>
        <input data-i18n-placeholder="app.title" data-i18n-aria-label="app.missing" aria-label="kept">
      </section>
    </body></html>`;
    const page = await i18nPage({ html, storage: { language: 'en' } });
    try {
      const doc = page.document;
      const m = page.window.i18nManager;
      await m.loadTranslations();
      const calls = [];
      page.window.feedbackApp = { isInitialized: true, uiManager: { updateUIState: () => calls.push('ui.state') } };
      const done = doc.querySelector('b').firstChild;
      const changed = [];
      new page.window.MutationObserver((records) => changed.push(...records)).observe(doc.body, {
        subtree: true, childList: true, attributes: true, characterData: true,
      });
      m.translateTree(doc.getElementById('part'));
      await Promise.resolve(); // mutation records are delivered in a microtask
      assert.equal(doc.querySelector('h1').textContent, 'markup title', 'outside the part: untouched');
      assert.equal(doc.querySelector('h2').textContent, 'Title');
      assert.equal(doc.getElementById('part').title, 'Title', 'the root itself is translated');
      assert.equal(doc.querySelector('input').placeholder, 'Title');
      assert.equal(doc.querySelector('input').getAttribute('aria-label'), 'kept');
      assert.equal(doc.querySelector('b').firstChild, done, 'a text already right is left as it is');
      assert.ok(changed.length > 0);
      assert.ok(changed.every((r) => r.target !== doc.querySelector('b') && r.target !== done), 'nothing written to it');
      assert.deepEqual(calls, [], 'no page-wide refresh for one part');

      changed.length = 0;
      m.applyTranslations();
      await Promise.resolve();
      assert.equal(doc.querySelector('h1').textContent, 'Title');
      assert.ok(changed.every((r) => r.target === doc.querySelector('h1')), 'a second pass rewrites only what changed');
    } finally {
      page.close();
    }
  });

  test('setLanguage switches texts, choosers and the document language', async () => {
    const page = await i18nPage({ html: MARKUP, storage: { language: 'zh-TW' } });
    try {
      const m = page.window.i18nManager;
      await m.init();
      assert.equal(page.document.querySelector('h1').textContent, '標題');
      m.setLanguage('zh-CN');
      assert.equal(page.document.querySelector('h1').textContent, '标题');
      assert.equal(page.document.documentElement.lang, 'zh-CN');
      assert.equal(page.document.getElementById('settingsLanguageSelect').value, 'zh-CN');
      m.setLanguage('de');
      assert.equal(m.getCurrentLanguage(), 'zh-CN');
      assert.equal(page.document.documentElement.lang, 'zh-CN');
    } finally {
      page.close();
    }
  });
});

test.describe('message codes', () => {
  test('codes, severities and message builders', async () => {
    const page = await createPage({ scripts: [F.MESSAGE_CODES], now: 1_700_000_000_123 });
    try {
      const C = page.Q.Constants;
      const codes = Object.values(C.MessageCodes).flatMap((group) => Object.values(group));
      assert.equal(new Set(codes).size, codes.length, 'every code is distinct');
      assert.equal(C.MessageCodes.COMMAND.INVALID_COMMAND, 'commandStatus.invalid');
      assert.equal(C.MessageCodes.SESSION.SESSION_CREATED, 'session.created');
      assert.equal(C.MessageCodes.SESSION.FEEDBACK_SUBMITTED, 'session.feedbackSubmitted');
      assert.deepEqual(plain(C.MessageSeverity), { INFO: 'info', SUCCESS: 'success', WARNING: 'warning', ERROR: 'error' });
      const cases = [
        [C.createMessage('a.b'), { params: {}, severity: 'info' }],
        [C.createMessage('a.b', { x: 1 }, 'warning'), { params: { x: 1 }, severity: 'warning' }],
        [C.createSuccessMessage('a.b'), { params: {}, severity: 'success' }],
        [C.createErrorMessage('a.b', { e: 2 }), { params: { e: 2 }, severity: 'error' }],
        [C.createWarningMessage('a.b'), { params: {}, severity: 'warning' }],
      ];
      for (const [message, expected] of cases) {
        assert.deepEqual(plain(message), { type: 'notification', code: 'a.b', timestamp: 1_700_000_000_123, ...expected });
      }
      assert.notEqual(C.createMessage('a').params, C.createMessage('a').params);
    } finally {
      page.close();
    }
  });
});
