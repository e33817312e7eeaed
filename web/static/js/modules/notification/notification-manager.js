/*
 * NotificationManager: raises a system notification (Web Notifications) when
 * a session arrives while the user is not looking at the page. Holds the
 * on/off setting and the trigger mode in Web Storage, asks for permission
 * only when the user switches notifications on, and notifies each session
 * once. Published as Quillmere.NotificationManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const STORAGE_ENABLED = 'notificationsEnabled';
  const STORAGE_TRIGGER = 'notificationTriggerMode';
  const TRIGGER_MODES = ['focusLost', 'tabSwitch', 'background', 'always'];
  const DEFAULT_TRIGGER = 'focusLost';
  const ICON = '/static/icon-192.png';
  const AUTO_CLOSE_MS = 5000;
  const PATH_LIMIT = 50;

  function supported() {
    return typeof global.Notification === 'function';
  }

  function NotificationManager(options) {
    const opts = options || {};
    const t = typeof opts.t === 'function' ? opts.t : null;
    this.t = (key, fallback) => {
      const text = t ? t(key, fallback) : null;
      if (text && text !== key) return text;
      return fallback !== undefined ? fallback : key;
    };
    this.enabled = false;
    this.permission = 'default';
    this.triggerMode = DEFAULT_TRIGGER;
    this.lastSessionId = null;
    this.isInitialized = false;
    this.hasFocus = true;
  }

  NotificationManager.prototype.initialize = function () {
    if (this.isInitialized) return;
    if (!supported()) {
      console.warn('⚠️ Web Notifications are not supported here: system notifications stay off');
      return;
    }
    this.loadSettings();
    this.permission = global.Notification.permission || 'default';
    global.addEventListener('focus', () => { this.hasFocus = true; });
    global.addEventListener('blur', () => { this.hasFocus = false; });
    this.isInitialized = true;
  };

  NotificationManager.prototype.loadSettings = function () {
    try {
      this.enabled = global.localStorage.getItem(STORAGE_ENABLED) === 'true';
      const mode = global.localStorage.getItem(STORAGE_TRIGGER);
      this.triggerMode = TRIGGER_MODES.indexOf(mode) !== -1 ? mode : DEFAULT_TRIGGER;
    } catch (error) {
      console.error('❌ notification settings could not be read:', error);
      this.enabled = false;
      this.triggerMode = DEFAULT_TRIGGER;
    }
  };

  NotificationManager.prototype.store = function (key, value) {
    try {
      global.localStorage.setItem(key, value);
    } catch (error) {
      console.error('❌ notification setting ' + key + ' could not be stored:', error);
    }
  };

  NotificationManager.prototype.requestPermission = async function () {
    if (!supported()) throw new Error('瀏覽器不支援通知功能');
    this.permission = await global.Notification.requestPermission();
    return this.permission;
  };

  NotificationManager.prototype.enable = async function () {
    if (this.permission === 'denied') return false;
    if (this.permission !== 'granted') {
      const answer = await this.requestPermission();
      if (answer !== 'granted') return false;
    }
    this.enabled = true;
    this.store(STORAGE_ENABLED, 'true');
    return true;
  };

  NotificationManager.prototype.disable = function () {
    this.enabled = false;
    this.store(STORAGE_ENABLED, 'false');
  };

  /** Whether the trigger mode lets a notification show now. */
  NotificationManager.prototype.triggerAllows = function () {
    const hidden = Boolean(global.document && global.document.hidden);
    switch (this.triggerMode) {
      case 'always':
        return true;
      case 'background':
      case 'tabSwitch':
        return hidden;
      default:
        return hidden || !this.hasFocus;
    }
  };

  NotificationManager.prototype.canNotify = function () {
    return this.enabled && this.permission === 'granted' && this.triggerAllows();
  };

  NotificationManager.prototype.shortenPath = function (path) {
    if (!path) return this.t('notification.browser.unknownProject', '未知專案');
    if (path.length <= PATH_LIMIT) return path;
    return '...' + path.slice(-(PATH_LIMIT - 3));
  };

  /** A notification that focuses the window when clicked (when asked to) and closes after a while. */
  NotificationManager.prototype.show = function (title, options, { focusOnClick, autoCloseMs }) {
    const notification = new global.Notification(title, options);
    notification.onclick = () => {
      if (focusOnClick) global.focus();
      notification.close();
    };
    if (autoCloseMs) setTimeout(() => notification.close(), autoCloseMs);
    return notification;
  };

  NotificationManager.prototype.notifyNewSession = function (sessionId, projectPath) {
    if (sessionId === this.lastSessionId) return null;
    if (!this.canNotify()) return null;
    this.lastSessionId = sessionId;
    const body = this.t('notification.browser.ready', '準備就緒') + ': ' + this.shortenPath(projectPath);
    try {
      return this.show(this.t('notification.browser.title', 'Quillmere - 新會話'), {
        body,
        icon: ICON,
        badge: ICON,
        tag: 'mcp-session',
        silent: false,
        timestamp: Date.now(),
      }, { focusOnClick: true, autoCloseMs: AUTO_CLOSE_MS });
    } catch (error) {
      console.error('❌ new-session notification could not be shown:', error);
      return null;
    }
  };

  NotificationManager.prototype.notifyCritical = function (type, message) {
    if (!this.canNotify()) return null;
    console.warn('⚠️ critical notification (' + type + '):', message);
    try {
      return this.show(this.t('notification.browser.criticalTitle', 'Quillmere - 警告'), {
        body: message,
        icon: ICON,
        badge: ICON,
        tag: 'mcp-critical',
        requireInteraction: true,
        timestamp: Date.now(),
      }, { focusOnClick: true });
    } catch (error) {
      console.error('❌ critical notification could not be shown:', error);
      return null;
    }
  };

  NotificationManager.prototype.setTriggerMode = function (mode) {
    if (TRIGGER_MODES.indexOf(mode) === -1) return;
    this.triggerMode = mode;
    this.store(STORAGE_TRIGGER, mode);
  };

  NotificationManager.prototype.getSettings = function () {
    return {
      enabled: this.enabled,
      permission: this.permission,
      browserSupported: supported(),
      triggerMode: this.triggerMode,
    };
  };

  NotificationManager.prototype.testNotification = function () {
    if (!supported()) {
      global.alert(this.t('notification.browser.notSupported', '您的瀏覽器不支援通知功能'));
      return null;
    }
    if (this.permission !== 'granted') {
      global.alert(this.t('notification.browser.permissionRequired', '請先授權通知權限'));
      return null;
    }
    try {
      return this.show(this.t('notification.browser.testTitle', '測試通知'), {
        body: this.t('notification.browser.testBody', '這是一個測試通知，5秒後將自動關閉'),
        icon: ICON,
        tag: 'mcp-test',
        timestamp: Date.now(),
      }, { focusOnClick: false, autoCloseMs: AUTO_CLOSE_MS });
    } catch (error) {
      console.error('❌ test notification could not be shown:', error);
      global.alert(this.t('notification.browser.testFailed', '發送測試通知失敗'));
      return null;
    }
  };

  NotificationManager.TRIGGER_MODES = TRIGGER_MODES;
  Quillmere.NotificationManager = NotificationManager;
})(typeof window !== 'undefined' ? window : globalThis);
