/*
 * NotificationSettings: the system-notification card of the settings tab:
 * the on/off switch with the permission flow, the permission state, the
 * trigger modes and a test button. All state lives in the
 * NotificationManager; the card only draws it. Published as
 * Quillmere.NotificationSettings.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const MODE_KEYS = {
    focusLost: 'notification.trigger.focusLost',
    tabSwitch: 'notification.trigger.tabSwitch',
    background: 'notification.trigger.background',
    always: 'notification.trigger.always',
  };
  const MODES = Object.keys(MODE_KEYS);

  const PERMISSION_STATES = {
    granted: { icon: '✅', key: 'notification.permissionGranted', text: '已授權', className: 'status-granted' },
    denied: { icon: '❌', key: 'notification.permissionDeniedStatus', text: '已拒絕（請在瀏覽器設定中修改）', className: 'status-denied' },
    default: { icon: '⏸', key: 'notification.permissionDefault', text: '尚未設定', className: 'status-default' },
  };

  function panelMarkup() {
    return `
      <div class="setting-row notification-setting-row">
        <div class="setting-info">
          <div class="setting-label" data-i18n="notification.settingLabel"></div>
          <div class="setting-description" data-i18n="notification.description"></div>
          <div id="permissionStatus" class="permission-status" role="status"></div>
        </div>
        <button type="button" id="notificationToggle" class="toggle-btn" data-i18n-aria-label="aria.toggleNotification">
          <span class="toggle-slider"></span>
        </button>
      </div>
      <div class="notification-trigger">
        <div class="setting-label" data-i18n="notification.triggerTitle"></div>
        <div class="setting-description" data-i18n="notification.triggerDescription"></div>
        <div class="radio-group" role="radiogroup"></div>
      </div>
      <div class="notification-actions">
        <div class="setting-label" data-i18n="notification.testTitle"></div>
        <div class="setting-description" data-i18n="notification.testDescription"></div>
        <button type="button" id="testNotification" class="btn-primary btn" data-i18n="notification.test"></button>
      </div>`;
  }

  function appendTriggerRadios(group) {
    const doc = group.ownerDocument;
    MODES.forEach((mode) => {
      const label = doc.createElement('label');
      label.className = 'radio-option';
      const input = doc.createElement('input');
      input.type = 'radio';
      input.name = 'notificationTrigger';
      input.value = mode;
      input.checked = mode === 'focusLost';
      const text = doc.createElement('span');
      text.setAttribute('data-i18n', MODE_KEYS[mode]);
      label.append(input, text);
      group.appendChild(label);
    });
  }

  function toast(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, type);
  }

  function NotificationSettings(options) {
    const opts = options || {};
    this.container = opts.container || null;
    this.notificationManager = opts.notificationManager || null;
    const t = typeof opts.t === 'function' ? opts.t : null;
    this.t = (key, fallback) => {
      const text = t ? t(key, fallback) : null;
      return text && text !== key ? text : fallback;
    };
    this.visibilityHandler = null;
  }

  NotificationSettings.prototype.initialize = function () {
    if (!this.container || !this.notificationManager) {
      console.error('❌ notification settings panel needs its container and the notification manager');
      return;
    }
    this.container.innerHTML = panelMarkup();
    appendTriggerRadios(this.element('.radio-group'));
    this.bindEvents();
    this.refresh();
    const i18n = global.i18nManager;
    if (i18n && typeof i18n.translateTree === 'function') i18n.translateTree(this.container);
    else if (i18n && typeof i18n.applyTranslations === 'function') i18n.applyTranslations();
  };

  NotificationSettings.prototype.element = function (selector) {
    return this.container.querySelector(selector);
  };

  NotificationSettings.prototype.bindEvents = function () {
    const manager = this.notificationManager;
    this.element('#notificationToggle').addEventListener('click', () => {
      if (this.element('#notificationToggle').classList.contains('active')) {
        manager.disable();
        toast(this.t('notification.disabled', '通知已關閉'), 'info');
        this.refresh();
      } else {
        this.enableFromPanel();
      }
    });
    this.element('#testNotification').addEventListener('click', () => manager.testNotification());
    this.container.addEventListener('change', (event) => {
      const input = event.target;
      if (input.name !== 'notificationTrigger' || !input.checked) return;
      manager.setTriggerMode(input.value);
      toast(this.t('notification.triggerModeUpdated', '通知觸發模式已更新'), 'success');
    });
    this.visibilityHandler = () => this.drawPermission();
    global.document.addEventListener('visibilitychange', this.visibilityHandler);
  };

  NotificationSettings.prototype.enableFromPanel = async function () {
    const manager = this.notificationManager;
    try {
      if (await manager.enable()) {
        toast(this.t('notification.enabled', '通知已啟用 ✅'), 'success');
        this.refresh();
        return;
      }
      this.refresh();
      if (manager.permission === 'denied') {
        toast(this.t('notification.permissionDenied', '瀏覽器已封鎖通知，請在瀏覽器設定中允許'), 'error');
      } else {
        toast(this.t('notification.permissionRequired', '需要通知權限才能啟用此功能'), 'warning');
      }
    } catch (error) {
      console.error('❌ notifications could not be enabled:', error);
      this.refresh();
      toast(this.t('notification.enableFailed', '啟用通知失敗'), 'error');
    }
  };

  NotificationSettings.prototype.refresh = function () {
    if (!this.container || !this.element('#notificationToggle')) return;
    const settings = this.notificationManager.getSettings();
    const on = settings.enabled;
    const toggle = this.element('#notificationToggle');
    toggle.classList.toggle('active', on);
    toggle.setAttribute('aria-pressed', String(on));
    const showDetails = on && settings.permission === 'granted';
    this.element('.notification-trigger').style.display = showDetails ? 'block' : 'none';
    this.element('.notification-actions').style.display = showDetails ? 'block' : 'none';
    const mode = MODES.indexOf(settings.triggerMode) !== -1 ? settings.triggerMode : 'focusLost';
    const radio = this.element('input[name="notificationTrigger"][value="' + mode + '"]');
    if (radio) radio.checked = true;
    this.drawPermission();
  };

  NotificationSettings.prototype.drawPermission = function () {
    const status = this.element('#permissionStatus');
    if (!status) return;
    const settings = this.notificationManager.getSettings();
    const span = global.document.createElement('span');
    status.textContent = '';
    if (!settings.browserSupported) {
      span.setAttribute('data-i18n', 'notification.notSupported');
      status.className = 'permission-status status-unsupported';
      this.element('#notificationToggle').disabled = true;
    } else {
      const state = PERMISSION_STATES[settings.permission] || PERMISSION_STATES.default;
      span.setAttribute('data-i18n', state.key);
      // the translated texts carry their icon, as the page's translation pass would write them
      const translated = this.t(state.key, null);
      span.textContent = translated || state.icon + ' ' + state.text;
      status.className = 'permission-status ' + state.className;
    }
    status.appendChild(span);
  };

  NotificationSettings.prototype.destroy = function () {
    if (this.visibilityHandler) global.document.removeEventListener('visibilitychange', this.visibilityHandler);
    this.visibilityHandler = null;
    if (this.container) this.container.innerHTML = '';
  };

  Quillmere.NotificationSettings = NotificationSettings;
})(typeof window !== 'undefined' ? window : globalThis);
