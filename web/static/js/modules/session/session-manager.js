/*
 * SessionManager: the session panel's controller. It creates the renderer,
 * the details dialog and the data store (in that order, so the store's first
 * callbacks find the renderer ready), passes the store's changes to the
 * renderer through debounced handlers, binds the panel's buttons, and copies
 * the current session or the user's replies as Markdown.
 *
 * Published as Quillmere.SessionManager, with four entry points on the
 * constructor itself for the history cards and the settings tab.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const REFRESH_LOCK = 1000;
  const PAGE_STATE_TO_STATUS = { waiting_for_feedback: 'waiting', processing: 'active', feedback_submitted: 'feedback_submitted' };

  // The page's one translate helper (utils.js), looked up at each call.
  function t(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function notify(text, type) {
    const kind = ['success', 'warning', 'error'].includes(type) ? type : 'error';
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, kind);
    } else {
      console.log('[' + kind + '] ' + text);
    }
  }

  function debounce(callback, delay) {
    const dom = Quillmere.Utils && Quillmere.Utils.DOM;
    if (dom && typeof dom.debounce === 'function') {
      return dom.debounce(callback, delay);
    }
    let timer = null;
    return function (value) {
      clearTimeout(timer);
      timer = setTimeout(() => callback(value), delay);
    };
  }

  function text(selector, prefix) {
    const element = global.document.querySelector(selector);
    if (!element) {
      return null;
    }
    const value = (element.textContent || '').trim();
    return prefix && value.startsWith(prefix) ? value.slice(prefix.length).trim() : value;
  }

  function SessionManager(options) {
    const opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.onSessionChange = typeof opts.onSessionChange === 'function' ? opts.onSessionChange : null;
    this.isLoading = false;
    this.listeners = [];

    const Session = Quillmere.Session || {};
    this.uiRenderer = new Session.UIRenderer({ showFullSessionId: opts.showFullSessionId === true });
    this.detailsModal = new Session.DetailsModal({
      enableEscapeClose: opts.enableEscapeClose,
      enableBackdropClose: opts.enableBackdropClose,
    });

    const renderer = () => this.uiRenderer;
    this.debouncedSessionChange = debounce((record) => {
      if (renderer()) {
        renderer().renderCurrentSession(record);
      }
      if (this.onSessionChange) {
        this.onSessionChange(record);
      }
    }, 100);
    this.debouncedHistoryChange = debounce((list) => renderer() && renderer().renderSessionHistory(list), 150);
    this.debouncedStatsChange = debounce((stats) => renderer() && renderer().renderStats(stats), 100);
    this.debouncedDataChanged = debounce(() => this.updateDisplay(), 200);

    this.dataManager = new Session.DataManager({
      settingsManager: this.settingsManager,
      onSessionChange: (record) => this.debouncedSessionChange(record),
      onHistoryChange: (list) => this.debouncedHistoryChange(list),
      onStatsChange: (stats) => this.debouncedStatsChange(stats),
      onDataChanged: () => this.debouncedDataChanged(),
    });
    this.bindButtons();
  }

  SessionManager.prototype.listen = function (id, handler, stop) {
    const element = global.document.getElementById(id);
    if (!element) {
      return;
    }
    const listener = (event) => {
      if (stop) {
        event.preventDefault();
        event.stopPropagation();
      }
      handler();
    };
    element.addEventListener('click', listener);
    this.listeners.push({ element, listener });
  };

  SessionManager.prototype.bindButtons = function () {
    this.listen('refreshSessions', () => this.refresh());
    this.listen('viewSessionDetails', () => this.showSessionDetails());
    this.listen('copyCurrentSessionContent', () => this.copyCurrentSessionContent(), true);
    this.listen('copyCurrentUserContent', () => this.copyCurrentUserContent(), true);
    this.listen('sessionTabExportAllBtn', () => this.exportSessionHistory(), true);
    this.listen('sessionTabClearMessagesBtn', () => this.clearUserMessages(), true);
    this.listen('sessionTabClearAllBtn', () => this.clearSessionHistory(), true);
  };

  // Reloads the history; clicks within a second of the last one are ignored.
  SessionManager.prototype.refresh = function () {
    if (this.isLoading || !this.dataManager) {
      return;
    }
    this.isLoading = true;
    setTimeout(() => {
      this.isLoading = false;
    }, REFRESH_LOCK);
    this.dataManager.loadFromServer();
  };

  // ------------------------------------------------------------ forwarding

  SessionManager.prototype.updateCurrentSession = function (record) {
    return this.dataManager ? this.dataManager.updateCurrentSession(record) : null;
  };

  SessionManager.prototype.updateStatusInfo = function (statusInfo) {
    if (this.dataManager) {
      this.dataManager.updateStatusInfo(statusInfo);
    }
  };

  SessionManager.prototype.getCurrentSession = function () {
    return this.dataManager ? this.dataManager.getCurrentSession() : null;
  };

  SessionManager.prototype.getSessionHistory = function () {
    return this.dataManager ? this.dataManager.getSessionHistory() : [];
  };

  SessionManager.prototype.getStats = function () {
    return this.dataManager ? this.dataManager.getStats() : { todayCount: 0, averageDuration: 0 };
  };

  SessionManager.prototype.getCurrentSessionData = function () {
    const store = this.dataManager;
    const current = store && store.getCurrentSession();
    if (current && current.session_id) {
      return current;
    }
    const app = global.feedbackApp;
    if (!app || !app.currentSessionId) {
      return null;
    }
    const last = store && store.lastStatusUpdate;
    let status = (last && last.status) || 'waiting';
    if (app.uiManager && typeof app.uiManager.getFeedbackState === 'function') {
      const state = app.uiManager.getFeedbackState();
      status = PAGE_STATE_TO_STATUS[state] || state;
    }
    const sessionSummary = text('.session-summary');
    let summary = null;
    if (sessionSummary && sessionSummary !== 'AI 摘要: 載入中...') {
      summary = text('.session-summary', 'AI 摘要: ');
    }
    return {
      session_id: app.currentSessionId,
      status,
      created_at: (last && last.created_at) || null,
      project_directory: text('.session-project', '專案: ') || text('.project-info', '專案目錄: ') || '未知',
      summary: summary || text('#combinedSummaryContent') || '暫無摘要',
    };
  };

  SessionManager.prototype.updateDisplay = function () {
    const store = this.dataManager;
    const renderer = this.uiRenderer;
    if (!store || !renderer) {
      return;
    }
    // Drawn anew, not compared: after a language change the same data needs new texts.
    renderer.forgetDrawn();
    const current = store.getCurrentSession();
    if (current) {
      renderer.renderCurrentSession(current);
    }
    renderer.renderSessionHistory(store.getSessionHistory());
    renderer.renderStats(store.getStats());
  };

  // ------------------------------------------------------------ details

  SessionManager.prototype.viewSessionDetails = function (id) {
    const record = this.dataManager && this.dataManager.findSessionById(id);
    if (!record) {
      notify(t('sessionHistory.sessionNotFound', '找不到會話資料'), 'error');
      return;
    }
    this.detailsModal.showSessionDetails(record);
  };

  SessionManager.prototype.showSessionDetails = function () {
    const current = this.getCurrentSession();
    if (!current) {
      notify(t('sessionHistory.noActiveSession', '目前沒有活躍的會話數據'), 'warning');
      return;
    }
    this.detailsModal.showSessionDetails(current);
  };

  // ------------------------------------------------------------ export and clearing

  SessionManager.prototype.exportSessionHistory = function () {
    if (!this.dataManager) {
      console.error('❌ no session store: nothing to export');
      return;
    }
    try {
      const name = this.dataManager.exportSessionHistory();
      notify(t('sessionHistory.management.exportSuccess', '會話歷史已匯出') + ': ' + name, 'success');
    } catch (error) {
      notify(t('sessionHistory.management.exportFailed', '匯出失敗: ' + error.message, { error: error.message }), 'error');
    }
  };

  SessionManager.prototype.exportSingleSession = function (id) {
    if (!this.dataManager) {
      console.error('❌ no session store: nothing to export');
      return;
    }
    try {
      const name = this.dataManager.exportSingleSession(id);
      if (name) {
        notify(t('sessionHistory.management.exportSuccess', '會話已匯出') + ': ' + name, 'success');
      }
    } catch (error) {
      notify(t('sessionHistory.management.exportFailed', '匯出失敗: ' + error.message, { error: error.message }), 'error');
    }
  };

  SessionManager.prototype.clearSessionHistory = function () {
    if (!global.confirm(t('sessionHistory.management.confirmClear', '確定要清空所有會話歷史嗎？'))) {
      return;
    }
    try {
      this.dataManager.clearHistory();
      notify(t('sessionHistory.management.clearSuccess', '會話歷史已清空'), 'success');
    } catch (error) {
      notify(t('sessionHistory.management.clearFailed', '清空失敗: ' + error.message, { error: error.message }), 'error');
    }
  };

  SessionManager.prototype.clearUserMessages = function () {
    const ask = t('sessionHistory.userMessages.confirmClearAll', '確定要清空所有會話的用戶訊息記錄嗎？此操作無法復原。');
    if (!global.confirm(ask)) {
      return;
    }
    try {
      if (this.dataManager.clearAllUserMessages()) {
        notify(t('sessionHistory.userMessages.clearSuccess', '用戶訊息記錄已清空'), 'success');
      } else {
        notify(t('sessionHistory.management.clearFailedGeneric', '清空失敗'), 'error');
      }
    } catch (error) {
      notify(t('sessionHistory.management.clearFailed', '清空失敗: ' + error.message, { error: error.message }), 'error');
    }
  };

  // ------------------------------------------------------------ copying

  SessionManager.prototype.copyCurrentSessionContent = function () {
    const current = this.getCurrentSession();
    if (!current) {
      notify(t('sessionHistory.currentSession.noData', '沒有當前會話數據'), 'error');
      return Promise.resolve(false);
    }
    try {
      return this.copyToClipboard(Quillmere.Session.CopyText.sessionMarkdown(current),
        t('sessionHistory.currentSession.copySuccess', '當前會話內容已複製到剪貼板'));
    } catch (error) {
      console.error('❌ copying the current session failed:', error);
      notify(t('sessionHistory.currentSession.copyFailed', '複製失敗，請重試'), 'error');
      return Promise.resolve(false);
    }
  };

  SessionManager.prototype.copyCurrentUserContent = function () {
    if (!this.dataManager) {
      notify(t('sessionHistory.currentSession.dataManagerNotInit', '數據管理器未初始化'), 'error');
      return Promise.resolve(false);
    }
    const current = this.getCurrentSession();
    if (!current) {
      notify(t('sessionHistory.currentSession.noData', '當前會話沒有數據'), 'warning');
      return Promise.resolve(false);
    }
    const messages = Array.isArray(current.user_messages) ? current.user_messages : [];
    if (messages.length === 0) {
      notify(t('sessionHistory.currentSession.noUserMessages', '當前會話沒有用戶消息記錄'), 'warning');
      return Promise.resolve(false);
    }
    try {
      return this.copyToClipboard(Quillmere.Session.CopyText.userMessagesMarkdown(messages),
        t('sessionHistory.currentSession.userContentCopySuccess', '當前用戶內容已複製到剪貼板'));
    } catch (error) {
      console.error('❌ copying the user\'s replies failed:', error);
      notify(t('sessionHistory.currentSession.copyFailed', '複製失敗，請重試'), 'error');
      return Promise.resolve(false);
    }
  };

  // Through the page's one clipboard helper, with this panel's own notices.
  SessionManager.prototype.copyToClipboard = function (content, successText) {
    return Quillmere.Utils.writeClipboard(content).then((copied) => {
      if (copied) {
        notify(successText, 'success');
      } else {
        notify(t('sessionHistory.currentSession.copyFailedManual', '複製失敗，請手動複製'), 'error');
      }
      return copied;
    });
  };

  SessionManager.prototype.cleanup = function () {
    this.listeners.forEach(({ element, listener }) => element.removeEventListener('click', listener));
    this.listeners = [];
    [this.dataManager, this.uiRenderer, this.detailsModal].forEach((component) => {
      if (component && typeof component.cleanup === 'function') {
        try {
          component.cleanup();
        } catch (error) {
          console.error('❌ session component clean-up failed:', error);
        }
      }
    });
    this.dataManager = null;
    this.uiRenderer = null;
    this.detailsModal = null;
  };

  // ------------------------------------------------------------ global entry points

  function instance() {
    const app = Quillmere.app;
    return app && app.sessionManager ? app.sessionManager : null;
  }

  SessionManager.viewSessionDetails = function (id) {
    const manager = instance();
    if (!manager) {
      console.warn('⚠️ no session manager yet: details not shown');
      notify('會話管理器未初始化', 'error');
      return;
    }
    manager.viewSessionDetails(id);
  };

  ['exportSessionHistory', 'exportSingleSession', 'clearSessionHistory'].forEach((name) => {
    SessionManager[name] = function () {
      const manager = instance();
      if (!manager) {
        console.warn('⚠️ no session manager yet: ' + name + ' ignored');
        return;
      }
      manager[name].apply(manager, arguments);
    };
  });

  Quillmere.SessionManager = SessionManager;
})(typeof window !== 'undefined' ? window : globalThis);
