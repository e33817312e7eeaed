/*
 * SettingsManager: the page's one settings record, loaded from the feedback
 * server at start-up and written back whole at every change, plus the
 * settings tab's controls. Nothing is kept in local storage.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const TIMEOUT_MIN = 300;
  const TIMEOUT_MAX = 86400;
  const AUTO_SUBMIT_MAX = 86400;

  function i18n() {
    const manager = global.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function currentLanguage() {
    const manager = i18n();
    if (manager && typeof manager.getCurrentLanguage === 'function') {
      return manager.getCurrentLanguage() || 'zh-TW';
    }
    return 'zh-TW';
  }

  function toast(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, type);
    } else {
      console.warn('[' + type + '] ' + text);
    }
  }

  function deepCopy(value) {
    if (value === null || typeof value !== 'object') {
      return value;
    }
    return JSON.parse(JSON.stringify(value));
  }

  function wholeNumber(value) {
    return parseInt(value, 10);
  }

  function SettingsManager(options) {
    const opts = options || {};
    this.onSettingsChange = typeof opts.onSettingsChange === 'function' ? opts.onSettingsChange : null;
    this.onLanguageChange = typeof opts.onLanguageChange === 'function' ? opts.onLanguageChange : null;
    this.onAutoSubmitStateChange =
      typeof opts.onAutoSubmitStateChange === 'function' ? opts.onAutoSubmitStateChange : null;

    this.defaultSettings = {
      layoutMode: 'combined-vertical',
      autoClose: false,
      language: currentLanguage(),
      imageSizeLimit: 0,
      enableBase64Detail: false,
      sessionPanelCollapsed: false,
      autoSubmitEnabled: false,
      autoSubmitTimeout: 30,
      autoSubmitPromptId: null,
      audioNotificationEnabled: false,
      audioNotificationVolume: 50,
      selectedAudioId: 'default-beep',
      customAudios: [],
      sessionHistoryRetentionHours: 72,
      userMessageRecordingEnabled: true,
      userMessagePrivacyLevel: 'full',
      combinedFeedbackTextHeight: 150,
      sessionTimeoutEnabled: false,
      sessionTimeoutSeconds: 3600,
      autoCommandEnabled: true,
      commandOnNewSession: '',
      commandOnFeedbackSubmit: '',
    };
    this.currentSettings = deepCopy(this.defaultSettings);
    this.listeners = [];
  }

  // `pendingResponse` (optional): the answer of a load request already under
  // way, used instead of asking again.
  SettingsManager.prototype.loadSettings = function (pendingResponse) {
    const url = '/api/load-settings?lang=' + encodeURIComponent(currentLanguage());
    return Promise.resolve()
      .then(() => pendingResponse || global.fetch(url))
      .then((response) => {
        if (!response.ok) {
          throw new Error('HTTP ' + response.status);
        }
        return response.json();
      })
      .catch((error) => {
        console.warn('⚠️ settings not loaded, using defaults:', error && error.message);
        return null;
      })
      .then((loaded) => {
        const record = deepCopy(this.defaultSettings);
        if (loaded && typeof loaded === 'object' && !Array.isArray(loaded) && Object.keys(loaded).length > 0) {
          Object.keys(loaded).forEach((key) => {
            record[key] = deepCopy(loaded[key]);
          });
        }
        this.currentSettings = record;
        const manager = i18n();
        if (record.language && manager && typeof manager.setLanguage === 'function' &&
            currentLanguage() !== record.language) {
          manager.setLanguage(record.language);
        }
        return this.currentSettings;
      })
      .catch((error) => {
        console.error('❌ settings load failed, using defaults:', error);
        this.currentSettings = deepCopy(this.defaultSettings);
        return this.currentSettings;
      });
  };

  SettingsManager.prototype.get = function (key, defaultValue) {
    if (Object.prototype.hasOwnProperty.call(this.currentSettings, key)) {
      return this.currentSettings[key];
    }
    if (arguments.length > 1) {
      return defaultValue;
    }
    return this.defaultSettings[key];
  };

  SettingsManager.prototype.set = function (key, value) {
    const oldLanguage = this.currentSettings.language;
    this.currentSettings[key] = value;
    if (key === 'language' && value !== oldLanguage) {
      this.handleLanguageChange(value);
    }
    this.saveToServer();
    this.notifySettingsChange();
    return this;
  };

  SettingsManager.prototype.setMultiple = function (values) {
    const oldLanguage = this.currentSettings.language;
    Object.keys(values || {}).forEach((key) => {
      this.currentSettings[key] = values[key];
    });
    if (values && Object.prototype.hasOwnProperty.call(values, 'language') &&
        this.currentSettings.language !== oldLanguage) {
      this.handleLanguageChange(this.currentSettings.language);
    }
    this.saveToServer();
    this.notifySettingsChange();
    return this;
  };

  SettingsManager.prototype.saveSettings = function (values) {
    if (values && typeof values === 'object') {
      const record = deepCopy(this.currentSettings);
      Object.keys(values).forEach((key) => {
        record[key] = values[key];
      });
      this.currentSettings = record;
    }
    this.saveToServer();
    this.notifySettingsChange();
    return this.currentSettings;
  };

  SettingsManager.prototype.resetSettings = function () {
    this.currentSettings = deepCopy(this.defaultSettings);
    this.saveToServer();
    this.notifySettingsChange();
    return this.currentSettings;
  };

  SettingsManager.prototype.getAllSettings = function () {
    return deepCopy(this.currentSettings);
  };

  SettingsManager.prototype.notifySettingsChange = function () {
    if (this.onSettingsChange) {
      try {
        this.onSettingsChange(this.currentSettings);
      } catch (error) {
        console.error('❌ settings change handler failed:', error);
      }
    }
  };

  SettingsManager.prototype.handleLanguageChange = function (language) {
    const manager = i18n();
    if (manager && typeof manager.setLanguage === 'function') {
      manager.setLanguage(language);
    }
    setTimeout(() => this.updatePrivacyLevelDescription(this.get('userMessagePrivacyLevel')), 100);
    if (this.onLanguageChange) {
      this.onLanguageChange(language);
    }
  };

  // Saves are fire-and-forget: the record in memory is always the newest and
  // the next change writes the whole record again. A refused or failed save is
  // told to the person, whose change then holds in this window only.
  SettingsManager.prototype.saveToServer = function () {
    const url = '/api/save-settings?lang=' + encodeURIComponent(currentLanguage());
    let body;
    try {
      body = JSON.stringify(this.currentSettings);
    } catch (error) {
      console.error('❌ settings record cannot be serialised:', error);
      return Promise.resolve(false);
    }
    return Promise.resolve()
      .then(() => global.fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
      }))
      .then((response) => response.json().catch(() => ({ status: 'error', message: 'HTTP ' + response.status })))
      .then((result) => {
        if (result && result.status === 'success') {
          if (result.messageCode) {
            const manager = i18n();
            console.log('💾 ' + (manager ? manager.t(result.messageCode, result.params || {}) : result.messageCode));
          }
          return true;
        }
        console.error('❌ settings save refused:', result);
        this.reportNotSaved();
        return false;
      })
      .catch((error) => {
        console.error('❌ settings save failed:', error);
        this.reportNotSaved();
        return false;
      });
  };

  SettingsManager.prototype.reportNotSaved = function () {
    toast(Quillmere.Utils.translate('settings.notSaved', '設定未能保存，這次變更只在這個視窗中有效'), 'error');
  };

  SettingsManager.prototype.getAutoSubmitSettings = function () {
    return {
      enabled: this.get('autoSubmitEnabled'),
      timeout: this.get('autoSubmitTimeout'),
      promptId: this.get('autoSubmitPromptId'),
    };
  };

  SettingsManager.prototype.validateAutoSubmitSettings = function (values) {
    const errors = [];
    const v = values || {};
    if (v.autoSubmitTimeout !== undefined) {
      const timeout = wholeNumber(v.autoSubmitTimeout);
      if (Number.isNaN(timeout) || timeout < 1) {
        errors.push('自動提交時間必須大於等於 1 秒');
      } else if (timeout > AUTO_SUBMIT_MAX) {
        errors.push('自動提交時間不能超過 24 小時');
      }
    }
    if (v.autoSubmitEnabled === true && !v.autoSubmitPromptId) {
      errors.push('啟用自動提交時必須選擇一個提示詞');
    }
    return errors;
  };

  SettingsManager.prototype.setAutoSubmitSettings = function (enabled, timeout, promptId) {
    let seconds = wholeNumber(timeout);
    const values = {
      autoSubmitEnabled: Boolean(enabled),
      autoSubmitTimeout: seconds,
      autoSubmitPromptId: promptId || null,
    };
    // A blank or zero entry means "use the default"; a negative one is refused below.
    if (Number.isNaN(seconds) || seconds === 0) {
      seconds = 30;
      values.autoSubmitTimeout = seconds;
    }
    const errors = this.validateAutoSubmitSettings(values);
    if (errors.length > 0) {
      throw new Error(errors.join('; '));
    }
    if (!values.autoSubmitEnabled) {
      values.autoSubmitPromptId = null;
    }
    this.set('autoSubmitEnabled', values.autoSubmitEnabled);
    this.set('autoSubmitTimeout', values.autoSubmitTimeout);
    this.set('autoSubmitPromptId', values.autoSubmitPromptId);
    return values;
  };

  SettingsManager.prototype.triggerAutoSubmitStateChange = function (enabled) {
    if (this.onAutoSubmitStateChange) {
      this.onAutoSubmitStateChange(enabled, this.getAutoSubmitSettings());
    }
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

    const manager = i18n();
    if (manager && s.language && typeof manager.setLanguage === 'function' && currentLanguage() !== s.language) {
      manager.setLanguage(s.language);
    }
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
    const settings = {
      enabled: Boolean(this.get('sessionTimeoutEnabled')),
      seconds: wholeNumber(this.get('sessionTimeoutSeconds')),
    };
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
      const value = wholeNumber(sizeLimit.value);
      this.set('imageSizeLimit', Number.isNaN(value) ? 0 : value);
    });
    const base64 = byId('settingsEnableBase64Detail');
    this.listen(base64, 'change', () => this.set('enableBase64Detail', base64.checked));

    this.setupAutoSubmitListeners();

    const retention = byId('sessionHistoryRetentionHours');
    this.listen(retention, 'change', () => {
      const hours = wholeNumber(retention.value);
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
      let seconds = wholeNumber(timeoutSeconds.value);
      if (Number.isNaN(seconds) || seconds < TIMEOUT_MIN) {
        seconds = TIMEOUT_MIN;
      } else if (seconds > TIMEOUT_MAX) {
        seconds = TIMEOUT_MAX;
      }
      timeoutSeconds.value = String(seconds);
      this.set('sessionTimeoutSeconds', seconds);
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
          toast(m ? m.t('settingsUI.autoCommitNoPrompt', text) : text, 'warning');
          return;
        }
        this.set('autoSubmitEnabled', enabled);
        toggle.classList.toggle('active', enabled);
        this.updateAutoSubmitStatusDisplay();
        this.triggerAutoSubmitStateChange(enabled);
      } catch (error) {
        toast(error.message, 'error');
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
        toast(error.message, 'error');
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
          toast(error.message, 'error');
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
    this.listeners.forEach(({ element, event, handler }) => element.removeEventListener(event, handler));
    this.listeners = [];
  };

  Quillmere.SettingsManager = SettingsManager;
})(typeof window !== 'undefined' ? window : globalThis);
