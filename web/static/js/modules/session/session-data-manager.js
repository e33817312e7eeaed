/*
 * SessionDataManager: the page's memory of feedback sessions. It holds the
 * current session, the history of finished ones (newest first, at most ten
 * after a local addition) and today's statistics; records each reply the
 * user submits at the chosen privacy level; loads the history from the
 * feedback server and writes it back whole after every change. It draws
 * nothing: changes are reported through its four callbacks.
 *
 * Published as Quillmere.Session.DataManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const Session = (Quillmere.Session = Quillmere.Session || {});
  // The record rules (session-records.js), looked up when used so the two
  // scripts may load in either order.
  function R() {
    return Session.Records;
  }

  const UNKNOWN = '未知';
  const NO_SUMMARY = '暫無摘要';
  const SUMMARY_LOADING = 'AI 摘要: 載入中...';

  function language() {
    const manager = global.i18nManager;
    const code = manager && typeof manager.getCurrentLanguage === 'function' ? manager.getCurrentLanguage() : null;
    return code || 'zh-TW';
  }

  function withLang(path) {
    return path + '?lang=' + encodeURIComponent(language());
  }

  function isCompleted(status) {
    const utils = Quillmere.Utils && Quillmere.Utils.Status;
    return Boolean(utils && utils.isCompletedStatus(status));
  }

  function normalizeTime(value) {
    const time = Quillmere.Utils && Quillmere.Utils.Time;
    return time ? time.normalizeTimestamp(value) : value;
  }

  function getJson(path) {
    return Promise.resolve()
      .then(() => global.fetch(withLang(path)))
      .then((response) => {
        if (!response.ok) {
          throw new Error(path + ' answered HTTP ' + response.status);
        }
        return response.json();
      })
      .then((body) => {
        if (!body || !Array.isArray(body.sessions)) {
          throw new Error(path + ' answered without a sessions list');
        }
        return body.sessions;
      });
  }

  function postJson(url, body, what) {
    return Promise.resolve()
      .then(() => global.fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      }))
      .then((response) => {
        if (!response.ok) {
          throw new Error('HTTP ' + response.status);
        }
        return response.json().catch(() => ({}));
      })
      .then((answer) => {
        const note = answer && (answer.messageCode || answer.message);
        if (note) {
          console.log('💾 ' + what + ': ' + note);
        }
        return true;
      })
      .catch((error) => {
        console.error('❌ ' + what + ' failed:', error);
        return false;
      });
  }

  // Text of an element without a fixed prefix; null when missing or empty.
  function elementText(selector, prefix) {
    try {
      const element = global.document.querySelector(selector);
      if (!element) {
        return null;
      }
      const text = (element.textContent || '').trim();
      if (prefix && text.startsWith(prefix)) {
        return text.slice(prefix.length).trim() || null;
      }
      return text || null;
    } catch (error) {
      return null;
    }
  }

  function SessionDataManager(options) {
    const opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.onSessionChange = opts.onSessionChange || null;
    this.onHistoryChange = opts.onHistoryChange || null;
    this.onStatsChange = opts.onStatsChange || null;
    this.onDataChanged = opts.onDataChanged || null;
    this.resetFields();
    this.loadFromServer();
  }

  SessionDataManager.prototype.resetFields = function () {
    this.savesInFlight = new Set();
    this.currentSession = null;
    this.sessionHistory = [];
    this.lastStatusUpdate = null;
    this.sessionStats = { todayCount: 0, averageDuration: 0 };
  };

  // Posts to the server; a load waits for these, so it never reads back a
  // history older than the one this page has just written.
  SessionDataManager.prototype.post = function (url, body, what) {
    const saving = postJson(url, body, what);
    const saves = this.savesInFlight;
    saves.add(saving);
    saving.then(() => saves.delete(saving));
    return saving;
  };

  SessionDataManager.prototype.notify = function (name, value) {
    const callback = this[name];
    if (typeof callback !== 'function') {
      return;
    }
    try {
      if (arguments.length > 1) {
        callback(value);
      } else {
        callback();
      }
    } catch (error) {
      console.error('❌ session store callback ' + name + ' failed:', error);
    }
  };

  // ------------------------------------------------------------ current session

  SessionDataManager.prototype.updateCurrentSession = function (record) {
    const incoming = Object.assign({}, record || {});
    const current = this.currentSession;
    if (current && current.session_id && current.session_id === incoming.session_id) {
      this.mergeIntoCurrent(incoming);
    } else {
      if (current && current.session_id) {
        this.retire(current);
      }
      this.currentSession = this.normalizeNew(incoming);
    }
    this.notify('onSessionChange', this.currentSession);
    return this.currentSession;
  };

  // Fields of `incoming` override the current record's; an empty creation
  // time or status does not erase the one already known.
  SessionDataManager.prototype.mergeIntoCurrent = function (incoming) {
    const current = this.currentSession;
    const createdAt = current.created_at;
    const status = current.status;
    Object.assign(current, incoming);
    if (!R().isSet(current.created_at)) {
      current.created_at = createdAt;
    }
    if (!R().isSet(current.status)) {
      current.status = status;
    }
  };

  SessionDataManager.prototype.retire = function (previous) {
    const copy = Object.assign({}, previous);
    copy.completed_at = R().now();
    if (R().isSet(copy.created_at) && !R().isSet(copy.duration)) {
      copy.duration = copy.completed_at - copy.created_at;
    }
    this.addSessionToHistory(copy);
  };

  SessionDataManager.prototype.normalizeNew = function (record) {
    if (!R().isSet(record.created_at)) {
      const last = this.lastStatusUpdate;
      record.created_at = last && R().isSet(last.created_at) ? last.created_at : R().now();
    }
    if (!R().isSet(record.status)) {
      record.status = 'waiting';
    }
    record.created_at = normalizeTime(record.created_at);
    return record;
  };

  SessionDataManager.prototype.updateStatusInfo = function (statusInfo) {
    this.lastStatusUpdate = statusInfo;
    if (!statusInfo || (!statusInfo.session_id && !statusInfo.created_at)) {
      return;
    }
    const current = this.currentSession;
    const record = {
      session_id: statusInfo.session_id || (current && current.session_id),
      status: statusInfo.status,
      created_at: statusInfo.created_at,
      project_directory: statusInfo.project_directory || this.fallbackProjectDirectory() || UNKNOWN,
      summary: statusInfo.summary || this.fallbackSummary() || NO_SUMMARY,
    };
    if (isCompleted(record.status)) {
      this.completeSession(record);
    } else {
      this.updateCurrentSession(record);
    }
  };

  SessionDataManager.prototype.fallbackProjectDirectory = function () {
    const current = this.currentSession;
    const candidates = [
      () => elementText('.session-project', '專案: '),
      () => elementText('.project-info', '專案目錄: '),
      () => current && current.project_directory,
    ];
    return this.firstUsable(candidates, UNKNOWN);
  };

  SessionDataManager.prototype.fallbackSummary = function () {
    const current = this.currentSession;
    const candidates = [
      () => {
        const raw = elementText('.session-summary');
        return raw === SUMMARY_LOADING ? null : elementText('.session-summary', 'AI 摘要: ');
      },
      () => elementText('#combinedSummaryContent'),
      () => current && current.summary,
    ];
    return this.firstUsable(candidates, NO_SUMMARY);
  };

  SessionDataManager.prototype.firstUsable = function (candidates, placeholder) {
    for (const candidate of candidates) {
      try {
        const value = candidate();
        if (value && value !== placeholder) {
          return value;
        }
      } catch (error) {
        // a source that fails is skipped
      }
    }
    return null;
  };

  SessionDataManager.prototype.completeSession = function (record) {
    const current = this.currentSession;
    const isCurrent = Boolean(current && current.session_id === record.session_id);
    if (isCurrent && R().isSet(current.last_user_interaction)) {
      record.completed_at = current.last_user_interaction;
    } else if (!R().isSet(record.completed_at)) {
      record.completed_at = R().now();
    }
    if (R().isSet(record.created_at) && !R().isSet(record.duration)) {
      record.duration = record.completed_at - record.created_at;
    }
    if (isCurrent && Array.isArray(current.user_messages)) {
      record.user_messages = current.user_messages;
    }
    this.addSessionToHistory(record);
    if (isCurrent) {
      this.mergeIntoCurrent(Object.assign({}, record));
      this.notify('onSessionChange', this.currentSession);
    }
  };

  SessionDataManager.prototype.clearCurrentSession = function () {
    this.currentSession = null;
    this.notify('onSessionChange', null);
  };

  SessionDataManager.prototype.getCurrentSession = function () {
    return this.currentSession;
  };

  SessionDataManager.prototype.getSessionHistory = function () {
    return this.sessionHistory.slice();
  };

  SessionDataManager.prototype.getStats = function () {
    return Object.assign({}, this.sessionStats);
  };

  SessionDataManager.prototype.findSessionById = function (id) {
    if (this.currentSession && this.currentSession.session_id === id) {
      return this.currentSession;
    }
    return this.sessionHistory.find((record) => record.session_id === id) || null;
  };

  // ------------------------------------------------------------ history

  SessionDataManager.prototype.addSessionToHistory = function (record) {
    if (!record || !isCompleted(record.status)) {
      return false;
    }
    record.saved_at = R().now();
    if (!Array.isArray(record.user_messages)) {
      record.user_messages = [];
    }
    const index = this.sessionHistory.findIndex((existing) => existing.session_id === record.session_id);
    if (index >= 0) {
      record.user_messages = R().mergeUserMessages(this.sessionHistory[index].user_messages, record.user_messages);
      this.sessionHistory[index] = record;
    } else {
      this.sessionHistory.unshift(record);
    }
    if (this.sessionHistory.length > R().HISTORY_LIMIT) {
      this.sessionHistory.length = R().HISTORY_LIMIT;
    }
    this.saveRecords([record], 'saving the finished session');
    this.updateStats();
    this.notify('onHistoryChange', this.sessionHistory);
    return true;
  };

  SessionDataManager.prototype.updateStats = function () {
    const time = Quillmere.Utils && Quillmere.Utils.Time;
    const todayStart = time ? time.getTodayStartTimestamp() : 0;
    this.sessionStats = R().computeStats(this.sessionHistory, todayStart);
    this.notify('onStatsChange', this.sessionStats);
  };

  SessionDataManager.prototype.isRecordingEnabled = function () {
    return R().recordingEnabled(this.settingsManager);
  };

  // Callers give either one record ({content, images, submission_method}) or
  // the three values as separate arguments; both are accepted.
  SessionDataManager.prototype.addUserMessage = function (contentOrRecord, images, submissionMethod) {
    let content = contentOrRecord;
    if (contentOrRecord && typeof contentOrRecord === 'object') {
      content = contentOrRecord.content;
      images = contentOrRecord.images;
      submissionMethod = contentOrRecord.submission_method;
    }
    if (!this.isRecordingEnabled()) {
      return false;
    }
    const current = this.currentSession;
    if (!current || !current.session_id) {
      console.warn('⚠️ no current session: the reply is not recorded');
      return false;
    }
    if (!Array.isArray(current.user_messages)) {
      current.user_messages = [];
    }
    const at = R().now();
    const message = R().buildUserMessage(content, images, submissionMethod, R().privacyLevel(this.settingsManager), at);
    current.user_messages.push(message);
    current.last_user_interaction = at;
    this.post(withLang('/api/add-user-message'), message, 'recording the reply');
    this.saveCurrentSessionSnapshot();
    return true;
  };

  // The current session as it stands, so a reply is on disk before its
  // session is finished.
  SessionDataManager.prototype.saveCurrentSessionSnapshot = function () {
    const current = this.currentSession;
    if (!current) {
      return;
    }
    const copy = Object.assign({}, current);
    const kept = this.sessionHistory.find((record) => record.session_id === copy.session_id);
    if (kept) {
      copy.user_messages = R().mergeUserMessages(kept.user_messages, copy.user_messages);
    }
    this.saveRecords([copy], 'saving the current session');
  };

  // Only the records that changed: the server merges them into the history it
  // keeps. The whole history each time is megabytes once summaries are long,
  // and serialising it held the page for hundreds of milliseconds per reply.
  SessionDataManager.prototype.saveRecords = function (records, what) {
    return this.post(withLang('/api/save-session-history'), { sessions: records, lastCleanup: R().now() }, what);
  };

  SessionDataManager.prototype.saveToServer = function () {
    return this.saveRecords(this.sessionHistory, 'saving the session history');
  };

  SessionDataManager.prototype.loadFromServer = function () {
    return Promise.all(Array.from(this.savesInFlight))
      .then(() => getJson('/api/all-sessions'))
      .catch((error) => {
        console.warn('⚠️ all sessions not loaded, trying the stored history:', error);
        return getJson('/api/load-session-history');
      })
      .catch((error) => {
        console.error('❌ session history not loaded, starting empty:', error);
        return [];
      })
      .then((sessions) => {
        this.sessionHistory = sessions.filter((record) => record && typeof record === 'object' && !Array.isArray(record));
        this.cleanupExpiredSessions();
        this.updateStats();
        this.notify('onHistoryChange', this.sessionHistory);
        this.notify('onDataChanged');
      });
  };

  SessionDataManager.prototype.isSessionExpired = function (record) {
    if (!this.settingsManager || !record) {
      return false;
    }
    return R().recordAge(record, R().now()) > R().retentionSeconds(this.settingsManager);
  };

  SessionDataManager.prototype.cleanupExpiredSessions = function () {
    if (!this.settingsManager) {
      return;
    }
    const limit = R().retentionSeconds(this.settingsManager);
    const at = R().now();
    const kept = this.sessionHistory.filter((record) => R().recordAge(record, at) < limit);
    if (kept.length !== this.sessionHistory.length) {
      console.log('🧹 ' + (this.sessionHistory.length - kept.length) + ' expired sessions dropped');
      this.sessionHistory = kept;
      this.saveToServer();
    }
  };

  // ------------------------------------------------------------ clearing

  SessionDataManager.prototype.clearHistory = function () {
    this.sessionHistory = [];
    this.post('/api/save-session-history', { sessions: [], lastCleanup: R().now() }, 'clearing the session history');
    this.updateStats();
    this.notify('onHistoryChange', this.sessionHistory);
  };

  SessionDataManager.prototype.clearAllUserMessages = function () {
    if (this.currentSession && Array.isArray(this.currentSession.user_messages)) {
      this.currentSession.user_messages = [];
    }
    this.sessionHistory.forEach((record) => {
      if (Array.isArray(record.user_messages)) {
        record.user_messages = [];
      }
    });
    this.saveToServer();
    return true;
  };

  SessionDataManager.prototype.clearSessionUserMessages = function (id) {
    const record = this.sessionHistory.find((entry) => entry.session_id === id);
    if (!record || !Array.isArray(record.user_messages)) {
      console.warn('⚠️ no recorded replies to clear for session ' + id);
      return false;
    }
    record.user_messages = [];
    this.saveToServer();
    return true;
  };

  // ------------------------------------------------------------ export

  SessionDataManager.prototype.exportSessionHistory = function () {
    const moment = new Date();
    const object = R().historyExport(this.sessionHistory, this.isRecordingEnabled(), moment);
    return R().downloadJson(object, R().historyFileName(moment));
  };

  SessionDataManager.prototype.exportSingleSession = function (id) {
    const record = this.sessionHistory.find((entry) => entry.session_id === id);
    if (!record) {
      console.error('❌ session ' + id + ' is not in the history: nothing exported');
      return null;
    }
    const moment = new Date();
    return R().downloadJson(R().singleExport(record, this.isRecordingEnabled(), moment), R().sessionFileName(id, moment));
  };

  SessionDataManager.prototype.cleanup = function () {
    this.resetFields();
  };

  Session.DataManager = SessionDataManager;
})(typeof window !== 'undefined' ? window : globalThis);
