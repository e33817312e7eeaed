/*
 * SessionDetailsModal: the dialog that shows one session record in full:
 * id, status, times, project, the summary as sanitised Markdown, and the
 * user's recorded replies with copy buttons. Built on demand at the end of
 * the body; at most one exists. A long summary and a long list of replies
 * fill in after the dialog shows (drawn settles when it is whole). Every value except the rendered summary is
 * placed as text, so a reply such as "<img onerror=...>" shows as characters.
 *
 * Published as Quillmere.Session.DetailsModal.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const Session = (Quillmere.Session = Quillmere.Session || {});

  const PREVIEW_LENGTH = 100;
  // Replies drawn as the dialog opens; the rest follow in short tasks, so a
  // record with hundreds of replies opens without holding the page.
  const REPLIES_AT_ONCE = 20;
  const TOAST_SHOW_DELAY = 10;
  const TOAST_LIFETIME = 2000;
  const TOAST_FADE = 300;
  const COPIED_SUMMARY = '✅ 摘要已複製到剪貼板';
  const COPIED_MESSAGE = '✅ 消息已複製到剪貼板';
  const COPY_FAILED = '❌ 複製失敗，請手動複製';

  // The page's one translate helper (utils.js), looked up at each call.
  function t(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function time() {
    return Quillmere.Utils && Quillmere.Utils.Time;
  }

  function element(tag, className, text) {
    const node = global.document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined && text !== null) {
      node.textContent = String(text);
    }
    return node;
  }

  function bold(text) {
    return element('strong', null, text);
  }

  function showError(text) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, 'error');
    } else if (typeof global.alert === 'function') {
      global.alert(text);
    }
  }

  function durationText(record) {
    const utils = time();
    if (record.duration > 0) {
      return utils.formatDuration(record.duration);
    }
    if (record.completed_at && record.created_at) {
      return utils.formatDuration(record.completed_at - record.created_at);
    }
    const elapsed = record.created_at ? utils.calculateElapsedTime(record.created_at) : 0;
    if (elapsed > 0) {
      return utils.formatDuration(elapsed) + ' (進行中)';
    }
    return '進行中';
  }

  function SessionDetailsModal(options) {
    const opts = options || {};
    this.enableEscapeClose = opts.enableEscapeClose !== false;
    this.enableBackdropClose = opts.enableBackdropClose !== false;
    this.currentModal = null;
    this.keydownHandler = null;
    this.currentSessionData = null;
    this.summaryDrawn = Promise.resolve();
    this.repliesDrawn = Promise.resolve();
    this.drawn = Promise.resolve();
  }

  SessionDetailsModal.prototype.showSessionDetails = function (record) {
    if (!record) {
      showError('沒有可顯示的會話數據');
      return;
    }
    this.currentSessionData = record;
    this.closeModal();
    this.currentModal = this.buildModal(record);
    global.document.body.appendChild(this.currentModal);
    this.attachHandlers();
    this.drawn = Promise.all([this.summaryDrawn, this.repliesDrawn]).then(() => undefined);
  };

  SessionDetailsModal.prototype.buildModal = function (record) {
    const closeText = t('sessionManagement.sessionDetails.close', '關閉');
    const root = element('div', 'session-details-modal');
    root.id = 'sessionDetailsModal';
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-modal', 'true');
    const backdrop = element('div', 'modal-backdrop');
    const content = element('div', 'modal-content');

    const header = element('div', 'modal-header');
    header.appendChild(element('h3', null, t('sessionManagement.sessionDetails.title', '會話詳細資訊')));
    const close = element('button', 'modal-close', '×');
    close.type = 'button';
    close.id = 'closeSessionDetails';
    close.setAttribute('aria-label', closeText);
    header.appendChild(close);

    const body = element('div', 'modal-body');
    this.buildRows(record).forEach((row) => body.appendChild(row));

    const footer = element('div', 'modal-footer');
    const footerClose = element('button', 'btn-secondary', closeText);
    footerClose.type = 'button';
    footerClose.id = 'closeSessionDetailsBtn';
    footer.appendChild(footerClose);

    content.appendChild(header);
    content.appendChild(body);
    content.appendChild(footer);
    root.appendChild(backdrop);
    root.appendChild(content);
    return root;
  };

  SessionDetailsModal.prototype.buildRows = function (record) {
    const unknown = t('sessionManagement.sessionDetails.unknown', '未知');
    const statusUtils = Quillmere.Utils && Quillmere.Utils.Status;
    const word = record.status || 'waiting';
    const rows = [];
    const row = (key, fallback, valueClass) => {
      const item = element('div', 'detail-row');
      item.appendChild(element('span', 'detail-label', t(key, fallback) + ':'));
      const value = element('span', 'detail-value' + (valueClass ? ' ' + valueClass : ''));
      item.appendChild(value);
      rows.push(item);
      return value;
    };

    const id = row('sessionManagement.sessionId', '會話 ID', 'session-id');
    id.textContent = record.session_id || '未知';
    id.title = record.session_id || '';

    const status = row('sessionManagement.status', '狀態');
    status.textContent = statusUtils ? statusUtils.getStatusText(word) : word;
    if (statusUtils) {
      status.style.color = statusUtils.getStatusColor(word);
    }

    row('sessionManagement.createdTime', '建立時間').textContent =
      record.created_at ? time().formatTimestamp(record.created_at) : '未知';
    row('sessionManagement.sessionDetails.duration', '持續時間').textContent = durationText(record);

    const project = row('sessionManagement.sessionDetails.projectDirectory', '專案目錄', 'project-path');
    project.textContent = record.project_directory || unknown;
    project.title = record.project_directory || '';

    const summary = row('sessionManagement.aiSummary', 'AI 摘要', 'summary');
    const actions = element('div', 'summary-actions');
    const copySummary = element('button', 'btn-copy-summary', '📋');
    copySummary.type = 'button';
    copySummary.title = '複製摘要';
    copySummary.setAttribute('aria-label', '複製摘要');
    actions.appendChild(copySummary);
    summary.appendChild(actions);
    summary.appendChild(this.renderSummary(record.summary));

    const messages = Array.isArray(record.user_messages) ? record.user_messages : [];
    this.repliesDrawn = Promise.resolve();
    if (messages.length > 0) {
      rows.push(this.buildMessagesRow(messages));
    }
    return rows;
  };

  // Through the page's one Markdown path (modules/summary/): a long summary
  // shows its beginning at once and fills in while this dialog stays open
  // (summaryDrawn settles when it is whole, or the dialog closed).
  SessionDetailsModal.prototype.renderSummary = function (text) {
    const block = element('div', 'summary-content markdown-body');
    if (!text) {
      block.textContent = t('sessionManagement.sessionDetails.noSummary', '暫無摘要');
      this.summaryDrawn = Promise.resolve();
      return block;
    }
    this.summaryDrawn = Quillmere.SummaryDrawing.draw([block], text, null).done;
    return block;
  };

  SessionDetailsModal.prototype.buildMessagesRow = function (messages) {
    const rowElement = element('div', 'detail-row user-messages-section');
    rowElement.appendChild(element('span', 'detail-label', t('sessionHistory.userMessages.title', '用戶訊息記錄') + ':'));
    const value = element('div', 'detail-value');
    const summary = element('div', 'user-messages-summary');
    summary.appendChild(bold(t('sessionHistory.userMessages.messageCount', '訊息數量')));
    summary.appendChild(global.document.createTextNode(': ' + messages.length));
    value.appendChild(summary);
    const list = element('div', 'user-messages-list');
    const add = (index) => list.appendChild(this.buildMessageItem(messages[index] || {}, index));
    let next = 0;
    for (; next < Math.min(REPLIES_AT_ONCE, messages.length); next += 1) {
      add(next);
    }
    if (next < messages.length) {
      const dialog = () => this.currentModal;
      // The rest while this dialog stays open.
      this.repliesDrawn = Quillmere.MainThread.runInTasks(() => {
        if (!dialog() || !dialog().contains(list)) {
          return false;
        }
        add(next);
        next += 1;
        return next < messages.length;
      });
    }
    value.appendChild(list);
    rowElement.appendChild(value);
    return rowElement;
  };

  SessionDetailsModal.prototype.buildMessageItem = function (message, index) {
    const item = element('div', 'user-message-item');
    item.setAttribute('data-message-index', String(index));

    const header = element('div', 'message-header');
    header.appendChild(element('span', 'message-index', '#' + (index + 1)));
    header.appendChild(element('span', 'message-time',
      message.timestamp ? time().formatTimestamp(message.timestamp) : '未知時間'));
    header.appendChild(element('span', 'message-method', message.submission_method === 'auto'
      ? t('sessionHistory.userMessages.auto', '自動提交')
      : t('sessionHistory.userMessages.manual', '手動提交')));
    const copy = element('button', 'btn-copy-message', '📋');
    copy.type = 'button';
    copy.title = '複製消息內容';
    copy.setAttribute('aria-label', '複製消息內容');
    copy.setAttribute('data-message-content', typeof message.content === 'string' ? message.content : '');
    header.appendChild(copy);
    item.appendChild(header);

    const imageCountLabel = t('sessionHistory.userMessages.imageCount', '圖片數量');
    if (Object.prototype.hasOwnProperty.call(message, 'content')) {
      const text = String(message.content == null ? '' : message.content);
      const content = element('div', 'message-content');
      content.appendChild(bold('內容:'));
      content.appendChild(global.document.createTextNode(' ' +
        (text.length > PREVIEW_LENGTH ? text.slice(0, PREVIEW_LENGTH) + '...' : text)));
      item.appendChild(content);
      if (Array.isArray(message.images) && message.images.length > 0) {
        const images = element('div', 'message-images');
        images.appendChild(bold(imageCountLabel));
        images.appendChild(global.document.createTextNode(': ' + message.images.length));
        item.appendChild(images);
      }
    } else if (Object.prototype.hasOwnProperty.call(message, 'content_length')) {
      const stats = element('div', 'message-stats');
      stats.appendChild(bold(t('sessionHistory.userMessages.contentLength', '內容長度')));
      stats.appendChild(global.document.createTextNode(': ' + message.content_length + ' 字元'));
      stats.appendChild(global.document.createElement('br'));
      stats.appendChild(bold(imageCountLabel));
      stats.appendChild(global.document.createTextNode(': ' + (message.image_count || 0)));
      item.appendChild(stats);
    } else if (Object.prototype.hasOwnProperty.call(message, 'privacy_note')) {
      const privacy = element('div', 'message-privacy');
      privacy.appendChild(element('em', null, '內容記錄已停用（隱私設定）'));
      item.appendChild(privacy);
    }
    return item;
  };

  SessionDetailsModal.prototype.attachHandlers = function () {
    const modal = this.currentModal;
    const close = () => this.closeModal();
    modal.querySelector('#closeSessionDetails').addEventListener('click', close);
    modal.querySelector('#closeSessionDetailsBtn').addEventListener('click', close);
    modal.querySelector('.modal-backdrop').addEventListener('click', () => {
      if (this.enableBackdropClose) {
        close();
      }
    });
    modal.querySelector('.btn-copy-summary').addEventListener('click', () => this.copySummary());
    // One listener for every reply's copy button, also those drawn later.
    const list = modal.querySelector('.user-messages-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const button = event.target.closest('.btn-copy-message');
        if (button && list.contains(button)) {
          event.stopPropagation();
          this.copyText(button.getAttribute('data-message-content'), COPIED_MESSAGE);
        }
      });
    }
    if (this.enableEscapeClose) {
      this.keydownHandler = (event) => {
        if (event.key === 'Escape') {
          close();
        }
      };
      global.document.addEventListener('keydown', this.keydownHandler);
    }
  };

  SessionDetailsModal.prototype.copySummary = function () {
    const record = this.currentSessionData;
    return this.copyText(record && record.summary, COPIED_SUMMARY);
  };

  // Through the page's one clipboard helper; the dialog shows its own notices.
  SessionDetailsModal.prototype.copyText = function (text, successNotice) {
    if (!text) {
      return Promise.resolve(false);
    }
    return Quillmere.Utils.writeClipboard(text).then((copied) => {
      this.showToast(copied ? successNotice : COPY_FAILED, copied ? 'success' : 'error');
      return copied;
    });
  };

  SessionDetailsModal.prototype.showToast = function (text, type) {
    const modal = this.currentModal;
    if (!modal) {
      return;
    }
    const toast = element('div', 'copy-toast copy-toast-' + type, text);
    modal.appendChild(toast);
    setTimeout(() => toast.classList.add('show'), TOAST_SHOW_DELAY);
    setTimeout(() => {
      toast.classList.remove('show');
      setTimeout(() => toast.remove(), TOAST_FADE);
    }, TOAST_LIFETIME);
  };

  SessionDetailsModal.prototype.removeKeyListener = function () {
    if (this.keydownHandler) {
      global.document.removeEventListener('keydown', this.keydownHandler);
      this.keydownHandler = null;
    }
  };

  SessionDetailsModal.prototype.closeModal = function () {
    if (this.currentModal) {
      this.currentModal.remove();
      this.currentModal = null;
    }
    this.removeKeyListener();
  };

  SessionDetailsModal.prototype.isModalOpen = function () {
    return this.currentModal !== null;
  };

  SessionDetailsModal.prototype.forceCloseAll = function () {
    this.closeModal();
    global.document.querySelectorAll('.session-details-modal').forEach((node) => node.remove());
    this.removeKeyListener();
  };

  SessionDetailsModal.prototype.cleanup = function () {
    this.forceCloseAll();
  };

  Session.DetailsModal = SessionDetailsModal;
})(typeof window !== 'undefined' ? window : globalThis);
