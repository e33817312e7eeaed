/*
 * UIManager: the page's feedback state and what shows it — submit button,
 * reply box, image drop areas, status indicators, tab strip, layout mode,
 * connection indicator and the summary areas (drawn by modules/summary/).
 * Only the controller moves the state; this component stores and draws it.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // The feedback states are named once, in Utils.CONSTANTS (utils.js loads first).
  const {
    FEEDBACK_WAITING: STATE_WAITING,
    FEEDBACK_PROCESSING: STATE_PROCESSING,
    FEEDBACK_SUBMITTED: STATE_SUBMITTED,
  } = Quillmere.Utils.CONSTANTS;
  const LAYOUT_MODES = ['combined-vertical', 'combined-horizontal'];

  // The page's one translate helper (utils.js), looked up at each call.
  function translate(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function UIManager(options) {
    const opts = options || {};
    this.currentTab = opts.currentTab || 'combined';
    this.feedbackState = STATE_WAITING;
    this.layoutMode = opts.layoutMode || 'combined-vertical';
    this.lastSubmissionTime = null;
    this.onTabChange = typeof opts.onTabChange === 'function' ? opts.onTabChange : null;
    this.onLayoutModeChange =
      typeof opts.onLayoutModeChange === 'function' ? opts.onLayoutModeChange : null;

    const doc = global.document;
    this.connectionIndicator = doc.getElementById('connectionIndicator');
    this.connectionText = doc.getElementById('connectionText');
    this.tabButtons = Array.from(doc.querySelectorAll('.tab-button'));
    this.tabContents = Array.from(doc.querySelectorAll('.tab-content'));
    this.submitBtn = doc.getElementById('submitBtn');

    this.tabClickHandlers = [];
    this.summaryLinkHandler = (event) => this.handleSummaryLinkClick(event);
    doc.addEventListener('click', this.summaryLinkHandler);

    this.updateStatusIndicator = Quillmere.Utils.debounce(() => this.drawStatusIndicators(), 100);
  }

  UIManager.prototype.initTabs = function () {
    this.tabButtons.forEach((button) => {
      const handler = () => this.switchTab(button.getAttribute('data-tab'));
      button.addEventListener('click', handler);
      this.tabClickHandlers.push({ button, handler });
    });

    let firstTab;
    if (String(this.layoutMode).startsWith('combined')) {
      firstTab = 'combined';
    } else {
      firstTab = this.currentTab === 'combined' ? 'feedback' : this.currentTab;
    }
    const callback = this.onTabChange;
    this.onTabChange = null;
    try {
      this.switchTab(firstTab);
    } finally {
      this.onTabChange = callback;
    }
  };

  UIManager.prototype.switchTab = function (tabName) {
    if (!tabName) {
      return;
    }
    this.currentTab = tabName;
    this.tabButtons.forEach((button) => {
      button.classList.toggle('active', button.getAttribute('data-tab') === tabName);
    });
    this.tabContents.forEach((pane) => {
      const active = pane.id === 'tab-' + tabName;
      pane.classList.toggle('active', active);
      if (!active) {
        pane.classList.remove('shown-at-load'); // it fades in when it comes back
      }
    });
    this.drawSummaryForTab(tabName);
    if (tabName === 'combined') {
      const combined = global.document.getElementById('tab-combined');
      if (combined) {
        combined.classList.remove('combined-vertical', 'combined-horizontal');
        if (LAYOUT_MODES.includes(this.layoutMode)) {
          combined.classList.add(this.layoutMode);
        }
      }
    }
    if (this.onTabChange) {
      this.onTabChange(tabName);
    }
  };

  UIManager.prototype.getCurrentTab = function () {
    return this.currentTab;
  };

  // The combined layouts show the summary and the reply side by side in one
  // pane, so the separate feedback and summary tabs are hidden.
  UIManager.prototype.updateTabVisibility = function () {
    const combined = String(this.layoutMode).startsWith('combined');
    this.tabButtons.forEach((button) => {
      const tab = button.getAttribute('data-tab');
      if (tab === 'combined') {
        button.style.display = combined ? 'inline-block' : 'none';
      } else if (tab === 'feedback' || tab === 'summary') {
        button.style.display = combined ? 'none' : 'inline-block';
      }
    });
  };

  UIManager.prototype.setFeedbackState = function (state, sessionId) {
    this.feedbackState = state;
    if (sessionId) {
      console.log('🔄 feedback state ' + state + ' for session ' + sessionId);
    }
    this.updateUIState();
    this.updateStatusIndicator();
  };

  UIManager.prototype.getFeedbackState = function () {
    return this.feedbackState;
  };

  UIManager.prototype.updateUIState = function () {
    const doc = global.document;
    const state = this.feedbackState;
    const looks = {
      [STATE_WAITING]: { key: 'buttons.submit', text: '提交回饋', cls: 'btn btn-primary', enabled: true },
      [STATE_PROCESSING]: { key: 'buttons.processing', text: '處理中...', cls: 'btn btn-secondary', enabled: false },
      [STATE_SUBMITTED]: { key: 'buttons.submitted', text: '已提交', cls: 'btn btn-success', enabled: false },
    };
    const look = looks[state];
    const inputEnabled = Boolean(look && look.enabled);

    if (look && this.submitBtn) {
      this.submitBtn.textContent = translate(look.key, look.text);
      this.submitBtn.className = look.cls;
      this.submitBtn.disabled = !look.enabled;
    }
    const textarea = doc.getElementById('combinedFeedbackText');
    if (textarea) {
      textarea.disabled = !inputEnabled;
    }
    ['feedbackImageUploadArea', 'combinedImageUploadArea'].forEach((id) => {
      const area = doc.getElementById(id);
      if (area) {
        area.classList.toggle('disabled', !inputEnabled);
      }
    });
  };

  UIManager.prototype.getStatusInfo = function () {
    switch (this.feedbackState) {
      case STATE_PROCESSING:
        return {
          icon: '⚙️',
          title: translate('status.processing.title', '處理中'),
          message: translate('status.processing.message', '正在提交您的回饋...'),
          status: STATE_PROCESSING,
        };
      case STATE_SUBMITTED: {
        let message = translate('status.submitted.message', '等待下次 MCP 調用');
        if (this.lastSubmissionTime) {
          message += ' (' + new Date(this.lastSubmissionTime).toLocaleTimeString() + ')';
        }
        return {
          icon: '✅',
          title: translate('status.submitted.title', '回饋已提交'),
          message,
          status: 'submitted',
        };
      }
      default:
        return {
          icon: '⏳',
          title: translate('status.waiting.title', '等待回饋'),
          message: translate('status.waiting.message', '請提供您的回饋意見'),
          status: 'waiting',
        };
    }
  };

  UIManager.prototype.drawStatusIndicators = function () {
    const info = this.getStatusInfo();
    ['feedbackStatusIndicator', 'combinedFeedbackStatusIndicator'].forEach((id) => {
      const element = global.document.getElementById(id);
      if (!element) {
        return;
      }
      element.className = 'feedback-status-indicator status-' + info.status;
      element.style.display = 'block';
      const title = element.querySelector('.status-title');
      if (title) {
        title.textContent = info.icon + ' ' + info.title;
      }
      const message = element.querySelector('.status-message');
      if (message) {
        message.textContent = info.message;
      }
    });
  };

  UIManager.prototype.setLastSubmissionTime = function (timestamp) {
    this.lastSubmissionTime = timestamp;
    this.updateStatusIndicator();
  };

  UIManager.prototype.updateConnectionStatus = function (status, text) {
    if (this.connectionIndicator) {
      this.connectionIndicator.className = 'connection-indicator ' + status;
    }
    if (this.connectionText) {
      this.connectionText.textContent = text;
    }
  };

  // The summary goes to both summary areas; the same summary arriving again
  // with a status update is not drawn again (SummaryDrawing decides). A long
  // one goes only to the area on screen (the workspace's, or the summary
  // tab's while that tab is open): drawing a megabyte twice costs twice the
  // time and memory. The other area gets it when its tab is shown.
  UIManager.prototype.updateAISummaryContent = function (summary) {
    this.summaryToShow = summary;
    // The page starts without the Markdown parser and sanitiser: a summary
    // that comes first waits for them, and the newest summary is drawn then
    // (as escaped text if they could not be loaded).
    const later = Quillmere.LaterScripts;
    if (later && !Quillmere.SummaryRenderer.usable()) {
      return later.loaded().then(() => (this.summaryToShow === summary ? this.drawSummary(summary) : undefined));
    }
    return this.drawSummary(summary);
  };

  UIManager.prototype.drawSummary = function (summary) {
    const text = summary == null ? '' : String(summary);
    this.summaryIsLong = text.length > Quillmere.MarkdownSlices.PROGRESSIVE_THRESHOLD;
    if (this.summaryIsLong) {
      return this.drawSummaryInto(this.currentTab === 'summary' ? 'summaryContent' : 'combinedSummaryContent');
    }
    this.stopAreaDrawings();
    const doc = global.document;
    const targets = ['combinedSummaryContent', 'summaryContent']
      .map((id) => doc.getElementById(id))
      .filter(Boolean);
    if (targets.length === 0) {
      return Promise.resolve();
    }
    this.shownSummary = Quillmere.SummaryDrawing.draw(targets, summary, this.shownSummary || null);
    return this.shownSummary.done;
  };

  // A long summary in one area: drawings of an older summary stop, and the
  // same summary is not drawn again where it is drawn already.
  UIManager.prototype.drawSummaryInto = function (areaId) {
    const element = global.document.getElementById(areaId);
    if (!element) {
      return Promise.resolve();
    }
    this.shownSummary = null;
    const drawings = this.areaDrawings || {};
    Object.keys(drawings).forEach((id) => {
      if (drawings[id].text !== this.summaryToShow) {
        drawings[id].replaced = true;
        delete drawings[id];
      }
    });
    drawings[areaId] = Quillmere.SummaryDrawing.draw([element], this.summaryToShow, drawings[areaId] || null);
    this.areaDrawings = drawings;
    return drawings[areaId].done;
  };

  UIManager.prototype.stopAreaDrawings = function () {
    const drawings = this.areaDrawings || {};
    Object.keys(drawings).forEach((id) => {
      drawings[id].replaced = true;
    });
    this.areaDrawings = {};
  };

  // The tab's summary area gets the long summary it has not had yet.
  UIManager.prototype.drawSummaryForTab = function (tabName) {
    if (!this.summaryIsLong) {
      return;
    }
    if (tabName === 'summary') {
      this.drawSummaryInto('summaryContent');
    } else if (tabName === 'combined') {
      this.drawSummaryInto('combinedSummaryContent');
    }
  };

  UIManager.prototype.renderMarkdownSafely = function (text) {
    return Quillmere.SummaryRenderer.html(text);
  };

  UIManager.prototype.escapeHtml = function (text) {
    return Quillmere.SummaryRenderer.escapeText(text);
  };

  UIManager.prototype.handleSummaryLinkClick = function (event) {
    Quillmere.SummaryRenderer.openLinkInShell(event);
  };

  UIManager.prototype.resetFeedbackForm = function (clearText) {
    const textarea = global.document.getElementById('combinedFeedbackText');
    if (textarea) {
      if (clearText === true) {
        textarea.value = '';
      }
      textarea.disabled = this.feedbackState !== STATE_WAITING;
    }
    if (this.submitBtn) {
      this.submitBtn.disabled = false;
      this.submitBtn.textContent =
        this.submitBtn.getAttribute('data-original-text') || translate('buttons.submit', '提交回饋');
    }
  };

  UIManager.prototype.applyLayoutMode = function (layoutMode) {
    this.layoutMode = layoutMode;
    const body = global.document.body;
    const wanted = 'layout-' + layoutMode;
    if (body && body.getAttribute('class') !== wanted) {
      body.setAttribute('class', wanted);
    }
    this.tabButtons.forEach((button) => {
      const tab = button.getAttribute('data-tab');
      if (tab === 'combined') {
        button.style.display = 'inline-block';
      } else if (tab === 'feedback' || tab === 'summary') {
        button.style.display = 'none';
      }
    });
    this.currentTab = 'combined';
    if (this.onLayoutModeChange) {
      this.onLayoutModeChange(layoutMode);
    }
  };

  UIManager.prototype.cleanup = function () {
    this.tabClickHandlers.forEach(({ button, handler }) => button.removeEventListener('click', handler));
    this.tabClickHandlers = [];
    global.document.removeEventListener('click', this.summaryLinkHandler);
  };

  Quillmere.UIManager = UIManager;
})(typeof window !== 'undefined' ? window : globalThis);
