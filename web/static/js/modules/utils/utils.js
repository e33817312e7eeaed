/**
 * Shared constants and helpers of the feedback page: toasts, clipboard copy,
 * path shortening, file sizes, ids, deep copies, safe JSON parsing, HTML escaping.
 * Published as Quillmere.Utils; members are merged into an existing Quillmere.Utils
 * so the sub-objects other scripts hang on it (DOM, Status, Time) survive any load order.
 * Utils.debounce and Utils.throttle are published by dom-utils.js with the other timing helpers.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});
  const Utils = (Quillmere.Utils = Quillmere.Utils || {});

  const CONSTANTS = {
    WS_CONNECTING: 0,
    WS_OPEN: 1,
    WS_CLOSING: 2,
    WS_CLOSED: 3,
    FEEDBACK_WAITING: 'waiting_for_feedback',
    FEEDBACK_SUBMITTED: 'feedback_submitted',
    FEEDBACK_PROCESSING: 'processing',
    DEFAULT_HEARTBEAT_FREQUENCY: 60000,
    DEFAULT_TAB_HEARTBEAT_FREQUENCY: 10000,
    DEFAULT_RECONNECT_DELAY: 1000,
    MAX_RECONNECT_ATTEMPTS: 5,
    TAB_EXPIRED_THRESHOLD: 60000,
    MESSAGE_SUCCESS: 'success',
    MESSAGE_ERROR: 'error',
    MESSAGE_WARNING: 'warning',
    MESSAGE_INFO: 'info'
  };

  // English texts for message codes, used when the translation manager is absent.
  const FALLBACK_MESSAGES = {
    'system.connectionEstablished': 'WebSocket connection established',
    'system.connectionLost': 'WebSocket connection lost',
    'system.connectionReconnecting': 'Reconnecting...',
    'system.connectionReconnected': 'Reconnected',
    'system.connectionFailed': 'Connection failed',
    'system.websocketError': 'WebSocket error',
    'system.websocketReady': 'WebSocket ready',
    'system.memoryPressure': 'Memory pressure cleanup',
    'system.shutdown': 'System shutdown',
    'system.processKilled': 'Process killed',
    'system.heartbeatStopped': 'Heartbeat stopped',
    'session.noActiveSession': 'No active session',
    'session.created': 'New session created',
    'session.updated': 'Session updated',
    'session.expired': 'Session expired',
    'session.timeout': 'Session timed out',
    'session.cleaned': 'Session cleaned',
    'session.feedbackSubmitted': 'Feedback submitted successfully',
    'session.userMessageRecorded': 'User message recorded',
    'session.historySaved': 'Session history saved',
    'session.historyLoaded': 'Session history loaded',
    'settings.saved': 'Settings saved',
    'settings.loaded': 'Settings loaded',
    'settings.cleared': 'Settings cleared',
    'settings.saveFailed': 'Save failed',
    'settings.loadFailed': 'Load failed',
    'settings.clearFailed': 'Clear failed',
    'settings.setFailed': 'Set failed',
    'settings.logLevelUpdated': 'Log level updated',
    'settings.invalidLogLevel': 'Invalid log level',
    'error.generic': 'An error occurred',
    'error.userMessageFailed': 'Failed to add user message',
    'error.getSessionsFailed': 'Failed to get sessions',
    'error.getLogLevelFailed': 'Failed to get log level',
    'error.command': 'Command execution error',
    'error.resourceCleanup': 'Resource cleanup error',
    'error.processing': 'Processing error',
    'notification.autoplayBlocked': 'Browser blocked autoplay, click page to enable sound'
  };
  const DEFAULT_FALLBACK_MESSAGE = 'System message';

  const TOAST_DURATION = 3000;
  const TOAST_FADE = 300;
  const TOAST_COLOR_VARIABLE = { error: '--error-color', warning: '--warning-color' };

  function translator() {
    const manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function fillParams(text, params) {
    if (!params || typeof params !== 'object') return text;
    return Object.keys(params).reduce((out, name) => out.split('{' + name + '}').join(String(params[name])), text);
  }

  // The page's one translate helper: the key's text in the current language with
  // {name} parameters filled in; else `fallback` (filled the same way); else the key.
  // The translation manager is looked up at each call, so load order does not matter.
  function translate(key, fallback, params) {
    const manager = translator();
    if (manager) {
      const text = manager.t(key, params);
      if (typeof text === 'string' && text !== '' && text !== key) return text;
    }
    return fillParams(fallback === undefined || fallback === null ? key : fallback, params);
  }

  function isLocalHost() {
    const host = window.location && window.location.hostname;
    return host === 'localhost' || host === '127.0.0.1';
  }

  function formatFileSize(bytes) {
    const n = Number(bytes);
    if (!n || !isFinite(n) || n < 0) return '0 Bytes';
    const units = ['Bytes', 'KB', 'MB', 'GB'];
    // sizes past the table stay in GB; fractions of a byte stay in Bytes
    const i = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
    return parseFloat((n / Math.pow(1024, i)).toFixed(2)) + ' ' + units[i];
  }

  function generateId(prefix) {
    return (prefix || 'id') + '_' + Date.now() + '_' + Math.random().toString(36).substr(2, 9);
  }

  function deepClone(value) {
    if (value === null || typeof value !== 'object') return value;
    if (value instanceof Date || Object.prototype.toString.call(value) === '[object Date]') {
      return new Date(value.getTime());
    }
    if (Array.isArray(value)) return value.map(deepClone);
    const copy = {};
    Object.keys(value).forEach(function (key) {
      copy[key] = deepClone(value[key]);
    });
    return copy;
  }

  function safeJsonParse(text, defaultValue) {
    try {
      return JSON.parse(text);
    } catch (error) {
      console.warn('⚠️ JSON 解析失敗:', error && error.message);
      return defaultValue;
    }
  }

  function safeQuerySelector(selector, root) {
    try {
      return (root || document).querySelector(selector);
    } catch (error) {
      console.warn('⚠️ 無效的選擇器:', selector, error && error.message);
      return null;
    }
  }

  function elementExists(selector) {
    try {
      return document.querySelector(selector) !== null;
    } catch (error) {
      return false;
    }
  }

  function truncatePathFromRight(path, maxLevels, maxLength) {
    maxLevels = maxLevels || 2;
    maxLength = maxLength || 40;
    if (!path || typeof path !== 'string') return { truncated: path || '', isTruncated: false };
    if (path.length <= maxLength) return { truncated: path, isTruncated: false };
    const normalized = path.replace(/\//g, '\\');
    const parts = normalized.split('\\').filter(function (p) {
      return p.length > 0;
    });
    if (parts.length <= maxLevels) return { truncated: normalized, isTruncated: false };
    return { truncated: '...\\' + parts.slice(-maxLevels).join('\\'), isTruncated: true };
  }

  function getFallbackMessage(code, params) {
    let text = Object.prototype.hasOwnProperty.call(FALLBACK_MESSAGES, code)
      ? FALLBACK_MESSAGES[code]
      : DEFAULT_FALLBACK_MESSAGE;
    if (params && typeof params === 'object') {
      Object.keys(params).forEach(function (name) {
        const value = String(params[name]);
        text = text.replace('{{' + name + '}}', function () {
          return value;
        });
      });
    }
    if (isLocalHost()) console.warn('⚠️ 翻譯管理器不可用，使用後備訊息:', code);
    return text;
  }

  function showMessage(messageOrCode, type, duration) {
    let text;
    let kind;
    if (messageOrCode && typeof messageOrCode === 'object' && messageOrCode.code) {
      const i18n = translator();
      text = i18n
        ? i18n.t(messageOrCode.code, messageOrCode.params || {})
        : getFallbackMessage(messageOrCode.code, messageOrCode.params);
      kind = messageOrCode.severity || type || CONSTANTS.MESSAGE_INFO;
    } else {
      text = messageOrCode;
      kind = type || CONSTANTS.MESSAGE_INFO;
    }
    if (!document.body) {
      console.warn('⚠️ 無法顯示訊息（頁面尚無 body）:', text);
      return;
    }
    const lifetime = duration || TOAST_DURATION;
    const variable = TOAST_COLOR_VARIABLE[kind] || '--success-color';
    const toast = document.createElement('div');
    toast.className = 'message message-' + kind;
    // read out by screen readers as it appears; an error at once, the rest when they pause
    toast.setAttribute('role', kind === CONSTANTS.MESSAGE_ERROR ? 'alert' : 'status');
    const style = toast.style;
    style.position = 'fixed';
    style.top = '80px';
    style.right = '20px';
    style.zIndex = '1001';
    style.padding = '12px 20px';
    style.background = 'var(' + variable + ', #4CAF50)';
    style.color = 'white';
    style.borderRadius = '6px';
    style.boxShadow = '0 4px 12px rgba(0, 0, 0, 0.3)';
    style.maxWidth = '300px';
    style.wordWrap = 'break-word';
    style.overflowWrap = 'break-word';
    style.transition = 'opacity 0.3s ease';
    toast.textContent = text === undefined || text === null ? '' : String(text);
    document.body.appendChild(toast);
    setTimeout(function () {
      if (!toast.parentNode) return;
      toast.style.opacity = '0';
      setTimeout(function () {
        if (toast.parentNode) toast.parentNode.removeChild(toast);
      }, TOAST_FADE);
    }, lifetime);
  }

  function fallbackCopyToClipboard(text) {
    let area = null;
    try {
      area = document.createElement('textarea');
      area.value = text;
      area.style.position = 'fixed';
      area.style.left = '-999999px';
      area.style.top = '-999999px';
      document.body.appendChild(area);
      area.focus();
      area.select();
      return Boolean(document.execCommand('copy'));
    } catch (error) {
      console.error('❌ 複製到剪貼板失敗:', error);
      return false;
    } finally {
      // never leave the off-screen text area behind, even when the command throws
      if (area && area.parentNode) area.parentNode.removeChild(area);
    }
  }

  // The page's one way to the clipboard: the asynchronous clipboard where the
  // page has one, else (or when it refuses) the copy command through an
  // off-screen text area. Resolves true when the text was copied; shows
  // nothing, so each caller can tell the person in its own place.
  function writeClipboard(text) {
    const clipboard = window.navigator && window.navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') {
      return Promise.resolve().then(function () {
        return fallbackCopyToClipboard(text);
      });
    }
    let written;
    try {
      written = Promise.resolve(clipboard.writeText(text));
    } catch (error) {
      written = Promise.reject(error);
    }
    return written.then(
      function () {
        return true;
      },
      function (error) {
        console.warn('⚠️ 剪貼板寫入被拒絕，改用複製指令:', error);
        return fallbackCopyToClipboard(text);
      }
    );
  }

  // writeClipboard, with a toast that says how it went.
  function copyToClipboard(text, successMessage, errorMessage) {
    const i18n = translator();
    const success = successMessage || (i18n ? i18n.t('utils.copySuccess', '已複製到剪貼板') : '已複製到剪貼板');
    const failure = errorMessage || (i18n ? i18n.t('utils.copyError', '複製失敗') : '複製失敗');
    return writeClipboard(text).then(function (copied) {
      showMessage(copied ? success : failure, copied ? CONSTANTS.MESSAGE_SUCCESS : CONSTANTS.MESSAGE_ERROR);
      return copied;
    });
  }

  function isWebSocketSupported() {
    return typeof window.WebSocket !== 'undefined' && window.WebSocket !== null;
  }

  // For element text: quotes are left alone, so the text reads as typed.
  function escapeHtml(value) {
    if (typeof value !== 'string') return value;
    return value
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/\u00a0/g, '&nbsp;');
  }

  // For a quoted attribute value: quotes are escaped too, or a name holding
  // one would end the attribute early.
  function escapeAttribute(value) {
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // A project's short name: the last part of its folder's path.
  function projectName(path) {
    const text = String(path || '');
    const parts = text.split(/[/\\]/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : text;
  }

  const members = {
    CONSTANTS: CONSTANTS,
    formatFileSize: formatFileSize,
    generateId: generateId,
    deepClone: deepClone,
    safeJsonParse: safeJsonParse,
    elementExists: elementExists,
    truncatePathFromRight: truncatePathFromRight,
    copyToClipboard: copyToClipboard,
    writeClipboard: writeClipboard,
    fallbackCopyToClipboard: fallbackCopyToClipboard,
    safeQuerySelector: safeQuerySelector,
    showMessage: showMessage,
    getFallbackMessage: getFallbackMessage,
    isWebSocketSupported: isWebSocketSupported,
    escapeHtml: escapeHtml,
    escapeAttribute: escapeAttribute,
    projectName: projectName,
    translate: translate,
    FALLBACK_MESSAGES: FALLBACK_MESSAGES
  };
  Object.keys(members).forEach(function (name) {
    Utils[name] = members[name];
  });
})();
