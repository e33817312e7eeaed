/*
 * The settings tab of SettingsManager: shows the settings record in the tab's
 * controls, turns the person's changes into settings, tells the channel about
 * session time-out changes, and offers the reset. The record itself and its
 * rules live in settings-record.js, which loads first; these methods join the
 * same published Quillmere.SettingsManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const SettingsManager = Quillmere.SettingsManager;
  if (typeof SettingsManager !== 'function') {
    throw new Error('settings-tab.js needs settings-record.js loaded first');
  }

  function i18n() {
    const manager = global.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  // The privacy description is text in the current language.
  SettingsManager.prototype.afterLanguageChange = function () {
    setTimeout(() => this.updatePrivacyLevelDescription(this.get('userMessagePrivacyLevel')), 100);
  };

  SettingsManager.prototype.applyToUI = function () {
    const doc = global.document;
    const s = this.currentSettings;

    doc.querySelectorAll('input[name="layoutMode"]').forEach((radio) => {
      radio.checked = radio.value === s.layoutMode;
    });
    if (doc.body && doc.body.getAttribute('class') !== 'layout-' + s.layoutMode) {
      doc.body.setAttribute('class', 'layout-' + s.layoutMode);
    }

    const autoClose = doc.getElementById('autoCloseToggle');
    if (autoClose) {
      autoClose.classList.toggle('active', Boolean(s.autoClose));
    }

    this.followLanguage(s.language);
    const languageSelect = doc.getElementById('settingsLanguageSelect');
    if (languageSelect) {
      languageSelect.value = s.language;
    }
    doc.querySelectorAll('.language-option').forEach((option) => {
      option.classList.toggle('active', option.getAttribute('data-lang') === s.language);
    });

    doc.querySelectorAll('[id$="ImageSizeLimit"]').forEach((element) => {
      element.value = String(s.imageSizeLimit);
    });
    doc.querySelectorAll('[id$="EnableBase64Detail"]').forEach((element) => {
      element.checked = Boolean(s.enableBase64Detail);
    });

    this.applyAutoSubmitToUI();

    // Plain form fields: element id, property, value.
    [
      ['sessionHistoryRetentionHours', 'value', String(s.sessionHistoryRetentionHours)],
      ['userMessageRecordingToggle', 'checked', Boolean(s.userMessageRecordingEnabled)],
      ['userMessagePrivacyLevel', 'value', s.userMessagePrivacyLevel],
      ['sessionTimeoutEnabled', 'checked', Boolean(s.sessionTimeoutEnabled)],
      ['sessionTimeoutSeconds', 'value', String(s.sessionTimeoutSeconds)],
    ].forEach(([id, property, value]) => {
      const element = doc.getElementById(id);
      if (element) {
        element[property] = value;
      }
    });
    this.updatePrivacyLevelDescription(s.userMessagePrivacyLevel);
  };

  SettingsManager.prototype.applyAutoSubmitToUI = function () {
    const doc = global.document;
    const toggle = doc.getElementById('autoSubmitToggle');
    if (toggle) {
      toggle.classList.toggle('active', Boolean(this.get('autoSubmitEnabled')));
    }
    const timeout = doc.getElementById('autoSubmitTimeout');
    if (timeout) {
      timeout.value = String(this.get('autoSubmitTimeout'));
    }
    const select = doc.getElementById('autoSubmitPromptSelect');
    if (select) {
      select.value = this.get('autoSubmitPromptId') || '';
    }
    this.updateAutoSubmitStatusDisplay();
  };

  SettingsManager.prototype.updateAutoSubmitStatusDisplay = function () {
    const button = global.document.getElementById('autoSubmitStatus');
    if (!button) {
      return;
    }
    const icon = button.querySelector('span');
    const label = button.querySelector('.button-text');
    const manager = i18n();
    const enabled = this.get('autoSubmitEnabled') === true && Boolean(this.get('autoSubmitPromptId'));
    if (enabled) {
      const text = manager ? manager.t('autoSubmit.enabled', '已啟用') : '已啟用';
      if (icon) icon.textContent = '⏰';
      if (label) label.textContent = text + ' (' + this.get('autoSubmitTimeout') + '秒)';
      button.setAttribute('class', 'auto-submit-status-btn enabled');
    } else {
      const text = manager ? manager.t('autoSubmit.disabled', '已停用') : '已停用';
      if (icon) icon.textContent = '⏸️';
      if (label) label.textContent = text;
      button.setAttribute('class', 'auto-submit-status-btn disabled');
    }
  };

  SettingsManager.prototype.updatePrivacyLevelDescription = function (level) {
    const element = global.document.getElementById('userMessagePrivacyDescription');
    const manager = i18n();
    if (!element || !manager) {
      return;
    }
    const name = level === 'basic' || level === 'disabled' ? level : 'full';
    const key = 'sessionHistory.userMessages.privacyDescription.' + name;
    element.setAttribute('data-i18n', key);
    element.textContent = manager.t(key);
  };

  SettingsManager.prototype.listen = function (element, event, handler) {
    if (!element) {
      return;
    }
    element.addEventListener(event, handler);
    this.listeners = this.listeners || [];
    this.listeners.push({ element, event, handler });
  };

  // This page's countdown follows the change at once; the server passes it on
  // to the other pages only, never back to the page that sent it.
  SettingsManager.prototype.applyTimeoutSettings = function () {
    const app = Quillmere.app;
    const channel = app && app.webSocketManager;
    if (!channel) {
      return;
    }
    const settings = this.getTimeoutSettings();
    if (typeof channel.updateSessionTimeoutSettings === 'function') {
      channel.updateSessionTimeoutSettings(settings);
    }
    if (typeof channel.send === 'function') {
      channel.send({ type: 'update_timeout_settings', settings });
    }
  };

  SettingsManager.prototype.setupEventListeners = function () {
    const doc = global.document;
    const byId = (id) => doc.getElementById(id);

    doc.querySelectorAll('input[name="layoutMode"]').forEach((radio) => {
      this.listen(radio, 'change', () => {
        if (radio.checked) {
          this.set('layoutMode', radio.value);
        }
      });
    });

    const autoClose = byId('autoCloseToggle');
    this.listen(autoClose, 'click', () => {
      const value = !this.get('autoClose');
      this.set('autoClose', value);
      autoClose.classList.toggle('active', value);
    });

    const languageSelect = byId('settingsLanguageSelect');
    this.listen(languageSelect, 'change', () => this.set('language', languageSelect.value));
    doc.querySelectorAll('.language-option').forEach((option) => {
      this.listen(option, 'click', () => {
        const language = option.getAttribute('data-lang');
        if (language) {
          this.set('language', language);
          doc.querySelectorAll('.language-option').forEach((other) => {
            other.classList.toggle('active', other === option);
          });
        }
      });
    });

    const sizeLimit = byId('settingsImageSizeLimit');
    this.listen(sizeLimit, 'change', () => {
      const value = parseInt(sizeLimit.value, 10);
      this.set('imageSizeLimit', Number.isNaN(value) ? 0 : value);
    });
    const base64 = byId('settingsEnableBase64Detail');
    this.listen(base64, 'change', () => this.set('enableBase64Detail', base64.checked));

    this.setupAutoSubmitListeners();

    const retention = byId('sessionHistoryRetentionHours');
    this.listen(retention, 'change', () => {
      const hours = parseInt(retention.value, 10);
      if (Number.isNaN(hours)) {
        retention.value = String(this.get('sessionHistoryRetentionHours'));
        return;
      }
      this.set('sessionHistoryRetentionHours', hours);
      const app = Quillmere.app;
      const store = app && app.sessionManager && app.sessionManager.dataManager;
      if (store && typeof store.cleanupExpiredSessions === 'function') {
        store.cleanupExpiredSessions();
      }
    });

    this.listen(byId('exportSessionHistoryBtn'), 'click', () => {
      const manager = Quillmere.SessionManager;
      if (manager && typeof manager.exportSessionHistory === 'function') {
        manager.exportSessionHistory();
      } else {
        console.warn('⚠️ session history export is not available');
      }
    });
    this.listen(byId('clearSessionHistoryBtn'), 'click', () => {
      const manager = Quillmere.SessionManager;
      if (manager && typeof manager.clearSessionHistory === 'function') {
        manager.clearSessionHistory();
      } else {
        console.warn('⚠️ session history clearing is not available');
      }
    });
    this.listen(byId('clearUserMessagesBtn'), 'click', () => this.clearUserMessages());

    const recording = byId('userMessageRecordingToggle');
    this.listen(recording, 'change', () => this.set('userMessageRecordingEnabled', recording.checked));
    const privacy = byId('userMessagePrivacyLevel');
    this.listen(privacy, 'change', () => {
      this.set('userMessagePrivacyLevel', privacy.value);
      this.updatePrivacyLevelDescription(privacy.value);
    });

    const timeoutEnabled = byId('sessionTimeoutEnabled');
    this.listen(timeoutEnabled, 'change', () => {
      this.set('sessionTimeoutEnabled', timeoutEnabled.checked);
      this.applyTimeoutSettings();
    });
    const timeoutSeconds = byId('sessionTimeoutSeconds');
    this.listen(timeoutSeconds, 'change', () => {
      timeoutSeconds.value = String(this.setSessionTimeoutSeconds(timeoutSeconds.value));
      this.applyTimeoutSettings();
    });

    this.listen(byId('resetSettingsBtn'), 'click', () => {
      if (global.confirm('確定要重置所有設定嗎？')) {
        this.resetSettings();
        this.applyToUI();
      }
    });
  };

  SettingsManager.prototype.setupAutoSubmitListeners = function () {
    const doc = global.document;
    const manager = () => i18n();

    const toggle = doc.getElementById('autoSubmitToggle');
    this.listen(toggle, 'click', () => {
      try {
        const enabled = !this.get('autoSubmitEnabled');
        if (enabled && !this.get('autoSubmitPromptId')) {
          const m = manager();
          const text = '請先選擇一個提示詞作為自動提交內容';
          Quillmere.Utils.showMessage(m ? m.t('settingsUI.autoCommitNoPrompt', text) : text, 'warning');
          return;
        }
        this.set('autoSubmitEnabled', enabled);
        toggle.classList.toggle('active', enabled);
        this.updateAutoSubmitStatusDisplay();
        this.triggerAutoSubmitStateChange(enabled);
      } catch (error) {
        Quillmere.Utils.showMessage(error.message, 'error');
      }
    });

    const timeout = doc.getElementById('autoSubmitTimeout');
    this.listen(timeout, 'change', () => {
      try {
        this.setAutoSubmitSettings(this.get('autoSubmitEnabled'), timeout.value, this.get('autoSubmitPromptId'));
        timeout.value = String(this.get('autoSubmitTimeout'));
        this.updateAutoSubmitStatusDisplay();
        this.triggerAutoSubmitStateChange(this.get('autoSubmitEnabled'));
      } catch (error) {
        Quillmere.Utils.showMessage(error.message, 'error');
        timeout.value = String(this.get('autoSubmitTimeout'));
      }
    });

    const select = doc.getElementById('autoSubmitPromptSelect');
    this.listen(select, 'change', () => {
      const app = Quillmere.app;
      const prompts = app && app.promptManager;
      const promptId = select.value;
      if (!promptId) {
        this.set('autoSubmitPromptId', null);
        this.set('autoSubmitEnabled', false);
        if (prompts && typeof prompts.clearAutoSubmitPrompt === 'function') {
          prompts.clearAutoSubmitPrompt();
        }
        this.triggerAutoSubmitStateChange(false);
        this.applyAutoSubmitToUI();
        return;
      }
      this.set('autoSubmitPromptId', promptId);
      if (prompts && typeof prompts.setAutoSubmitPrompt === 'function') {
        try {
          prompts.setAutoSubmitPrompt(promptId);
        } catch (error) {
          this.set('autoSubmitPromptId', null);
          select.value = '';
          Quillmere.Utils.showMessage(error.message, 'error');
          return;
        }
      } else {
        console.warn('⚠️ no prompt library: only the setting was changed');
      }
      this.triggerAutoSubmitStateChange(this.get('autoSubmitEnabled'));
      this.applyAutoSubmitToUI();
    });
  };

  SettingsManager.prototype.clearUserMessages = function () {
    const manager = i18n();
    const askText = '確定要清空所有會話的用戶訊息記錄嗎？此操作無法復原。';
    const ask = manager ? manager.t('sessionHistory.userMessages.confirmClearAll', askText) : askText;
    if (!global.confirm(ask)) {
      return;
    }
    const app = Quillmere.app;
    const store = app && app.sessionManager && app.sessionManager.dataManager;
    if (!store || typeof store.clearAllUserMessages !== 'function') {
      console.warn('⚠️ session store not available: nothing cleared');
      return;
    }
    Promise.resolve(store.clearAllUserMessages()).then((cleared) => {
      if (cleared === true) {
        const done = '用戶訊息記錄已清空';
        global.alert(manager ? manager.t('sessionHistory.userMessages.clearSuccess', done) : done);
      }
    }).catch((error) => console.error('❌ clearing user messages failed:', error));
  };

  SettingsManager.prototype.cleanup = function () {
    (this.listeners || []).forEach(({ element, event, handler }) => element.removeEventListener(event, handler));
    this.listeners = [];
  };
})(typeof window !== 'undefined' ? window : globalThis);
