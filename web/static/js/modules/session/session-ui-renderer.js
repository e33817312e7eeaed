/*
 * SessionUIRenderer: draws the session panel (the current-session card, the
 * history cards, today's statistics) and the header's status bar (short
 * session id, project path, session age ticking once a second). It gets
 * data only through its three render calls, skips redraws when nothing it
 * shows has changed, and sets every text as text, never as markup.
 *
 * Published as Quillmere.Session.UIRenderer.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const Session = (Quillmere.Session = Quillmere.Session || {});

  const SHORT_ID_LENGTH = 8;
  const PATH_LEVELS_KEPT = 2;
  const PATH_LENGTH_LIMIT = 40;
  const TOOLTIP_HEIGHT = 100;
  const TOOLTIP_WIDTH = 200;
  // Work put off until the page is idle is done at the latest this long after.
  const IDLE_WAIT_LIMIT = 1000;
  const EXPORT_BUTTON_STYLE = 'margin-left: 4px; font-size: 11px; padding: 2px 6px;';

  // The page's one translate helper (utils.js), looked up at each call.
  function t(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function status() {
    return Quillmere.Utils && Quillmere.Utils.Status;
  }

  function time() {
    return Quillmere.Utils && Quillmere.Utils.Time;
  }

  function shortId(id) {
    return String(id || '').slice(0, SHORT_ID_LENGTH) + '...';
  }

  function element(tag, className, text) {
    const node = global.document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  // A label span that retranslates itself on a language change, then ": " and a value.
  function labelled(className, key, fallback, value) {
    const block = element('div', className);
    const label = element('span', 'session-label', t(key, fallback));
    label.setAttribute('data-i18n', key);
    block.appendChild(label);
    block.appendChild(global.document.createTextNode(': ' + value));
    return block;
  }

  function timeOfDay(createdAt) {
    const utils = time();
    return createdAt && utils ? utils.formatTimestamp(createdAt, { format: 'time' }) : '--:--:--';
  }

  function displayedDuration(record) {
    const utils = time();
    if (record.duration > 0) {
      return utils.formatDuration(record.duration);
    }
    if (record.completed_at && record.created_at) {
      return utils.formatDuration(record.completed_at - record.created_at);
    }
    if (record.created_at && typeof utils.estimateSessionDuration === 'function') {
      return utils.estimateSessionDuration(record);
    }
    return t('sessionManagement.sessionDetails.unknown', '未知');
  }

  // What a history card shows, so an unchanged list is not redrawn.
  function historySignature(list) {
    return list
      .map((record) => [record.session_id, record.status, record.created_at, record.completed_at, record.duration].join('|'))
      .join('\n');
  }

  function SessionUIRenderer(options) {
    const opts = options || {};
    const doc = global.document;
    this.showFullSessionId = opts.showFullSessionId === true;
    this.renderDebounceDelay = typeof opts.renderDebounceDelay === 'number' ? opts.renderDebounceDelay : 100;
    this.currentSessionCard = doc.getElementById('currentSessionCard');
    this.historyList = doc.getElementById('sessionHistoryList');
    this.statsElements = {
      todayCount: doc.querySelector('.stat-today-count'),
      averageDuration: doc.querySelector('.stat-average-duration'),
    };
    this.renderDebounceTimers = { stats: null, history: null, currentSession: null };
    this.resetDrawn();
    this.activeTimeTimer = null;
    this.tooltipFrame = null;
    this.cancelTimeFill = null;

    const pathElement = doc.getElementById('projectPathDisplay');
    const servedPath = pathElement && pathElement.getAttribute('data-full-path');
    if (servedPath) {
      this.updateProjectPathDisplay(servedPath);
    }
    this.startActiveTimeTimer();
  }

  SessionUIRenderer.prototype.resetDrawn = function () {
    this.currentSessionData = null;
    this.lastRenderedData = {
      stats: null,
      historySignature: null,
      currentSessionId: null,
      currentStatus: null,
      currentSummary: null,
    };
  };

  // The next render calls draw even unchanged data (the session age keeps counting).
  SessionUIRenderer.prototype.forgetDrawn = function () {
    const drawn = this.lastRenderedData;
    drawn.stats = null;
    drawn.historySignature = null;
    drawn.currentStatus = null;
    drawn.currentSummary = undefined;
  };

  SessionUIRenderer.prototype.schedule = function (name, draw) {
    clearTimeout(this.renderDebounceTimers[name]);
    this.renderDebounceTimers[name] = setTimeout(() => {
      this.renderDebounceTimers[name] = null;
      draw();
    }, this.renderDebounceDelay);
  };

  // ------------------------------------------------------------ current session

  SessionUIRenderer.prototype.renderCurrentSession = function (record) {
    if (!this.currentSessionCard || !record) {
      return;
    }
    const drawn = this.lastRenderedData;
    const isNew = !this.currentSessionData || record.session_id !== drawn.currentSessionId;
    if (!isNew && record.status === drawn.currentStatus && record.summary === drawn.currentSummary) {
      return;
    }
    clearTimeout(this.renderDebounceTimers.currentSession);
    this.renderDebounceTimers.currentSession = null;
    if (isNew) {
      this.drawCurrentSession(record, true);
    } else {
      this.schedule('currentSession', () => this.drawCurrentSession(record, false));
    }
  };

  SessionUIRenderer.prototype.drawCurrentSession = function (record, isNew) {
    const card = this.currentSessionCard;
    if (!card) {
      return;
    }
    this.lastRenderedData.currentSessionId = record.session_id;
    this.lastRenderedData.currentStatus = record.status;
    this.lastRenderedData.currentSummary = record.summary;
    this.currentSessionData = record;
    if (isNew) {
      this.resetActiveTimeTimer();
    }

    const idLabel = t('sessionManagement.sessionId', '會話 ID');
    const fill = (selector, text) => {
      const node = card.querySelector(selector);
      if (node) {
        node.textContent = text;
      }
      return node;
    };
    fill('.session-id', idLabel + ': ' + (this.showFullSessionId ? record.session_id : shortId(record.session_id)));
    const badge = card.querySelector('.status-badge');
    if (badge && record.status && status()) {
      badge.removeAttribute('data-i18n');
      status().updateStatusIndicator(badge, record.status, { updateColor: false });
    }
    this.stopTimeFill();
    if (record.created_at) {
      this.fillTimeWhenIdle(record);
    }
    fill('.session-project', t('sessionManagement.project', '專案') + ': ' + (record.project_directory || './'));
    if (record.project_directory) {
      this.updateProjectPathDisplay(record.project_directory);
    }
    fill('.session-summary', t('sessionManagement.aiSummary', 'AI 摘要') + ': ' +
      (record.summary || t('sessionManagement.noSummary', '無摘要')));
    this.updateStatusBarSessionId(record.session_id);
    this.updateActiveTime();
  };

  // A page's first local time format loads the locale's calendar data (about
  // 20 ms). The card is in the settings tab, so its time of day is written
  // once the page is idle, not in the path of the page's start; drawing a
  // newer record, or cleaning up, cancels the write that waits.
  SessionUIRenderer.prototype.fillTimeWhenIdle = function (record) {
    const node = this.currentSessionCard.querySelector('.session-time');
    if (!node) {
      return;
    }
    this.cancelTimeFill = Quillmere.MainThread.whenIdle(() => {
      this.cancelTimeFill = null;
      node.textContent = t('sessionManagement.createdTime', '建立時間') + ': ' + timeOfDay(record.created_at);
    }, IDLE_WAIT_LIMIT);
  };

  SessionUIRenderer.prototype.stopTimeFill = function () {
    if (this.cancelTimeFill) {
      this.cancelTimeFill();
      this.cancelTimeFill = null;
    }
  };

  SessionUIRenderer.prototype.updateStatusBarSessionId = function (sessionId) {
    const node = global.document.getElementById('currentSessionId');
    if (!node || !sessionId) {
      return;
    }
    node.textContent = shortId(sessionId);
    node.setAttribute('data-full-id', sessionId);
    node.title = sessionId;
    if (node.getAttribute('data-copy-handler') !== 'true') {
      node.setAttribute('data-copy-handler', 'true');
      node.addEventListener('click', () => this.copyAttribute(node, 'data-full-id',
        t('app.sessionIdCopied', '會話ID已複製到剪貼板'), t('app.sessionIdCopyFailed', '複製會話ID失敗')));
    }
  };

  SessionUIRenderer.prototype.updateProjectPathDisplay = function (path) {
    const node = global.document.getElementById('projectPathDisplay');
    if (!node) {
      return;
    }
    const utils = Quillmere.Utils;
    node.textContent = utils && typeof utils.truncatePathFromRight === 'function'
      ? utils.truncatePathFromRight(path, PATH_LEVELS_KEPT, PATH_LENGTH_LIMIT).truncated
      : path;
    node.setAttribute('data-full-path', path);
    if (node.getAttribute('data-copy-handler') !== 'true') {
      node.setAttribute('data-copy-handler', 'true');
      node.addEventListener('click', () => this.copyAttribute(node, 'data-full-path',
        t('app.pathCopied', '專案路徑已複製到剪貼板'), t('app.pathCopyFailed', '複製路徑失敗')));
      node.addEventListener('mouseenter', () => this.placeTooltip(node));
    }
    this.placeTooltipSoon(node);
  };

  // Placing reads the layout: done in the next frame, after the writes of the
  // same start-up or update, not in the middle of them (one layout, not two).
  SessionUIRenderer.prototype.placeTooltipSoon = function (node) {
    if (typeof global.requestAnimationFrame !== 'function') {
      this.placeTooltip(node);
      return;
    }
    if (this.tooltipFrame) {
      return;
    }
    this.tooltipFrame = global.requestAnimationFrame(() => {
      this.tooltipFrame = null;
      this.placeTooltip(node);
    });
  };

  // The path's tooltip opens upward near the bottom edge and leans away from the sides.
  SessionUIRenderer.prototype.placeTooltip = function (node) {
    node.classList.remove('tooltip-up', 'tooltip-left', 'tooltip-right');
    const rect = node.getBoundingClientRect();
    if (rect.bottom + TOOLTIP_HEIGHT > global.innerHeight) {
      node.classList.add('tooltip-up');
    }
    if (rect.left + TOOLTIP_WIDTH > global.innerWidth) {
      node.classList.add('tooltip-right');
    } else if (rect.left < TOOLTIP_WIDTH) {
      node.classList.add('tooltip-left');
    }
  };

  SessionUIRenderer.prototype.copyAttribute = function (node, attribute, success, failure) {
    const utils = Quillmere.Utils;
    const text = node.getAttribute(attribute);
    if (text && utils && typeof utils.copyToClipboard === 'function') {
      utils.copyToClipboard(text, success, failure);
    }
  };

  // ------------------------------------------------------------ history

  SessionUIRenderer.prototype.renderSessionHistory = function (list) {
    if (!this.historyList || !Array.isArray(list)) {
      return;
    }
    if (historySignature(list) === this.lastRenderedData.historySignature) {
      return;
    }
    this.schedule('history', () => this.drawHistory(list));
  };

  SessionUIRenderer.prototype.drawHistory = function (list) {
    this.lastRenderedData.historySignature = historySignature(list);
    const container = this.historyList;
    if (!container) {
      return;
    }
    const fragment = global.document.createDocumentFragment();
    if (list.length === 0) {
      const empty = element('div', 'no-sessions', t('sessionManagement.noHistory', '暫無歷史會話'));
      empty.setAttribute('data-i18n', 'sessionManagement.noHistory');
      fragment.appendChild(empty);
    } else {
      list.forEach((record) => fragment.appendChild(this.buildHistoryCard(record)));
    }
    container.textContent = '';
    container.appendChild(fragment);
  };

  SessionUIRenderer.prototype.buildHistoryCard = function (record) {
    const id = String(record.session_id || '');
    const word = record.status || 'waiting';
    const card = element('div', 'session-card history');
    card.setAttribute('data-session-id', id);

    const header = element('div', 'session-header');
    const idBlock = labelled('session-id', 'sessionManagement.sessionId', '會話 ID', shortId(id));
    header.appendChild(idBlock);
    const statusBlock = element('div', 'session-status');
    statusBlock.appendChild(element('span', 'status-badge ' + word, status() ? status().getStatusText(word) : word));
    header.appendChild(statusBlock);

    const info = element('div', 'session-info');
    info.appendChild(labelled('session-time', 'sessionManagement.createdTime', '建立時間', timeOfDay(record.created_at)));
    info.appendChild(labelled('session-duration', 'sessionManagement.sessionDetails.duration', '持續時間',
      displayedDuration(record)));

    const actions = element('div', 'session-actions');
    const view = element('button', 'btn-small', t('sessionManagement.viewDetails', '詳細資訊'));
    view.type = 'button';
    view.setAttribute('data-i18n', 'sessionManagement.viewDetails');
    view.addEventListener('click', () => {
      const manager = Quillmere.SessionManager;
      if (manager && typeof manager.viewSessionDetails === 'function') {
        manager.viewSessionDetails(id);
      }
    });
    const exportButton = element('button', 'btn-small btn-export', t('sessionHistory.management.exportSingle', '匯出此會話'));
    exportButton.type = 'button';
    exportButton.setAttribute('data-i18n', 'sessionHistory.management.exportSingle');
    exportButton.setAttribute('style', EXPORT_BUTTON_STYLE);
    exportButton.addEventListener('click', (event) => {
      event.stopPropagation();
      const manager = Quillmere.SessionManager;
      if (manager && typeof manager.exportSingleSession === 'function') {
        manager.exportSingleSession(id);
      }
    });
    actions.appendChild(view);
    actions.appendChild(exportButton);

    card.appendChild(header);
    card.appendChild(info);
    card.appendChild(actions);
    return card;
  };

  // ------------------------------------------------------------ statistics

  SessionUIRenderer.prototype.renderStats = function (stats) {
    if (!stats) {
      return;
    }
    const last = this.lastRenderedData.stats;
    if (last && last.todayCount === stats.todayCount && last.averageDuration === stats.averageDuration) {
      return;
    }
    this.schedule('stats', () => this.drawStats(stats));
  };

  SessionUIRenderer.prototype.drawStats = function (stats) {
    this.lastRenderedData.stats = { todayCount: stats.todayCount, averageDuration: stats.averageDuration };
    const { todayCount, averageDuration } = this.statsElements;
    if (todayCount) {
      todayCount.textContent = String(stats.todayCount || 0);
    } else {
      console.warn('⚠️ .stat-today-count missing: today\'s count is not shown');
    }
    if (averageDuration) {
      averageDuration.textContent = time() ? time().formatDuration(stats.averageDuration) : String(stats.averageDuration);
    } else {
      console.warn('⚠️ .stat-average-duration missing: the average duration is not shown');
    }
  };

  // ------------------------------------------------------------ session age

  SessionUIRenderer.prototype.startActiveTimeTimer = function () {
    this.stopActiveTimeTimer();
    this.activeTimeTimer = setInterval(() => this.updateActiveTime(), 1000);
  };

  SessionUIRenderer.prototype.stopActiveTimeTimer = function () {
    if (this.activeTimeTimer) {
      clearInterval(this.activeTimeTimer);
      this.activeTimeTimer = null;
    }
  };

  SessionUIRenderer.prototype.resetActiveTimeTimer = function () {
    this.startActiveTimeTimer();
  };

  SessionUIRenderer.prototype.updateActiveTime = function () {
    const record = this.currentSessionData;
    const node = global.document.getElementById('sessionAge');
    if (!node || !record || !record.created_at || !time()) {
      return;
    }
    node.textContent = time().formatElapsedTime(record.created_at);
  };

  SessionUIRenderer.prototype.cleanup = function () {
    this.stopActiveTimeTimer();
    this.stopTimeFill();
    if (this.tooltipFrame) {
      global.cancelAnimationFrame(this.tooltipFrame);
      this.tooltipFrame = null;
    }
    Object.keys(this.renderDebounceTimers).forEach((name) => {
      clearTimeout(this.renderDebounceTimers[name]);
      this.renderDebounceTimers[name] = null;
    });
    this.currentSessionCard = null;
    this.historyList = null;
    this.statsElements = { todayCount: null, averageDuration: null };
    this.resetDrawn();
  };

  Session.UIRenderer = SessionUIRenderer;
})(typeof window !== 'undefined' ? window : globalThis);
