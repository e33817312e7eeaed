/*
 * Auto-submit: while the page waits for a reply, a countdown runs; when it
 * ends, the chosen stored prompt is submitted alone through the normal path,
 * and what the person had typed or attached stays as the draft. The
 * countdown shows in the header and can be paused and resumed; a prompt that
 * is gone or no longer marked when the time is up switches the feature off
 * with an error toast instead of sending.
 *
 * A part of the feedback page's controller: app.js mixes these methods into
 * Quillmere.FeedbackApp.prototype, whichever of the two scripts loads first.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // How long the completion waits for the stored settings before it goes on
  // with what the page holds.
  const SETTINGS_REFRESH_TIMEOUT_MS = 3000;
  const MAX_TIMEOUT_SECONDS = 86400;
  const WARNING_SECONDS = 30;
  const DANGER_SECONDS = 10;

  const REASONS = Object.freeze({
    idMismatch: '提示詞 ID 不一致',
    notFound: '找不到指定的提示詞',
    notMarked: '提示詞不是自動提交狀態',
  });

  // A stored time-out outside what the settings field accepts (1 to 86400
  // whole seconds) starts nothing: it can only come from a damaged record.
  function usableTimeout(value) {
    const seconds = Number(value);
    if (Number.isInteger(seconds) && seconds >= 1 && seconds <= MAX_TIMEOUT_SECONDS) return seconds;
    if (value !== 0) console.warn('⚠️ auto-submit time-out ' + JSON.stringify(value) + ' is outside 1 to 86400 seconds: not started');
    return 0;
  }

  function timeUtils() {
    return Quillmere.Utils && Quillmere.Utils.Time;
  }

  function autoSubmitMethods(helpers) {
    const { WAITING, translate, toast, byId } = helpers;
    const methods = {};

    // ------------------------------------------------------------ the record

    methods.initializeAutoSubmitManager = function () {
      const app = this;
      const record = {
        countdown: null,
        isEnabled: false,
        currentPromptId: null,

        start(timeoutSeconds, promptId) {
          record.stop();
          record.isEnabled = true;
          record.currentPromptId = promptId;
          app.showCountdownDisplay();
          record.countdown = timeUtils().createAutoSubmitCountdown(
            timeoutSeconds,
            (remaining) => app.updateCountdownDisplay(remaining),
            () => app.performAutoSubmit()
          );
          record.countdown.start();
        },

        stop() {
          if (record.countdown) {
            record.countdown.stop();
            record.countdown = null;
          }
          record.isEnabled = false;
          record.currentPromptId = null;
          app.hideCountdownDisplay();
        },

        pause() {
          if (!record.countdown) return;
          record.countdown.pause();
          app.updateCountdownPauseState(true);
        },

        resume() {
          if (!record.countdown) return;
          record.countdown.resume();
          app.updateCountdownPauseState(false);
        },

        togglePause() {
          if (!record.countdown) return;
          if (record.countdown.isPaused()) record.resume();
          else record.pause();
        },

        // A hidden page's timers may fire late; catch up as soon as it shows.
        sync() {
          if (record.countdown && typeof record.countdown.sync === 'function') record.countdown.sync();
        },
      };
      this.autoSubmitManager = record;

      const doc = global.document;
      if (doc && typeof this.listen === 'function') {
        this.listen(doc, 'visibilitychange', () => {
          if (doc.visibilityState === 'visible') record.sync();
        });
      }
    };

    methods.isAutoSubmitActive = function () {
      return Boolean(this.autoSubmitManager && this.autoSubmitManager.isEnabled);
    };

    methods.stopAutoSubmit = function () {
      if (this.isAutoSubmitActive()) this.autoSubmitManager.stop();
    };

    methods.isWaitingForFeedback = function () {
      return Boolean(this.uiManager && this.uiManager.getFeedbackState() === WAITING);
    };

    // ------------------------------------------------------------ the check

    methods.checkAndStartAutoSubmit = function () {
      const record = this.autoSubmitManager;
      const settings = this.settingsManager;
      const prompts = this.promptManager;
      if (!record || !settings || !prompts) return;

      const enabled = settings.get('autoSubmitEnabled') === true;
      const promptId = settings.get('autoSubmitPromptId');
      const timeout = usableTimeout(settings.get('autoSubmitTimeout'));

      let promptValid = false;
      if (promptId) {
        const prompt = prompts.getPromptById(promptId);
        promptValid = Boolean(prompt && prompt.isAutoSubmit === true);
        if (!promptValid) {
          console.warn('⚠️ auto-submit prompt ' + promptId + ' is gone or no longer marked: setting cleared');
          settings.set('autoSubmitPromptId', null);
        }
      }

      if (enabled && promptValid && timeout > 0 && this.isWaitingForFeedback()) {
        record.start(timeout, promptId);
        this.updateAutoSubmitStatus('enabled', timeout);
      } else {
        record.stop();
        this.updateAutoSubmitStatus('disabled');
      }
    };

    methods.handleAutoSubmitStateChange = function (enabled, settings) {
      const record = this.autoSubmitManager;
      const values = settings || {};
      const timeout = usableTimeout(values.timeout);
      if (enabled === true && values.promptId && timeout > 0) {
        this.updateAutoSubmitStatus('enabled', timeout);
        if (record && this.isWaitingForFeedback()) record.start(timeout, values.promptId);
        return;
      }
      if (record) record.stop();
      this.updateAutoSubmitStatus('disabled');
    };

    // ------------------------------------------------------- the submission

    // The prompt may have been changed or deleted in another window since this
    // page loaded its settings, so the stored record is read again first.
    methods.performAutoSubmit = function () {
      const record = this.autoSubmitManager;
      const countdown = record ? record.countdown : null;
      return this.refreshPromptSettings().then((refreshed) => {
        // a reply sent or a new countdown started meanwhile wins
        if (!record || record.countdown === countdown) this.submitAutoSubmitPrompt();
        // the lists are redrawn from the stored library only after the checks,
        // whose reasons must describe what the other window did
        if (refreshed && this.promptManager) this.promptManager.notifyPromptsChange();
      });
    };

    methods.refreshPromptSettings = function () {
      const settings = this.settingsManager;
      if (!settings || typeof global.fetch !== 'function') return Promise.resolve(false);
      const manager = helpers.i18n();
      const language = (manager && typeof manager.getCurrentLanguage === 'function' && manager.getCurrentLanguage()) || 'zh-TW';
      let timer = null;
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), SETTINGS_REFRESH_TIMEOUT_MS);
      });
      const request = Promise.resolve()
        .then(() => global.fetch('/api/load-settings?lang=' + encodeURIComponent(language)))
        .then((response) => (response.ok ? response.json() : null));
      return Promise.race([request, timedOut])
        .then((stored) => {
          if (!stored || typeof stored !== 'object') {
            console.warn('⚠️ stored settings not read before auto-submit: going on with the page\'s own');
            return false;
          }
          this.adoptStoredAutoSubmitState(stored);
          return true;
        })
        .catch((error) => {
          console.warn('⚠️ stored settings not read before auto-submit: going on with the page\'s own', error);
          return false;
        })
        .finally(() => clearTimeout(timer));
    };

    // Takes over the stored prompt library and auto-submit choice without
    // saving them again (they came from the store).
    methods.adoptStoredAutoSubmitState = function (stored) {
      const current = this.settingsManager.currentSettings;
      if (!current) return;
      ['promptSettings', 'autoSubmitEnabled', 'autoSubmitPromptId'].forEach((key) => {
        if (Object.prototype.hasOwnProperty.call(stored, key)) current[key] = stored[key];
        else if (key === 'promptSettings') delete current[key];
      });
      const prompts = this.promptManager;
      if (prompts && typeof prompts.loadFromSettings === 'function') prompts.loadFromSettings();
    };

    methods.submitAutoSubmitPrompt = function () {
      const record = this.autoSubmitManager;
      const prompts = this.promptManager;
      const settings = this.settingsManager;
      if (!record) return;
      if (!prompts || !settings) {
        record.stop();
        return;
      }
      const promptId = record.currentPromptId;
      const storedId = settings.get('autoSubmitPromptId');
      if (!promptId || !storedId || promptId !== storedId) {
        this.pauseAutoSubmit(REASONS.idMismatch);
        return;
      }
      const prompt = prompts.getPromptById(promptId);
      if (!prompt) {
        this.pauseAutoSubmit(REASONS.notFound);
        return;
      }
      if (prompt.isAutoSubmit !== true) {
        this.pauseAutoSubmit(REASONS.notMarked);
        return;
      }

      if (settings.get('autoSubmitEnabled') !== true) {
        console.log('⏰ auto-submit was switched off in another window: nothing sent');
        record.stop();
        this.updateAutoSubmitStatus('disabled');
        return;
      }

      // The prompt goes out on its own; what the person was writing stays in
      // the form and is kept as the draft of the next question.
      toast(translate('autoSubmit.executing', '正在執行自動提交...'), 'info');
      this.submitFeedback({ feedback: prompt.content, images: [] });
      try {
        prompts.usePrompt(promptId);
      } catch (error) {
        console.warn('⚠️ auto-submitted prompt not marked as used:', error);
      }
      record.stop();
    };

    methods.pauseAutoSubmit = function (reason) {
      if (this.autoSubmitManager) this.autoSubmitManager.stop();
      if (this.settingsManager) {
        this.settingsManager.set('autoSubmitEnabled', false);
        this.settingsManager.set('autoSubmitPromptId', null);
        if (typeof this.settingsManager.applyAutoSubmitToUI === 'function') this.settingsManager.applyAutoSubmitToUI();
      }
      if (this.promptManager) this.promptManager.clearAutoSubmitPrompt();
      this.updateAutoSubmitStatus('disabled');
      console.warn('⏸️ auto-submit paused: ' + reason);
      toast(translate('autoSubmit.paused', '自動提交已暫停：') + reason, 'error');
    };

    // ------------------------------------------------------------ the display

    methods.showCountdownDisplay = function () {
      const display = byId('countdownDisplay');
      if (display) display.style.display = 'flex';
    };

    methods.hideCountdownDisplay = function () {
      const display = byId('countdownDisplay');
      if (display) display.style.display = 'none';
      this.updateCountdownPauseState(false);
    };

    methods.updateCountdownDisplay = function (remaining) {
      const timer = byId('countdownTimer');
      if (!timer) return;
      const time = timeUtils();
      timer.textContent = time ? time.formatAutoSubmitCountdown(remaining) : String(remaining);
      let classes = 'countdown-timer';
      if (remaining <= DANGER_SECONDS) classes += ' danger';
      else if (remaining <= WARNING_SECONDS) classes += ' warning';
      timer.className = classes;
    };

    methods.updateAutoSubmitStatus = function (status, timeout) {
      const button = byId('autoSubmitStatus');
      if (!button) return;
      const icon = button.querySelector('span');
      const label = button.querySelector('.button-text');
      if (status === 'enabled') {
        if (icon) icon.textContent = '⏰';
        if (label) label.textContent = translate('autoSubmit.enabled', '已啟用') + ' (' + timeout + '秒)';
        button.className = 'auto-submit-status-btn enabled';
      } else {
        if (icon) icon.textContent = '⏸️';
        if (label) label.textContent = translate('autoSubmit.disabled', '已停用');
        button.className = 'auto-submit-status-btn disabled';
      }
    };

    methods.updateCountdownPauseState = function (paused) {
      const display = byId('countdownDisplay');
      const button = byId('countdownPauseBtn');
      if (!display || !button) return;
      display.classList.toggle('paused', paused);
      const pauseIcon = button.querySelector('.pause-icon');
      const resumeIcon = button.querySelector('.resume-icon');
      if (pauseIcon) pauseIcon.style.display = paused ? 'none' : 'inline';
      if (resumeIcon) resumeIcon.style.display = paused ? 'inline' : 'none';
      const key = paused ? 'autoSubmit.resumeCountdown' : 'autoSubmit.pauseCountdown';
      button.title = translate(key, paused ? '恢復倒數' : '暫停倒數');
      button.setAttribute('data-i18n-title', key);
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(autoSubmitMethods);
})(typeof window !== 'undefined' ? window : globalThis);
