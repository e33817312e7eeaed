/*
 * SettingsManager: the page's one settings record, loaded from the feedback
 * server at start-up and written back whole at every change, with its
 * built-in defaults and the rules its values follow (auto-submit, session
 * time-out). No DOM: the settings tab's drawing and listeners are added by
 * settings-tab.js. Nothing is kept in local storage.
 * Published as Quillmere.SettingsManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // Session time-out: from five minutes to a day. Auto-submit: up to a day;
  // a blank or zero entry means the default.
  const TIMEOUT_MIN = 300;
  const TIMEOUT_MAX = 86400;
  const AUTO_SUBMIT_MAX = 86400;
  const AUTO_SUBMIT_DEFAULT = 30;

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
      autoSubmitTimeout: AUTO_SUBMIT_DEFAULT,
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
    this.lastSave = null; // the newest save, sent or waiting for the one before it
    this.queuedSave = null; // a save not yet sent, which every change until then shares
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
        this.followLanguage(record.language);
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

  // The page's language becomes the stored one, when it is not already.
  SettingsManager.prototype.followLanguage = function (language) {
    const manager = i18n();
    if (language && manager && typeof manager.setLanguage === 'function' && currentLanguage() !== language) {
      manager.setLanguage(language);
    }
  };

  SettingsManager.prototype.handleLanguageChange = function (language) {
    const manager = i18n();
    if (manager && typeof manager.setLanguage === 'function') {
      manager.setLanguage(language);
    }
    this.afterLanguageChange();
    if (this.onLanguageChange) {
      this.onLanguageChange(language);
    }
  };

  // What shows the record redraws its language-dependent text here
  // (settings-tab.js); the record alone has nothing to redraw.
  SettingsManager.prototype.afterLanguageChange = function () {};

  // Saves are fire-and-forget: the record in memory is always the newest and
  // the next change writes the whole record again. A refused or failed save is
  // told to the person, whose change then holds in this window only.
  //
  // One save is on its way at a time, sending the record as it is when it
  // starts: saves sent side by side can reach the server in another order and
  // leave an older record stored (a slider moved, then a switch flipped, and
  // the stored volume is the old one). Changes made meanwhile share the next save.
  SettingsManager.prototype.saveToServer = function () {
    if (this.queuedSave) {
      return this.queuedSave;
    }
    const save = (this.lastSave || Promise.resolve()).then(() => {
      this.queuedSave = null;
      return this.postRecord();
    });
    this.queuedSave = save;
    this.lastSave = save;
    return save;
  };

  SettingsManager.prototype.postRecord = function () {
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
    const text = '設定未能保存，這次變更只在這個視窗中有效';
    const utils = Quillmere.Utils;
    toast(utils ? utils.translate('settings.notSaved', text) : text, 'error');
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
      seconds = AUTO_SUBMIT_DEFAULT;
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

  // Stores the session time-out in seconds, brought into its range (an entry
  // that is not a number counts as the shortest), and returns what was stored.
  SettingsManager.prototype.setSessionTimeoutSeconds = function (value) {
    const seconds = wholeNumber(value);
    const stored = Number.isNaN(seconds) ? TIMEOUT_MIN : Math.min(TIMEOUT_MAX, Math.max(TIMEOUT_MIN, seconds));
    this.set('sessionTimeoutSeconds', stored);
    return stored;
  };

  // The session time-out as the channel and the countdown take it.
  SettingsManager.prototype.getTimeoutSettings = function () {
    return {
      enabled: Boolean(this.get('sessionTimeoutEnabled')),
      seconds: wholeNumber(this.get('sessionTimeoutSeconds')),
    };
  };

  Quillmere.SettingsManager = SettingsManager;
})(typeof window !== 'undefined' ? window : globalThis);
