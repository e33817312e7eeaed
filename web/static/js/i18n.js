/**
 * Translation manager of the feedback page: settles the language, loads every
 * language's texts from the feedback server once, looks texts up by dotted key,
 * fills the elements marked with data-i18n* attributes and asks the other
 * components to redraw the texts they build at run time.
 * The page has one instance, the global `i18nManager`.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const DEFAULT_LANGUAGE = 'zh-TW';
  const SUPPORTED_LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
  const DYNAMIC_REFRESH_DELAY = 100;
  const CONNECTION_CLASSES = ['connecting', 'connected', 'disconnected', 'reconnecting'];
  const BADGE_CLASSES = ['waiting', 'active', 'completed', 'error', 'connecting', 'connected', 'disconnected'];
  // Each target writes only a text that differs: a repeated pass (a component
  // translating what it just built) then changes nothing the page must restyle.
  const ATTRIBUTE_TARGETS = [
    { attribute: 'data-i18n', read: function (el) { return el.textContent; }, apply: function (el, text) { el.textContent = text; } },
    { attribute: 'data-i18n-placeholder', read: function (el) { return el.placeholder; }, apply: function (el, text) { el.placeholder = text; } },
    { attribute: 'data-i18n-title', read: function (el) { return el.title; }, apply: function (el, text) { el.title = text; } },
    { attribute: 'data-i18n-aria-label', read: function (el) { return el.getAttribute('aria-label'); }, apply: function (el, text) { el.setAttribute('aria-label', text); } }
  ];

  function storedLanguage() {
    try {
      const value = window.localStorage && window.localStorage.getItem('language');
      return SUPPORTED_LANGUAGES.indexOf(value) !== -1 ? value : null;
    } catch (error) {
      return null; // storage may be refused (private mode, sandboxed frame)
    }
  }

  function browserLanguage() {
    const nav = window.navigator || {};
    const lang = nav.language || nav.userLanguage || '';
    if (lang.indexOf('zh-TW') === 0 || lang.indexOf('Hant') !== -1) return 'zh-TW';
    if (lang.indexOf('zh') === 0 || lang.indexOf('Hans') !== -1) return 'zh-CN';
    if (lang.indexOf('en') === 0) return 'en';
    return null;
  }

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function callIfPresent(target, method) {
    if (target && typeof target[method] === 'function') {
      return target[method].apply(target, Array.prototype.slice.call(arguments, 2));
    }
    return undefined;
  }

  // The server sends the page already in its language, with that language's
  // table inside; the others are fetched when the page is idle, or on a switch.
  function embeddedTable() {
    const block = document.getElementById('pageTranslations');
    if (!block) return null;
    try {
      const table = JSON.parse(block.textContent);
      const language = block.getAttribute('data-language');
      return isPlainObject(table) && SUPPORTED_LANGUAGES.indexOf(language) !== -1 ? { language: language, table: table } : null;
    } catch (error) {
      console.warn('⚠️ 頁面內的翻譯表無法讀取，改向伺服器取得:', error);
      return null;
    }
  }

  function I18nManager() {
    this.currentLanguage = this.detectLanguage();
    this.translations = {};
    const embedded = embeddedTable();
    if (embedded) {
      this.currentLanguage = embedded.language;
      this.translations[embedded.language] = embedded.table;
      this.embedded = true;
    }
    this.loadingPromise = null;
    this.tablesSettled = false; // every table fetched, or the fetch failed for good
  }

  I18nManager.prototype.detectLanguage = function () {
    return storedLanguage() || browserLanguage() || DEFAULT_LANGUAGE;
  };

  I18nManager.prototype.init = function () {
    const self = this;
    return this.loadTranslations()
      .then(function () {
        self.applyTranslations();
        self.setupLanguageSelectors();
        setTimeout(function () {
          self.updateDynamicContent();
        }, DYNAMIC_REFRESH_DELAY);
      })
      .catch(function (error) {
        console.error('❌ 翻譯初始化失敗:', error);
      });
  };

  I18nManager.prototype.loadTranslations = function () {
    if (this.embedded) {
      const self = this;
      const later = window.requestIdleCallback || function (job) { return setTimeout(job, 500); };
      later(function () {
        self.loadAllTables();
      });
      return Promise.resolve();
    }
    return this.loadAllTables();
  };

  // Every language's table, fetched once.
  I18nManager.prototype.loadAllTables = function () {
    if (this.loadingPromise) return this.loadingPromise;
    const self = this;
    const kept = this.translations;
    this.loadingPromise = Promise.resolve()
      .then(function () {
        return fetch('/api/translations');
      })
      .then(function (response) {
        return response.json();
      })
      .then(function (table) {
        if (!isPlainObject(table)) throw new Error('翻譯表格式錯誤');
        self.translations = Object.assign({}, kept, table);
        const own = table[self.currentLanguage];
        if (!isPlainObject(own) || Object.keys(own).length === 0) {
          console.warn('⚠️ 翻譯表沒有語言 ' + self.currentLanguage + '，改用 ' + DEFAULT_LANGUAGE);
          self.currentLanguage = DEFAULT_LANGUAGE;
        }
      })
      .catch(function (error) {
        console.error('❌ 載入翻譯失敗，使用最小後備翻譯:', error && error.message ? error.message : error);
        self.translations = Object.assign(self.getMinimalFallbackTranslations(), kept);
      })
      .then(function () {
        self.tablesSettled = true;
      });
    return this.loadingPromise;
  };

  I18nManager.prototype.getMinimalFallbackTranslations = function () {
    return {
      'zh-TW': {
        app: { title: 'Quillmere', projectDirectory: '專案目錄' },
        tabs: { feedback: '💬 回饋', summary: '📋 AI 摘要', command: '⚡ 命令', settings: '⚙️ 設定' },
        buttons: { cancel: '❌ 取消', submit: '✅ 提交回饋' },
        settings: { language: '語言' }
      }
    };
  };

  I18nManager.prototype.getNestedValue = function (obj, path) {
    if (!obj || typeof path !== 'string') return null;
    let node = obj;
    const names = path.split('.');
    for (let i = 0; i < names.length; i += 1) {
      if (node === null || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, names[i])) {
        return null;
      }
      node = node[names[i]];
    }
    return node === undefined ? null : node;
  };

  I18nManager.prototype.t = function (key, params) {
    const texts = this.translations[this.currentLanguage] || {};
    let text = this.getNestedValue(texts, key);
    // a group (not a text) counts as missing, so callers always get a string
    if (typeof text !== 'string' || text === '') {
      return typeof params === 'string' ? params : key;
    }
    if (typeof params === 'string' || !params || typeof params !== 'object') return text;
    Object.keys(params).forEach(function (name) {
      text = text.split('{' + name + '}').join(String(params[name]));
    });
    return text;
  };

  // A language whose table is not here yet is applied once the tables arrive,
  // whether this asks for them or the page's idle fetch already has.
  I18nManager.prototype.setLanguage = function (language) {
    if (!isPlainObject(this.translations[language]) && !this.tablesSettled && SUPPORTED_LANGUAGES.indexOf(language) !== -1) {
      const self = this;
      return this.loadAllTables().then(function () {
        self.setLanguage(language);
      });
    }
    if (!isPlainObject(this.translations[language])) {
      console.warn('⚠️ 不支援的語言:', language);
      return;
    }
    this.currentLanguage = language;
    this.applyTranslations();
    this.setupLanguageSelectors();
    document.documentElement.setAttribute('lang', language);
  };

  I18nManager.prototype.applyTranslations = function () {
    this.translateTree(document);
    this.updateDynamicContent();
    const app = window.feedbackApp;
    if (app) callIfPresent(app.audioSettingsUI, 'updateTranslations');
  };

  // The marked texts of root and what is under it: for a component that has
  // just built its part of the page, without a pass over the whole page.
  I18nManager.prototype.translateTree = function (root) {
    const self = this;
    ATTRIBUTE_TARGETS.forEach(function (target) {
      const selector = '[' + target.attribute + ']';
      const elements = Array.prototype.slice.call(root.querySelectorAll(selector));
      if (typeof root.matches === 'function' && root.matches(selector)) elements.unshift(root);
      elements.forEach(function (el) {
        const key = el.getAttribute(target.attribute);
        const text = self.t(key);
        if (text && text !== key && target.read(el) !== text) target.apply(el, text);
      });
    });
  };

  function firstClassOf(element, candidates) {
    for (let i = 0; i < candidates.length; i += 1) {
      if (element.classList.contains(candidates[i])) return candidates[i];
    }
    return null;
  }

  I18nManager.prototype.updateDynamicContent = function () {
    const app = window.feedbackApp || null;
    const Status = Quillmere.Utils && Quillmere.Utils.Status;

    // terminal welcome text
    const output = document.getElementById('commandOutput');
    if (output && app && app.isInitialized) {
      const welcome = this.t('dynamic.terminalWelcome');
      if (welcome && welcome !== 'dynamic.terminalWelcome') {
        const sessionId = app.currentSessionId || app.sessionId || 'unknown';
        output.textContent = welcome.replace('{sessionId}', function () {
          return sessionId;
        });
      }
    }

    // session panel
    const sessions = app && app.sessionManager;
    if (sessions) {
      callIfPresent(sessions, 'updateDisplay');
      const store = sessions.dataManager;
      const renderer = sessions.uiRenderer;
      if (store && renderer) {
        if (typeof store.getStats === 'function') callIfPresent(renderer, 'renderStats', store.getStats());
        if (typeof store.getSessionHistory === 'function') {
          callIfPresent(renderer, 'renderSessionHistory', store.getSessionHistory());
        }
      }
    }
    if (Status && typeof Status.getStatusText === 'function') {
      Array.prototype.forEach.call(document.querySelectorAll('.status-badge'), function (badge) {
        const statusClass = firstClassOf(badge, BADGE_CLASSES);
        if (statusClass) badge.textContent = Status.getStatusText(statusClass);
      });
    }

    // connection monitor and the connection indicator's text
    if (app) callIfPresent(app.connectionMonitor, 'updateDisplay');
    const statusText = document.querySelector('.status-text');
    const indicator = statusText && statusText.closest('.connection-indicator');
    if (indicator && Status && typeof Status.getConnectionStatusText === 'function') {
      const connectionClass = firstClassOf(indicator, CONNECTION_CLASSES);
      if (connectionClass) statusText.textContent = Status.getConnectionStatusText(connectionClass);
    }

    // prompt quick buttons
    if (app && app.promptInputButtons) {
      callIfPresent(app.promptInputButtons, 'updateButtonTexts');
      callIfPresent(app.promptInputButtons, 'updateButtonStates');
    }

    // page state
    if (app && app.isInitialized && app.uiManager) {
      callIfPresent(app.uiManager, 'updateUIState');
      callIfPresent(app.uiManager, 'updateStatusIndicator');
    }
  };

  I18nManager.prototype.setupLanguageSelectors = function () {
    const language = this.currentLanguage;
    const select = document.getElementById('settingsLanguageSelect');
    if (select) select.value = language;
    Array.prototype.forEach.call(document.querySelectorAll('.language-option'), function (option) {
      option.classList.toggle('active', option.getAttribute('data-lang') === language);
    });
  };

  I18nManager.prototype.getCurrentLanguage = function () {
    return this.currentLanguage;
  };

  I18nManager.prototype.getAvailableLanguages = function () {
    return Object.keys(this.translations);
  };

  window.I18nManager = I18nManager;
  Quillmere.I18nManager = I18nManager;
  if (!window.i18nManager) window.i18nManager = new I18nManager();
})();
