/*
 * UIManager: the page's feedback state and what shows it — submit button,
 * reply box, image drop areas, status indicators, tab strip, layout mode,
 * connection indicator and the rendered summary. Only the controller moves
 * the state; this component stores and draws it.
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

  // The summary is untrusted assistant text: only these tags and attributes survive.
  const SUMMARY_ALLOWED_TAGS = [
    'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre',
    'ul', 'ol', 'li', 'blockquote', 'a', 'hr', 'del', 's',
    'table', 'thead', 'tbody', 'tr', 'td', 'th',
  ];
  const SUMMARY_ALLOWED_ATTR = ['href', 'title', 'class', 'align', 'style'];
  // Links the desktop shell may hand to the user's browser.
  const EXTERNAL_PROTOCOLS = ['http:', 'https:', 'mailto:'];

  // Summaries longer than this are drawn in slices of about SLICE_SIZE
  // characters (the first one smaller, so the top shows quickly).
  const PROGRESSIVE_THRESHOLD = 64 * 1024;
  const FIRST_SLICE_SIZE = 4 * 1024;
  const SLICE_SIZE = 8 * 1024;
  const FENCE = /^ {0,3}(`{3,}|~{3,})/;
  const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
  const LINK_DEFINITION = /^ {0,3}\[[^\]\n]+\]:[ \t]*\S.*$/gm;

  // Cuts Markdown at blank lines outside fenced code, so each slice parses on
  // its own; reference-style link definitions are repeated in every slice.
  function splitMarkdown(text) {
    const slices = [];
    let start = 0;
    let position = 0;
    let fence = null;
    let target = FIRST_SLICE_SIZE;
    while (position < text.length) {
      let end = text.indexOf('\n', position);
      if (end === -1) {
        end = text.length;
      }
      const line = text.slice(position, end);
      const opener = FENCE.exec(line);
      if (fence) {
        const closer = FENCE_CLOSE.exec(line);
        if (closer && closer[1][0] === fence[0] && closer[1].length >= fence.length) {
          fence = null;
        }
      } else if (opener) {
        fence = opener[1];
      } else if (line.trim() === '' && position - start >= target) {
        slices.push(text.slice(start, end + 1));
        start = end + 1;
        target = SLICE_SIZE;
      }
      position = end + 1;
    }
    if (start < text.length) {
      slices.push(text.slice(start));
    }
    const definitions = text.match(LINK_DEFINITION);
    if (definitions && slices.length > 1) {
      const block = '\n\n' + definitions.join('\n') + '\n';
      return slices.map((slice) => slice + block);
    }
    return slices;
  }

  // Longest stretch of summary drawing in one task, in ms: well under the
  // 50 ms a task may take before it delays input noticeably.
  const TASK_BUDGET = 20;

  function now() {
    return global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now();
  }

  // Lets the browser paint and handle input between two stretches of work. A
  // message port is not clamped to 4 ms the way nested timers are.
  function yieldToBrowser(callback) {
    if (typeof global.MessageChannel !== 'function') {
      global.setTimeout(callback, 0);
      return;
    }
    const channel = new global.MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      callback();
    };
    channel.port2.postMessage(null);
  }

  // The summary areas with the one on screen first (the combined layouts hide
  // the separate summary tab); the first one when none is laid out.
  function visibleFirst(targets) {
    const shown = targets.filter((el) => el.getClientRects().length > 0);
    return shown.concat(targets.filter((el) => !shown.includes(el)));
  }

  // Hides what the areas show now and returns it, to be removed a little at a
  // time: taking megabytes of nodes out of the page at once is a long task.
  function retire(targets) {
    const stale = [];
    targets.forEach((el) => {
      Array.from(el.childNodes).forEach((node) => {
        if (node.nodeType === 1) {
          node.style.display = 'none';
          stale.push(node);
        } else {
          node.remove();
        }
      });
    });
    return stale;
  }

  function placeFragment(targets, fragment, replace) {
    targets.forEach((el, i) => {
      const node = i === targets.length - 1 ? fragment : fragment.cloneNode(true);
      if (replace) {
        el.replaceChildren(node);
      } else {
        el.appendChild(node);
      }
    });
  }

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

  UIManager.prototype.updateAISummaryContent = function (summary) {
    const doc = global.document;
    const targets = ['combinedSummaryContent', 'summaryContent']
      .map((id) => doc.getElementById(id))
      .filter(Boolean);
    if (targets.length === 0) {
      return Promise.resolve();
    }
    // The same summary arrives again with status updates; a long one is
    // expensive to draw, so it is drawn again only when something replaced it.
    const shown = this.shownSummary;
    if (shown && shown.text === summary && targets.every((el, i) => el.firstChild === shown.markers[i])) {
      return shown.done;
    }
    const text = summary == null ? '' : String(summary);
    const slices = text.length > PROGRESSIVE_THRESHOLD ? splitMarkdown(text) : [text];
    // Only the area on screen is drawn slice by slice; hidden ones get a copy
    // afterwards, which costs no layout.
    const ordered = visibleFirst(targets);
    const primary = ordered[0];
    const first = this.renderSummarySlice(slices[0], slices.length > 1);
    if (!first) {
      const html = this.escapeHtml(summary);
      targets.forEach((el) => {
        el.innerHTML = html;
      });
      this.shownSummary = { text: summary, markers: targets.map((el) => el.firstChild), done: Promise.resolve() };
      return this.shownSummary.done;
    }
    const copies = ordered.slice(1);
    let stale = [];
    if (slices.length === 1) {
      placeFragment(ordered, first, true);
    } else {
      stale = retire(targets);
      primary.insertBefore(first, primary.firstChild);
    }
    const state = { text: summary, markers: targets.map((el) => el.firstChild) };
    this.shownSummary = state;
    const current = () =>
      this.shownSummary === state && targets.every((el, i) => el.firstChild === state.markers[i]);
    if (slices.length === 1) {
      state.done = Promise.resolve();
      return state.done;
    }
    // A long summary shows its beginning at once and the rest in tasks of at
    // most TASK_BUDGET ms, so the page never freezes while megabytes of
    // Markdown are drawn: first what was shown before goes, then the slices
    // come, then the hidden areas get their copy.
    state.done = new Promise((resolve) => {
      let index = 1;
      let copying = false;
      let node = null;
      const step = () => {
        if (!current()) {
          resolve();
          return;
        }
        const started = now();
        while (stale.length > 0 && now() - started < TASK_BUDGET) {
          stale.pop().remove();
        }
        while (stale.length === 0 && index < slices.length && now() - started < TASK_BUDGET) {
          const fragment = this.renderSummarySlice(slices[index], true);
          index += 1;
          if (fragment) {
            primary.appendChild(fragment);
          }
        }
        if (!copying && stale.length === 0 && index >= slices.length) {
          copying = true;
          node = primary.firstChild;
        }
        while (copying && node && now() - started < TASK_BUDGET) {
          const original = node;
          copies.forEach((el) => el.appendChild(original.cloneNode(true)));
          node = node.nextSibling;
        }
        state.markers = targets.map((el) => el.firstChild);
        if (!copying || node) {
          yieldToBrowser(step);
        } else {
          resolve();
        }
      };
      yieldToBrowser(step);
    });
    return state.done;
  };

  // One slice of a long summary goes in its own box, so the browser can skip
  // laying out the slices that are off screen.
  UIManager.prototype.renderSummarySlice = function (text, boxed) {
    const fragment = this.renderSummaryFragment(text);
    if (!fragment || !boxed) {
      return fragment;
    }
    const box = global.document.createElement('div');
    box.className = 'summary-slice';
    box.appendChild(fragment);
    return box;
  };

  // The summary as a clean DOM fragment, or null when the parser or the
  // sanitiser is missing or fails (the caller then shows escaped text).
  UIManager.prototype.renderSummaryFragment = function (text) {
    const marked = global.marked;
    const purify = global.DOMPurify;
    if (!marked || typeof marked.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') {
      return null;
    }
    try {
      const html = marked.parse(text == null ? '' : String(text));
      const fragment = purify.sanitize(html, {
        ALLOWED_TAGS: SUMMARY_ALLOWED_TAGS,
        ALLOWED_ATTR: SUMMARY_ALLOWED_ATTR,
        ALLOW_DATA_ATTR: false,
        RETURN_DOM_FRAGMENT: true,
      });
      // Links in the summary open in the user's browser, never over this page.
      fragment.querySelectorAll('a[href]').forEach((link) => {
        link.setAttribute('target', '_blank');
        link.setAttribute('rel', 'noopener noreferrer');
      });
      return fragment;
    } catch (error) {
      console.error('❌ summary rendering failed:', error);
      return null;
    }
  };

  UIManager.prototype.renderMarkdownSafely = function (text) {
    const fragment = this.renderSummaryFragment(text);
    if (!fragment) {
      return this.escapeHtml(text);
    }
    const holder = global.document.createElement('div');
    holder.appendChild(fragment);
    return holder.innerHTML;
  };

  UIManager.prototype.escapeHtml = function (text) {
    const element = global.document.createElement('div');
    element.textContent = text == null ? '' : String(text);
    return element.innerHTML;
  };

  // In the desktop shell a new window cannot be opened from the page, so a
  // summary link goes to the shell, which hands it to the user's browser.
  UIManager.prototype.handleSummaryLinkClick = function (event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') {
      return;
    }
    const link = target.closest('a[href]');
    if (!link || !link.closest('.ai-summary-content, #summaryContent, #combinedSummaryContent')) {
      return;
    }
    const bridge = global.__QUILLMERE__;
    if (!bridge || typeof bridge.openExternal !== 'function') {
      return; // the browser honours target=_blank itself
    }
    event.preventDefault();
    let url;
    try {
      url = new URL(link.getAttribute('href'), global.location.href);
    } catch (error) {
      console.warn('⚠️ summary link is not a valid address:', link.getAttribute('href'));
      return;
    }
    if (!EXTERNAL_PROTOCOLS.includes(url.protocol)) {
      console.warn('⚠️ summary link not opened, protocol ' + url.protocol);
      return;
    }
    Promise.resolve()
      .then(() => bridge.openExternal(url.href))
      .catch((error) => console.error('❌ opening link in the browser failed:', error));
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

  // The session details dialog draws long summaries in the same slices.
  UIManager.splitMarkdown = splitMarkdown;
  UIManager.PROGRESSIVE_THRESHOLD = PROGRESSIVE_THRESHOLD;
  Quillmere.UIManager = UIManager;
})(typeof window !== 'undefined' ? window : globalThis);
