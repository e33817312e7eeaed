/**
 * Status vocabulary of sessions and of the connection: texts (translated, with
 * Traditional Chinese fallbacks), colours, groups, priorities, allowed transitions
 * and the connection quality scale.
 * Published as Quillmere.StatusUtils and Quillmere.Utils.Status (the same object).
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});
  Quillmere.Utils = Quillmere.Utils || {};

  // status word → [translation key, fallback text]
  const SESSION_TEXTS = {
    waiting: ['connectionMonitor.waiting', '等待回饋'],
    waiting_for_feedback: ['connectionMonitor.waiting', '等待回饋'],
    active: ['status.processing.title', '進行中'],
    feedback_submitted: ['status.submitted.title', '已提交回饋'],
    completed: ['status.completed.title', '已完成'],
    timeout: ['session.timeout', '已逾時'],
    error: ['status.error', '錯誤'],
    expired: ['session.timeout', '已過期'],
    connecting: ['connectionMonitor.connecting', '連接中'],
    connected: ['connectionMonitor.connected', '已連接'],
    disconnected: ['connectionMonitor.disconnected', '已斷開'],
    processing: ['status.processing.title', '處理中'],
    ready: ['connectionMonitor.connected', '就緒'],
    closed: ['connectionMonitor.disconnected', '已關閉']
  };

  const CONNECTION_TEXTS = {
    error: ['status.error', '連接錯誤'],
    connecting: ['connectionMonitor.connecting', '連接中'],
    connected: ['connectionMonitor.connected', '已連接'],
    disconnected: ['connectionMonitor.disconnected', '已斷開'],
    reconnecting: ['connectionMonitor.reconnecting', '重連中']
  };

  // status word → [colour, groups, priority, description]
  const STATUS_PROPERTIES = {
    error: ['#f44336', ['completed', 'error'], 1, '會話遇到錯誤'],
    timeout: ['#ff5722', ['completed', 'error'], 2, '會話因超時而結束'],
    disconnected: ['#757575', ['error'], 3, '連接已斷開'],
    connecting: ['#ff9800', ['connecting'], 4, '正在建立連接'],
    reconnecting: ['#9c27b0', ['connecting'], 5, '正在嘗試重新連接'],
    waiting: ['#9c27b0', ['active'], 6, '系統正在等待用戶提供回饋'],
    waiting_for_feedback: ['#9c27b0', ['active'], 6, '系統正在等待用戶提供回饋'],
    processing: ['#2196f3', ['active'], 7, '系統正在處理用戶的回饋'],
    active: ['#2196f3', ['active'], 8, '會話正在進行中'],
    ready: ['#4caf50', ['active'], 9, '系統已就緒'],
    connected: ['#4caf50', ['active'], 10, '連接已建立'],
    feedback_submitted: ['#4caf50', ['completed'], 11, '用戶已提交回饋'],
    completed: ['#4caf50', ['completed'], 12, '會話已成功完成'],
    closed: ['#757575', ['completed'], 13, '會話已關閉'],
    expired: ['#757575', ['completed'], 14, '會話已過期']
  };
  const DEFAULT_COLOR = '#757575';
  const UNKNOWN_DESCRIPTION = '未知狀態';

  const STATUS_COLOR_MAP = {};
  Object.keys(STATUS_PROPERTIES).forEach(function (word) {
    STATUS_COLOR_MAP[word] = STATUS_PROPERTIES[word][0];
  });

  const STATUS_TRANSITIONS = {
    waiting: ['active', 'processing', 'timeout', 'error', 'connected'],
    waiting_for_feedback: ['active', 'processing', 'timeout', 'error', 'feedback_submitted'],
    active: ['processing', 'feedback_submitted', 'completed', 'timeout', 'error'],
    processing: ['completed', 'feedback_submitted', 'error', 'timeout'],
    connecting: ['connected', 'error', 'disconnected', 'timeout'],
    connected: ['disconnected', 'error', 'reconnecting'],
    disconnected: ['connecting', 'reconnecting'],
    reconnecting: ['connected', 'error', 'disconnected'],
    feedback_submitted: ['completed', 'closed'],
    completed: ['closed'],
    error: ['connecting', 'waiting', 'closed'],
    timeout: ['closed', 'waiting'],
    ready: ['active', 'waiting', 'processing']
  };

  // tried in order; the first level whose bound exceeds the latency wins
  const CONNECTION_QUALITY_LEVELS = [
    { level: 'excellent', below: 50, color: '#4caf50', signal: 3, label: '優秀' },
    { level: 'good', below: 100, color: '#8bc34a', signal: 2, label: '良好' },
    { level: 'fair', below: 200, color: '#ff9800', signal: 1, label: '一般' },
    { level: 'poor', below: Infinity, color: '#f44336', signal: 0, label: '較差' }
  ];
  const UNKNOWN_QUALITY = { level: 'unknown', below: null, color: '#757575', signal: 0, label: '未知' };

  // words the status indicator strips from an element's class attribute before adding the new one
  const INDICATOR_CLASS_PATTERN = new RegExp(
    '(^|[^A-Za-z0-9_])(waiting|active|completed|error|connecting|connected|disconnected|reconnecting|' +
      'processing|ready|closed|expired|timeout|feedback_submitted)(?=[^A-Za-z0-9_]|$)',
    'g'
  );

  function translator() {
    const manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function has(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function textFrom(table, status) {
    if (!has(table, status)) return status;
    const i18n = translator();
    return i18n ? i18n.t(table[status][0]) : table[status][1];
  }

  function qualityOf(level) {
    for (let i = 0; i < CONNECTION_QUALITY_LEVELS.length; i += 1) {
      if (CONNECTION_QUALITY_LEVELS[i].level === level) return CONNECTION_QUALITY_LEVELS[i];
    }
    return level === UNKNOWN_QUALITY.level ? UNKNOWN_QUALITY : null;
  }

  function inGroup(group) {
    return function (status) {
      return has(STATUS_PROPERTIES, status) && STATUS_PROPERTIES[status][1].indexOf(group) !== -1;
    };
  }

  const StatusUtils = {
    STATUS_COLOR_MAP: STATUS_COLOR_MAP,
    STATUS_TRANSITIONS: STATUS_TRANSITIONS,
    CONNECTION_QUALITY_LEVELS: CONNECTION_QUALITY_LEVELS.concat([UNKNOWN_QUALITY]),
    SESSION_STATUS_TEXTS: SESSION_TEXTS,
    CONNECTION_STATUS_TEXTS: CONNECTION_TEXTS,

    getSessionStatusText: function (status) {
      return textFrom(SESSION_TEXTS, status);
    },

    getConnectionStatusText: function (status) {
      return textFrom(CONNECTION_TEXTS, status);
    },

    getStatusText: function (status) {
      if (!status) {
        const i18n = translator();
        return i18n ? i18n.t('sessionManagement.sessionDetails.unknown', '未知') : '未知';
      }
      const sessionText = this.getSessionStatusText(status);
      if (sessionText !== status) return sessionText;
      const connectionText = this.getConnectionStatusText(status);
      if (connectionText !== status) return connectionText;
      return status;
    },

    getStatusColor: function (status) {
      return status && has(STATUS_COLOR_MAP, status) ? STATUS_COLOR_MAP[status] : DEFAULT_COLOR;
    },

    getConnectionQualityLabel: function (level) {
      const i18n = translator();
      if (i18n) return i18n.t('connectionMonitor.quality.' + level);
      const quality = qualityOf(level);
      return quality ? quality.label : level;
    },

    calculateConnectionQuality: function (latencyMs) {
      let quality = UNKNOWN_QUALITY;
      if (typeof latencyMs === 'number' && !isNaN(latencyMs) && latencyMs >= 0) {
        for (let i = 0; i < CONNECTION_QUALITY_LEVELS.length; i += 1) {
          if (latencyMs < CONNECTION_QUALITY_LEVELS[i].below) {
            quality = CONNECTION_QUALITY_LEVELS[i];
            break;
          }
        }
      }
      return { level: quality.level, label: this.getConnectionQualityLabel(quality.level), color: quality.color };
    },

    getSignalStrength: function (level) {
      const quality = qualityOf(level);
      return quality ? quality.signal : 0;
    },

    isCompletedStatus: inGroup('completed'),
    isActiveStatus: inGroup('active'),
    isErrorStatus: inGroup('error'),
    isConnectingStatus: inGroup('connecting'),

    getStatusPriority: function (status) {
      return has(STATUS_PROPERTIES, status) ? STATUS_PROPERTIES[status][2] : 0;
    },

    getStatusDescription: function (status) {
      return has(STATUS_PROPERTIES, status) ? STATUS_PROPERTIES[status][3] : UNKNOWN_DESCRIPTION;
    },

    // The status word and text come partly from the server, so both are
    // escaped: the word as an attribute value, the text as element text.
    createStatusBadge: function (status, options) {
      const Utils = Quillmere.Utils;
      const className = (options && options.className) || 'status-badge';
      return (
        '<span class="' + Utils.escapeAttribute(className + ' ' + status) + '" style="color: ' + this.getStatusColor(status) + '">' +
        Utils.escapeHtml(String(this.getStatusText(status))) +
        '</span>'
      );
    },

    updateStatusIndicator: function (element, status, options) {
      if (!element) return false;
      const opts = options || {};
      if (opts.updateText !== false) element.textContent = this.getStatusText(status);
      if (opts.updateColor !== false) element.style.color = this.getStatusColor(status);
      if (opts.updateClass !== false) {
        const current = element.getAttribute('class') || '';
        element.setAttribute('class', current.replace(INDICATOR_CLASS_PATTERN, '$1'));
        if (status) element.classList.add(status);
      }
      return true;
    },

    formatStatusChangeLog: function (oldStatus, newStatus, timestamp) {
      let time = '現在';
      if (timestamp) {
        const ms = timestamp > 1e12 ? timestamp : timestamp * 1000;
        time = new Date(ms).toLocaleTimeString();
      }
      return time + ': ' + this.getStatusText(oldStatus) + ' → ' + this.getStatusText(newStatus);
    },

    isValidStatusTransition: function (from, to) {
      if (!has(STATUS_TRANSITIONS, from)) return true;
      return STATUS_TRANSITIONS[from].indexOf(to) !== -1;
    }
  };

  Quillmere.StatusUtils = StatusUtils;
  Quillmere.Utils.Status = StatusUtils;
})();
