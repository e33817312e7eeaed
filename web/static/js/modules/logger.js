/**
 * Levelled page logger: lines carry time, level and module name, lines below the
 * logger's level are dropped, the last lines stay in a bounded buffer for export.
 * The global instance takes its level from the address (?logLevel= / ?log_level=),
 * then from the level stored on the feedback server.
 * Published as Quillmere.Logger, Quillmere.LogLevel, Quillmere.logger, Quillmere.setLogLevel.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const LogLevel = Object.freeze({ ERROR: 0, WARN: 1, INFO: 2, DEBUG: 3, TRACE: 4 });
  const LEVEL_NAMES = ['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'];
  const CONSOLE_METHODS = ['error', 'warn', 'info', 'log', 'log'];
  const LEVEL_COLORS = ['#f44336', '#ff9800', '#2196f3', '#4caf50', '#9c27b0'];
  const DEFAULT_BUFFER_SIZE = 1000;

  function levelName(level) {
    return LEVEL_NAMES[level];
  }

  function parseLogLevel(value) {
    if (typeof value === 'number') return isFinite(value) ? value : null;
    if (typeof value === 'string') {
      const index = LEVEL_NAMES.indexOf(value.toUpperCase());
      return index === -1 ? null : index;
    }
    return null;
  }

  function isKnownLevelNumber(value) {
    return typeof value === 'number' && LEVEL_NAMES[value] !== undefined && Math.floor(value) === value;
  }

  function argumentText(arg) {
    if (typeof arg === 'object') {
      try {
        return JSON.stringify(arg, null, 2);
      } catch (error) {
        return String(arg);
      }
    }
    return String(arg);
  }

  function Logger(options) {
    const opts = options || {};
    const parsed = parseLogLevel(opts.level);
    this.currentLevel = parsed === null ? LogLevel.INFO : parsed;
    this.moduleName = opts.moduleName || 'App';
    this.enableTimestamp = opts.enableTimestamp !== false;
    this.enableModuleName = opts.enableModuleName !== false;
    this.enableColors = opts.enableColors !== false;
    this.customOutput = typeof opts.customOutput === 'function' ? opts.customOutput : null;
    this.logBuffer = [];
    this.maxBufferSize = opts.maxBufferSize || DEFAULT_BUFFER_SIZE;
  }

  Logger.prototype.parseLogLevel = parseLogLevel;

  Logger.prototype.setLevel = function (level) {
    const parsed = parseLogLevel(level);
    if (parsed === null) {
      this.warn('無效的日誌等級:', level);
      return;
    }
    this.currentLevel = parsed;
    this.info('日誌等級已設置為:', levelName(parsed) !== undefined ? levelName(parsed) : parsed);
  };

  Logger.prototype.getLevel = function () {
    return this.currentLevel;
  };

  Logger.prototype.shouldLog = function (level) {
    return level <= this.currentLevel;
  };

  Logger.prototype.formatMessage = function (level, args) {
    const parts = [];
    if (this.enableTimestamp) parts.push('[' + new Date().toISOString().substring(11, 23) + ']');
    parts.push('[' + levelName(level) + ']');
    if (this.enableModuleName) parts.push('[' + this.moduleName + ']');
    const prefix = parts.join(' ');
    const message = Array.prototype.map.call(args, argumentText).join(' ');
    return { prefix: prefix, message: message, fullMessage: prefix + ' ' + message };
  };

  Logger.prototype.log = function (level) {
    if (!this.shouldLog(level)) return;
    const args = Array.prototype.slice.call(arguments, 1);
    const formatted = this.formatMessage(level, args);
    this.logBuffer.push({
      timestamp: Date.now(),
      level: level,
      levelName: levelName(level),
      moduleName: this.moduleName,
      message: formatted.message,
      fullMessage: formatted.fullMessage
    });
    while (this.logBuffer.length > this.maxBufferSize) this.logBuffer.shift();

    if (this.customOutput) {
      this.customOutput(level, formatted);
      return;
    }
    const method = CONSOLE_METHODS[level] || 'log';
    const write = typeof console[method] === 'function' ? console[method] : console.log;
    const nativeConsole = String(console.log).indexOf('native') !== -1;
    if (this.enableColors && !nativeConsole) {
      write.call(console, '%c' + formatted.fullMessage, 'color: ' + (LEVEL_COLORS[level] || 'inherit'));
    } else {
      write.call(console, formatted.fullMessage);
    }
  };

  ['error', 'warn', 'info', 'debug', 'trace'].forEach(function (name, level) {
    Logger.prototype[name] = function () {
      this.log.apply(this, [level].concat(Array.prototype.slice.call(arguments)));
    };
  });

  Logger.prototype.getBuffer = function () {
    return this.logBuffer.slice();
  };

  Logger.prototype.clearBuffer = function () {
    this.logBuffer = [];
  };

  Logger.prototype.exportLogs = function (options) {
    const opts = options || {};
    const parsed = parseLogLevel(opts.minLevel);
    const minLevel = parsed === null ? LogLevel.ERROR : parsed;
    const entries = this.logBuffer.filter(function (entry) {
      return entry.level <= minLevel;
    });
    const format = opts.format || 'json';
    if (format === 'json') return JSON.stringify(entries, null, 2);
    if (format === 'text') {
      return entries
        .map(function (entry) {
          return entry.fullMessage;
        })
        .join('\n');
    }
    return entries;
  };

  // ---- the global logger and its stored level ----

  function currentLanguage() {
    const manager = window.i18nManager;
    return manager && typeof manager.getCurrentLanguage === 'function' ? manager.getCurrentLanguage() : 'zh-TW';
  }

  function logLevelUrl() {
    return '/api/log-level?lang=' + encodeURIComponent(currentLanguage());
  }

  function readJson(response, failureText) {
    if (!response.ok) throw new Error(failureText + response.status);
    return response.json();
  }

  function detectAddressLevel() {
    let params;
    try {
      params = new URLSearchParams(window.location.search);
    } catch (error) {
      params = null;
    }
    const fromAddress = params && (params.get('logLevel') || params.get('log_level'));
    if (fromAddress) return fromAddress;
    const host = window.location.hostname;
    if (host === 'localhost' || host === '127.0.0.1') return 'DEBUG';
    return 'INFO';
  }

  function loadStoredLevel(logger) {
    return Promise.resolve()
      .then(function () {
        return fetch(logLevelUrl());
      })
      .then(function (response) {
        return readJson(response, '載入日誌等級失敗: ');
      })
      .then(function (data) {
        if (!data || !isKnownLevelNumber(data.logLevel)) {
          throw new Error('回應中沒有有效的 logLevel');
        }
        logger.currentLevel = data.logLevel;
        console.log('📋 從 API 載入日誌等級:', levelName(data.logLevel));
      })
      .catch(function (error) {
        console.warn('⚠️ 載入日誌等級失敗，使用預設值:', error && error.message ? error.message : error);
      });
  }

  function storeLevel(level) {
    return Promise.resolve()
      .then(function () {
        return fetch(logLevelUrl(), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ logLevel: level })
        });
      })
      .then(function (response) {
        return readJson(response, '保存日誌等級失敗: ');
      })
      .then(function (data) {
        console.log('📋 日誌等級已保存:', data && data.logLevel);
        const manager = window.i18nManager;
        if (data && data.messageCode && manager && typeof manager.t === 'function') {
          console.log('伺服器回應:', manager.t(data.messageCode, data.params || {}));
        }
      })
      .catch(function (error) {
        console.warn('⚠️ 保存日誌等級失敗:', error && error.message ? error.message : error);
      });
  }

  const globalLogger = new Logger({ moduleName: 'Global', level: LogLevel.INFO });
  globalLogger.setLevel(detectAddressLevel());

  function setLogLevel(level) {
    if (!isKnownLevelNumber(level)) {
      console.warn('⚠️ 無效的日誌等級:', level);
      return Promise.resolve(false);
    }
    globalLogger.setLevel(level);
    console.log('📋 日誌等級已更新:', levelName(level));
    return storeLevel(level).then(function () {
      return true;
    });
  }

  Quillmere.Logger = Logger;
  Quillmere.LogLevel = LogLevel;
  Quillmere.logger = globalLogger;
  Quillmere.setLogLevel = setLogLevel;

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () {
      loadStoredLevel(globalLogger);
    });
  } else {
    loadStoredLevel(globalLogger);
  }
})();
