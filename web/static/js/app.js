/*
 * FeedbackApp: the feedback page's controller. It waits for the
 * translations, creates every page component in a fixed order, opens the
 * feedback channel, routes each incoming message, refreshes the page in
 * place when the server announces a new or changed session, carries the
 * user's reply to the server, runs terminal commands through it, and tears
 * everything down when the page unloads.
 *
 * Components of later features (prompts, audio, notifications, input
 * height, session history) join the start-up order when their constructors
 * are published and are skipped otherwise. Auto-submit is added by a script
 * loaded after this one that replaces the auto-submit operations on
 * Quillmere.FeedbackApp.prototype; until then they do nothing.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const WAITING = 'waiting_for_feedback';
  const PROCESSING = 'processing';
  const SUBMITTED = 'feedback_submitted';
  const IMMEDIATE_TYPES = ['command_output', 'command_complete', 'command_error'];
  const ACTIVITY_EVENTS = ['click', 'keypress', 'mousemove', 'touchstart', 'scroll'];
  const FEEDBACK_SUBMITTED_CODES = ['session.feedbackSubmitted', 'FEEDBACK_SUBMITTED', 201];

  function i18n() {
    const manager = global.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function translate(key, fallback) {
    const manager = i18n();
    return manager ? manager.t(key, fallback) : fallback;
  }

  function toast(text, type, duration) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, type, duration);
    } else {
      console.log('[' + type + '] ' + text);
    }
  }

  function byId(id) {
    return global.document.getElementById(id);
  }

  function FeedbackApp(sessionId) {
    this.sessionId = sessionId || null;
    this.currentSessionId = null;

    this.settingsManager = null;
    this.uiManager = null;
    this.connectionMonitor = null;
    this.sessionManager = null;
    this.webSocketManager = null;
    this.imageHandler = null;
    this.promptManager = null;
    this.promptModal = null;
    this.promptSettingsUI = null;
    this.promptInputButtons = null;
    this.audioManager = null;
    this.audioSettingsUI = null;
    this.notificationManager = null;
    this.notificationSettings = null;
    this.autoSubmitManager = null;
    this.textareaHeightManager = null;
    this.tabManager = null;

    this.isInitialized = false;
    this.pendingSubmission = null;

    // Bursts of one message type are coalesced to the last of them; distinct
    // types each get routed, so a new-session announcement is never swallowed
    // by the status update that follows it.
    this.messageDebouncers = {};
    this.debouncedSessionUpdated = Quillmere.Utils.debounce((data) => this.processSessionUpdated(data), 100);
    this.debouncedStatusUpdate = Quillmere.Utils.debounce((info) => this.processStatusUpdate(info), 100);
    this.debouncedAutoSubmitCheck = Quillmere.Utils.debounce(() => this.checkAndStartAutoSubmit(), 200);

    this.domListeners = [];
    this.boundCleanup = () => this.cleanup();
  }

  // ---------------------------------------------------------------- start-up

  FeedbackApp.prototype.init = function () {
    const manager = global.i18nManager;
    // The stored settings are asked for while the translations load; the
    // settings store still reads them only after the translations are in.
    const settingsRequest = this.requestSettings();
    return Promise.resolve()
      .then(() => {
        if (manager && typeof manager.init === 'function') {
          return Promise.resolve()
            .then(() => manager.init())
            .catch((error) => console.warn('⚠️ translations not ready, going on with default texts:', error));
        }
        return undefined;
      })
      .then(() => this.initializeComponents(settingsRequest))
      .then(() => {
        this.setupEventListeners();
        global.addEventListener('beforeunload', this.boundCleanup);
        this.isInitialized = true;
        console.log('✅ feedback page ready');
      });
  };

  FeedbackApp.prototype.textFunction = function () {
    const manager = i18n();
    if (manager) {
      return manager.t.bind(manager);
    }
    return (key, fallback) => (fallback !== undefined ? fallback : key);
  };

  FeedbackApp.prototype.requestSettings = function () {
    if (typeof global.fetch !== 'function') {
      return null;
    }
    const manager = i18n();
    const language = manager && typeof manager.getCurrentLanguage === 'function'
      ? manager.getCurrentLanguage() || 'zh-TW'
      : 'zh-TW';
    const request = Promise.resolve().then(() => global.fetch('/api/load-settings?lang=' + encodeURIComponent(language)));
    request.catch(() => {}); // reported when the settings store reads it
    return request;
  };

  FeedbackApp.prototype.initializeComponents = function (settingsRequest) {
    this.settingsManager = new Quillmere.SettingsManager({
      onSettingsChange: (settings) => this.handleSettingsChange(settings),
      onLanguageChange: (language) => this.handleLanguageChange(language),
      onAutoSubmitStateChange: (enabled, settings) => this.handleAutoSubmitStateChange(enabled, settings),
    });

    return this.settingsManager.loadSettings(settingsRequest).then((settings) => {
      this.uiManager = new Quillmere.UIManager({
        layoutMode: settings.layoutMode,
        onTabChange: (tab) => this.handleTabChange(tab),
        onLayoutModeChange: (mode) => this.handleLayoutModeChange(mode),
      });

      if (typeof Quillmere.ConnectionMonitor === 'function') {
        this.connectionMonitor = new Quillmere.ConnectionMonitor({
          onStatusChange: (status, text) => console.log('🔗 connection ' + status + ': ' + text),
          onQualityChange: (quality, latency) => console.log('📶 quality ' + quality + ' (' + latency + ' ms)'),
        });
      } else {
        console.warn('⚠️ ConnectionMonitor not published: connection statistics are not shown');
      }

      if (typeof Quillmere.SessionManager === 'function') {
        this.sessionManager = new Quillmere.SessionManager({
          settingsManager: this.settingsManager,
          onSessionChange: (session) => console.log('📋 session changed', session && session.session_id),
          onSessionSelect: (id) => console.log('📋 session selected', id),
        });
      } else {
        console.warn('⚠️ SessionManager not published: the session history is not kept');
      }

      this.webSocketManager = new Quillmere.WebSocketManager({
        tabManager: this.tabManager,
        connectionMonitor: this.connectionMonitor,
        onOpen: () => this.handleWebSocketOpen(),
        onMessage: (data) => this.handleWebSocketMessage(data),
        onClose: (event) => this.handleWebSocketClose(event),
        onConnectionStatusChange: (status, text) => {
          this.uiManager.updateConnectionStatus(status, text);
          if (this.connectionMonitor) {
            this.connectionMonitor.updateConnectionStatus(status, text);
          }
        },
      });

      this.imageHandler = new Quillmere.ImageHandler({
        imageSizeLimit: settings.imageSizeLimit,
        enableBase64Detail: settings.enableBase64Detail,
        layoutMode: settings.layoutMode,
        onSettingsChange: () => this.saveImageSettings(),
      });

      this.initializeOptionalComponents();

      this.settingsManager.applyToUI();
      this.uiManager.initTabs();
      this.imageHandler.init();

      setTimeout(() => this.debouncedAutoSubmitCheck(), 500);
      setTimeout(() => {
        if (this.audioManager && typeof this.audioManager.playStartupNotification === 'function') {
          this.audioManager.playStartupNotification();
        }
      }, 800);

      if (this.settingsManager.get('sessionTimeoutEnabled') === true) {
        this.webSocketManager.updateSessionTimeoutSettings({
          enabled: true,
          seconds: this.settingsManager.get('sessionTimeoutSeconds'),
        });
      }
      this.webSocketManager.connect();
    });
  };

  FeedbackApp.prototype.initializeOptionalComponents = function () {
    const t = this.textFunction();

    this.tryCreate('prompt components', () => {
      const Prompt = Quillmere.Prompt;
      if (!Prompt) {
        return false;
      }
      this.promptManager = new Prompt.PromptManager({ settingsManager: this.settingsManager });
      this.promptManager.init();
      this.promptModal = new Prompt.PromptModal();
      this.promptSettingsUI = new Prompt.PromptSettingsUI({
        promptManager: this.promptManager,
        promptModal: this.promptModal,
        settingsManager: this.settingsManager,
      });
      this.promptSettingsUI.init('#promptManagementContainer');
      this.promptInputButtons = new Prompt.PromptInputButtons({
        promptManager: this.promptManager,
        promptModal: this.promptModal,
      });
      this.promptInputButtons.init(['#combinedFeedbackText']);
      return true;
    });

    this.tryCreate('audio components', () => {
      if (typeof Quillmere.AudioManager !== 'function') {
        return false;
      }
      this.audioManager = new Quillmere.AudioManager({ settingsManager: this.settingsManager });
      this.audioManager.initialize();
      if (typeof Quillmere.AudioSettingsUI === 'function') {
        this.audioSettingsUI = new Quillmere.AudioSettingsUI({
          container: byId('audioManagementContainer'),
          audioManager: this.audioManager,
          t,
        });
        this.audioSettingsUI.initialize();
      }
      return true;
    });

    this.tryCreate('notification components', () => {
      if (typeof Quillmere.NotificationManager !== 'function') {
        return false;
      }
      this.notificationManager = new Quillmere.NotificationManager({ t });
      this.notificationManager.initialize();
      if (typeof Quillmere.NotificationSettings === 'function') {
        const container = byId('notificationSettingsContainer');
        if (container) {
          this.notificationSettings = new Quillmere.NotificationSettings({
            container,
            notificationManager: this.notificationManager,
            t,
          });
          this.notificationSettings.initialize();
        } else {
          console.error('❌ notificationSettingsContainer missing: no notification settings panel');
        }
      }
      return true;
    });

    try {
      this.initializeAutoSubmitManager();
    } catch (error) {
      console.error('❌ auto-submit could not be set up:', error);
    }

    this.tryCreate('input height memory', () => {
      if (typeof Quillmere.TextareaHeightManager !== 'function') {
        return false;
      }
      this.textareaHeightManager = new Quillmere.TextareaHeightManager({
        settingsManager: this.settingsManager,
        debounceDelay: 500,
      });
      this.textareaHeightManager.initialize();
      this.textareaHeightManager.registerTextarea('combinedFeedbackText', 'combinedFeedbackTextHeight');
      return true;
    });
  };

  FeedbackApp.prototype.tryCreate = function (what, create) {
    try {
      if (create() === false) {
        console.warn('⚠️ ' + what + ' not published: skipped');
      }
    } catch (error) {
      console.error('❌ ' + what + ' failed to start, going on without them:', error);
    }
  };

  FeedbackApp.prototype.listen = function (target, event, handler, options) {
    if (!target) {
      return;
    }
    target.addEventListener(event, handler, options);
    this.domListeners.push({ target, event, handler, options });
  };

  FeedbackApp.prototype.setupEventListeners = function () {
    const doc = global.document;

    this.listen(byId('submitBtn'), 'click', () => this.submitFeedback());
    this.listen(byId('runCommandBtn'), 'click', () => this.runCommand());
    this.listen(byId('commandInput'), 'keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.runCommand();
      }
    });
    this.listen(byId('copyUserFeedback'), 'click', (event) => {
      event.preventDefault();
      this.copyUserFeedback();
    });
    this.listen(doc, 'keydown', (event) => {
      if (!(event.ctrlKey || event.metaKey)) {
        return;
      }
      if (event.key === 'Enter') {
        event.preventDefault();
        this.submitFeedback();
      } else if (event.key === 'i') {
        event.preventDefault();
        this.focusInput();
      }
    });
    this.listen(byId('countdownPauseBtn'), 'click', (event) => {
      event.preventDefault();
      if (this.autoSubmitManager && typeof this.autoSubmitManager.togglePause === 'function') {
        this.autoSubmitManager.togglePause();
      }
    });

    this.setupAutoCommandEvents();
    this.settingsManager.setupEventListeners();
    this.setupStatsPanel();

    const activity = Quillmere.Utils.debounce(() => {
      if (this.webSocketManager && typeof this.webSocketManager.resetSessionTimeout === 'function') {
        this.webSocketManager.resetSessionTimeout();
      }
    }, 5000);
    ACTIVITY_EVENTS.forEach((name) => this.listen(doc, name, activity, { passive: true }));
  };

  // The floating statistics panel opens and folds from its header.
  FeedbackApp.prototype.setupStatsPanel = function () {
    const panel = global.document.querySelector('.stats-panel-floating');
    const header = panel && panel.querySelector('.stats-panel-header');
    if (!header) {
      return;
    }
    const toggle = () => {
      const collapsed = panel.classList.toggle('collapsed');
      header.setAttribute('aria-expanded', String(!collapsed));
    };
    this.listen(header, 'click', toggle);
    this.listen(header, 'keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        toggle();
      }
    });
  };

  // ---------------------------------------------------------------- channel

  FeedbackApp.prototype.handleWebSocketOpen = function () {
    if (this.pendingSubmission) {
      const held = this.pendingSubmission;
      this.pendingSubmission = null;
      console.log('📤 sending the reply held while the channel was down');
      this.submitFeedbackInternal(held);
    }
  };

  FeedbackApp.prototype.handleWebSocketMessage = function (data) {
    if (!data || typeof data.type !== 'string') {
      return;
    }
    if (IMMEDIATE_TYPES.includes(data.type)) {
      this.routeMessage(data);
      return;
    }
    let debounced = this.messageDebouncers[data.type];
    if (!debounced) {
      debounced = Quillmere.Utils.debounce((message) => this.routeMessage(message), 50);
      this.messageDebouncers[data.type] = debounced;
    }
    debounced(data);
  };

  FeedbackApp.prototype.routeMessage = function (data) {
    try {
      switch (data.type) {
        case 'command_output':
        case 'command_complete':
        case 'command_error':
          this.handleCommandMessage(data);
          break;
        case 'feedback_received':
          this.handleFeedbackReceived(data);
          break;
        case 'status_update':
          if (data.status_info) {
            this.processStatusUpdate(data.status_info);
          }
          break;
        case 'session_updated': {
          const manager = i18n();
          if (data.messageCode && manager) {
            toast(manager.t(data.messageCode, data.params || {}), 'success');
          }
          this.processSessionUpdated(data);
          break;
        }
        case 'desktop_close_request':
          this.handleDesktopCloseRequest(data);
          break;
        case 'error':
          this.handleServerError(data);
          break;
        case 'notification':
          if (FEEDBACK_SUBMITTED_CODES.includes(data.code)) {
            this.handleFeedbackReceived(data);
          }
          break;
        default:
          break;
      }
    } catch (error) {
      console.error('❌ handling the ' + data.type + ' message failed:', error);
    }
  };

  // The server refused something the page sent (a reply to a session that is
  // gone or already answered, a malformed frame): say so, and give the reply
  // box back if it was waiting for an acknowledgement that will not come.
  FeedbackApp.prototype.handleServerError = function (data) {
    const manager = i18n();
    let text = data.message || translate('error.generic', '發生錯誤');
    if (data.messageCode && manager) {
      const translated = manager.t(data.messageCode, data.params || {});
      if (translated && translated !== data.messageCode) {
        text = translated + (data.message ? ': ' + data.message : '');
      }
    }
    toast(text, 'error', 6000);
    if (!this.uiManager || this.uiManager.getFeedbackState() !== PROCESSING) {
      return;
    }
    if (data.messageCode === 'session.feedbackSubmitted') {
      // The session had its answer already: nothing more to send for it.
      this.uiManager.setFeedbackState(SUBMITTED, this.currentSessionId);
    } else {
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      this.uiManager.resetFeedbackForm(false);
    }
  };

  FeedbackApp.prototype.handleWebSocketClose = function () {
    if (this.uiManager && this.uiManager.getFeedbackState() === PROCESSING) {
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
    }
  };

  FeedbackApp.prototype.handleSessionUpdated = function (data) {
    this.debouncedSessionUpdated(data);
  };

  FeedbackApp.prototype.handleStatusUpdate = function (statusInfo) {
    this.debouncedStatusUpdate(statusInfo);
  };

  FeedbackApp.prototype.processSessionUpdated = function (data) {
    if (!data) {
      return;
    }
    if (data.action === 'new_session_created' || data.type === 'new_session_created') {
      this.handleNewSession(data);
    } else {
      this.handleExistingSessionUpdate(data);
    }
  };

  FeedbackApp.prototype.handleNewSession = function (data) {
    if (this.audioManager && typeof this.audioManager.playNotification === 'function') {
      this.audioManager.playNotification();
    }
    this.executeAutoCommandOnNewSession();
    const info = data.session_info;
    if (info && this.notificationManager && typeof this.notificationManager.notifyNewSession === 'function') {
      this.notificationManager.notifyNewSession(
        info.session_id,
        info.project_directory || data.project_directory || '未知專案'
      );
    }
    toast(
      data.message || translate('session.created', 'New MCP session created, page will refresh automatically'),
      'success'
    );

    setTimeout(() => {
      if (info && info.session_id) {
        this.currentSessionId = info.session_id;
      }
      this.refreshPageContent();
      this.clearFeedback();
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      if (this.settingsManager && this.settingsManager.get('sessionTimeoutEnabled') === true) {
        this.webSocketManager.updateSessionTimeoutSettings({
          enabled: this.settingsManager.get('sessionTimeoutEnabled'),
          seconds: this.settingsManager.get('sessionTimeoutSeconds'),
        });
      }
      this.debouncedAutoSubmitCheck();
    }, 500);
  };

  FeedbackApp.prototype.handleExistingSessionUpdate = function (data) {
    if (this.audioManager && typeof this.audioManager.playNotification === 'function') {
      this.audioManager.playNotification();
    }
    toast(data.message || '會話已更新，正在局部更新內容...', 'success');

    const info = data.session_info;
    if (!info) {
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      return;
    }

    const newId = info.session_id;
    if (this.currentSessionId && this.currentSessionId !== newId && this.sessionManager) {
      const old = typeof this.sessionManager.getCurrentSessionData === 'function'
        ? this.sessionManager.getCurrentSessionData()
        : null;
      if (old) {
        const record = this.buildArchiveRecord(this.currentSessionId, old);
        this.currentSessionId = newId;
        this.sessionManager.updateCurrentSession(info);
        const store = this.sessionManager.dataManager;
        if (store && typeof store.addSessionToHistory === 'function') {
          store.addSessionToHistory(record);
        }
      } else {
        this.currentSessionId = newId;
        this.sessionManager.updateCurrentSession(info);
      }
    } else {
      this.currentSessionId = newId;
      if (this.sessionManager && typeof this.sessionManager.updateCurrentSession === 'function') {
        this.sessionManager.updateCurrentSession(info);
      }
    }

    if (this.uiManager.getFeedbackState() === SUBMITTED) {
      this.uiManager.setFeedbackState(SUBMITTED, newId);
    } else {
      this.uiManager.setFeedbackState(WAITING, newId);
    }
    setTimeout(() => this.debouncedAutoSubmitCheck(), 200);
    if (info.project_directory) {
      this.setDocumentTitle(info.project_directory);
    }
    this.refreshPageContent();
  };

  // The history record of a session that another one replaced.
  FeedbackApp.prototype.buildArchiveRecord = function (oldId, old) {
    const now = Date.now() / 1000;
    let duration = 300;
    let createdAt = null;
    if (old.created_at) {
      createdAt = old.created_at > 1e12 ? old.created_at / 1000 : old.created_at;
      duration = Math.max(1, Math.round(now - createdAt));
    }
    return {
      session_id: oldId,
      status: 'completed',
      created_at: old.created_at ? old.created_at : now - duration,
      completed_at: now,
      duration,
      project_directory: old.project_directory,
      summary: old.summary,
    };
  };

  FeedbackApp.prototype.processStatusUpdate = function (statusInfo) {
    if (!statusInfo) {
      return;
    }
    if (this.sessionManager && typeof this.sessionManager.updateStatusInfo === 'function') {
      this.sessionManager.updateStatusInfo(statusInfo);
    }
    if (statusInfo.project_directory) {
      this.setDocumentTitle(statusInfo.project_directory);
    }
    if (statusInfo.session_id) {
      this.currentSessionId = statusInfo.session_id;
    }
    this.refreshSessionList();
    switch (statusInfo.status) {
      case 'feedback_submitted':
        this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
        break;
      case 'waiting':
        // The session waits for this user's reply: keep its summary in view
        // rather than covering it with a banner.
        if (statusInfo.summary) {
          this.uiManager.updateAISummaryContent(statusInfo.summary);
        } else {
          this.updateSummaryStatus(translate('feedback.waitingForUser', '等待用戶回饋...'));
        }
        setTimeout(() => this.debouncedAutoSubmitCheck(), 100);
        break;
      case 'completed':
        this.updateSummaryStatus(translate('feedback.completed', '會話已完成'));
        break;
      default:
        break;
    }
  };

  FeedbackApp.prototype.handleSessionUpdate = function (session) {
    if (session && session.session_id) {
      this.currentSessionId = session.session_id;
    }
    return this.refreshPageContent();
  };

  FeedbackApp.prototype.refreshPageContent = function () {
    return Promise.resolve()
      .then(() => global.fetch('/api/current-session'))
      .then((response) => {
        if (!response.ok) {
          throw new Error('HTTP ' + response.status);
        }
        return response.json();
      })
      .then((session) => {
        const record = session || {};
        if (record.session_id) {
          const state = this.uiManager.getFeedbackState() === SUBMITTED ? SUBMITTED : WAITING;
          this.uiManager.setFeedbackState(state, record.session_id);
        }
        this.uiManager.updateAISummaryContent(record.summary);
        this.uiManager.resetFeedbackForm(false);
        this.uiManager.updateStatusIndicator();
        if (record.project_directory) {
          this.setDocumentTitle(record.project_directory);
          this.showProjectPath(record.project_directory);
        }
        if (record.session_id) {
          this.showSessionId(record.session_id);
        }
        return record;
      })
      .catch((error) => {
        console.warn('⚠️ page refresh failed:', error);
        toast(translate('app.updateFailed', '更新內容失敗，請手動刷新頁面以查看新的 AI 工作摘要'), 'warning');
        return null;
      });
  };

  // First paint of the session the page was opened for. Unlike a refresh,
  // having no session yet is normal here and not reported as a failure.
  FeedbackApp.prototype.loadInitialSession = function () {
    return Promise.resolve()
      .then(() => global.fetch('/api/current-session'))
      .then((response) => (response.ok ? response.json() : null))
      .catch((error) => {
        console.warn('⚠️ current session not loaded:', error);
        return null;
      })
      .then((record) => {
        if (record && record.session_id) {
          if (!this.currentSessionId) {
            this.currentSessionId = record.session_id;
          }
          this.uiManager.updateAISummaryContent(record.summary);
          if (record.project_directory) {
            this.setDocumentTitle(record.project_directory);
            this.showProjectPath(record.project_directory);
          }
          this.showSessionId(record.session_id);
          if (record.status === 'feedback_submitted') {
            this.uiManager.setFeedbackState(SUBMITTED, record.session_id);
            this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
          }
        } else {
          this.showNoSession();
        }
        return record;
      });
  };

  FeedbackApp.prototype.showNoSession = function () {
    global.document.querySelectorAll('.ai-summary-content').forEach((element) => {
      const note = global.document.createElement('p');
      note.className = 'summary-placeholder';
      note.setAttribute('data-i18n', 'summary.noSession');
      note.textContent = translate('summary.noSession', '目前沒有會話，等待 AI 助理的下一次請求...');
      element.textContent = '';
      element.appendChild(note);
    });
  };

  FeedbackApp.prototype.refreshSessionList = function () {
    const store = this.sessionManager && this.sessionManager.dataManager;
    if (store && typeof store.loadFromServer === 'function') {
      return store.loadFromServer();
    }
    return undefined;
  };

  FeedbackApp.prototype.setDocumentTitle = function (projectDirectory) {
    const parts = String(projectDirectory).split(/[/\\]/);
    global.document.title = 'Quillmere - ' + parts[parts.length - 1];
  };

  // Keeps the status bar's project path and session id in step with the
  // session the page shows, so the terminal welcome names the right folder.
  FeedbackApp.prototype.showProjectPath = function (projectDirectory) {
    const element = byId('projectPathDisplay');
    if (!element) {
      return;
    }
    element.setAttribute('data-full-path', projectDirectory);
    const utils = Quillmere.Utils;
    element.textContent = utils && typeof utils.truncatePathFromRight === 'function'
      ? utils.truncatePathFromRight(projectDirectory, 2, 40).truncated
      : projectDirectory;
    element.title = projectDirectory;
  };

  FeedbackApp.prototype.showSessionId = function (sessionId) {
    const element = byId('currentSessionId');
    if (!element) {
      return;
    }
    element.setAttribute('data-full-id', sessionId);
    element.textContent = String(sessionId).slice(0, 8);
    element.title = sessionId;
  };

  FeedbackApp.prototype.updateSummaryStatus = function (message) {
    global.document.querySelectorAll('.ai-summary-content').forEach((element) => {
      const banner = global.document.createElement('div');
      banner.className = 'summary-status-banner';
      banner.style.padding = '16px';
      banner.style.background = 'var(--success-color)';
      banner.style.color = 'white';
      banner.style.borderRadius = '6px';
      banner.style.textAlign = 'center';
      banner.textContent = '✅ ' + message;
      element.textContent = '';
      element.appendChild(banner);
    });
  };

  FeedbackApp.prototype.handleDesktopCloseRequest = function (data) {
    toast((data && data.message) || '正在關閉桌面應用程式...', 'info');
    const bridge = global.__QUILLMERE__;
    if (bridge && typeof bridge.closeWindow === 'function') {
      Promise.resolve()
        .then(() => bridge.closeWindow())
        .catch((error) => {
          console.warn('⚠️ the desktop shell did not close the window, closing it directly:', error);
          global.close();
        });
    } else {
      global.close();
    }
  };

  // ---------------------------------------------------------------- callbacks

  FeedbackApp.prototype.handleSettingsChange = function (settings) {
    if (this.imageHandler) {
      this.imageHandler.updateSettings(settings);
    }
    if (settings && settings.layoutMode && this.uiManager) {
      this.uiManager.applyLayoutMode(settings.layoutMode);
    }
  };

  FeedbackApp.prototype.handleLanguageChange = function () {
    if (this.uiManager) {
      this.uiManager.updateStatusIndicator();
    }
  };

  FeedbackApp.prototype.handleTabChange = function () {
    if (this.imageHandler && this.settingsManager) {
      this.imageHandler.reinitialize(this.settingsManager.get('layoutMode'));
    }
  };

  FeedbackApp.prototype.handleLayoutModeChange = function (layoutMode) {
    if (this.imageHandler) {
      this.imageHandler.reinitialize(layoutMode);
    }
  };

  FeedbackApp.prototype.saveImageSettings = function () {
    if (this.settingsManager && this.imageHandler) {
      this.settingsManager.setMultiple({
        imageSizeLimit: this.imageHandler.imageSizeLimit,
        enableBase64Detail: this.imageHandler.enableBase64Detail,
      });
    }
  };

  // Auto-submit hooks: a later script replaces these on the prototype.
  FeedbackApp.prototype.initializeAutoSubmitManager = function () {
    this.autoSubmitManager = null;
  };

  FeedbackApp.prototype.checkAndStartAutoSubmit = function () {};

  FeedbackApp.prototype.handleAutoSubmitStateChange = function (enabled) {
    console.log('⏰ auto-submit ' + (enabled ? 'enabled' : 'disabled') + ' (not available on this page)');
  };

  FeedbackApp.prototype.isAutoSubmitActive = function () {
    return Boolean(this.autoSubmitManager && this.autoSubmitManager.isEnabled);
  };

  FeedbackApp.prototype.stopAutoSubmit = function () {
    if (this.isAutoSubmitActive() && typeof this.autoSubmitManager.stop === 'function') {
      this.autoSubmitManager.stop();
    }
  };

  // ---------------------------------------------------------------- submission

  FeedbackApp.prototype.canSubmitFeedback = function () {
    return Boolean(this.webSocketManager && this.webSocketManager.isReady());
  };

  FeedbackApp.prototype.submitFeedback = function () {
    if (!this.canSubmitFeedback()) {
      this.handleSubmitError();
      return;
    }
    const data = this.collectFeedbackData();
    if (data) {
      this.submitFeedbackInternal(data);
    }
  };

  // The channel is not ready: warn, or hold the reply for the next open.
  FeedbackApp.prototype.handleSubmitError = function () {
    const state = this.uiManager ? this.uiManager.getFeedbackState() : WAITING;
    if (state === SUBMITTED) {
      toast(translate('feedback.alreadySubmitted', '回饋已提交，請等待下次 MCP 調用'), 'warning');
      return;
    }
    if (state === PROCESSING) {
      toast(translate('feedback.processingFeedback', '正在處理中，請稍候'), 'warning');
      return;
    }
    const data = this.collectFeedbackData();
    if (data) {
      this.pendingSubmission = data;
      toast(
        translate('feedback.connectingMessage', 'WebSocket 連接中，回饋將在連接就緒後自動提交...'),
        'info'
      );
    }
  };

  FeedbackApp.prototype.collectFeedbackData = function () {
    const textarea = byId('combinedFeedbackText');
    const feedback = textarea ? textarea.value.trim() : '';
    const images = this.imageHandler ? this.imageHandler.getImages() : [];
    if (!feedback && images.length === 0) {
      toast(translate('feedback.provideTextOrImage', '請提供回饋文字或上傳圖片'), 'warning');
      return null;
    }
    return {
      feedback,
      images,
      settings: {
        image_size_limit: this.imageHandler ? this.imageHandler.imageSizeLimit || 0 : 0,
        enable_base64_detail: this.imageHandler ? Boolean(this.imageHandler.enableBase64Detail) : false,
      },
    };
  };

  FeedbackApp.prototype.recordUserMessage = function (feedbackData) {
    const store = this.sessionManager && this.sessionManager.dataManager;
    if (!store || typeof store.addUserMessage !== 'function') {
      console.warn('⚠️ no session store: the reply is not recorded in the history');
      return;
    }
    try {
      const recorded = store.addUserMessage({
        content: feedbackData.feedback || '',
        images: feedbackData.images || [],
        submission_method: this.isAutoSubmitActive() ? 'auto' : 'manual',
      });
      console.log('📝 reply recorded in the history: ' + recorded);
    } catch (error) {
      console.error('❌ recording the reply failed:', error);
    }
  };

  FeedbackApp.prototype.submitFeedbackInternal = function (feedbackData) {
    try {
      this.recordUserMessage(feedbackData);
      this.uiManager.setFeedbackState(PROCESSING, this.currentSessionId);
      this.stopAutoSubmit();
      this.webSocketManager.stopSessionTimeout();
      const sent = this.webSocketManager.send({
        type: 'submit_feedback',
        feedback: feedbackData.feedback,
        images: feedbackData.images,
        settings: feedbackData.settings,
      });
      if (!sent) {
        throw new Error('the channel refused the reply');
      }
      this.uiManager.resetFeedbackForm(false);
      this.imageHandler.clearImages();
    } catch (error) {
      console.error('❌ sending the reply failed:', error);
      toast(translate('feedback.sendFailed', '發送失敗，請重試'), 'error');
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
    }
  };

  FeedbackApp.prototype.handleFeedbackReceived = function (data) {
    this.uiManager.setFeedbackState(SUBMITTED, this.currentSessionId);
    this.uiManager.setLastSubmissionTime(Date.now());
    this.stopAutoSubmit();

    const manager = i18n();
    let text;
    if (data && data.messageCode && manager) {
      text = manager.t(data.messageCode, data.params || {});
    } else {
      text = (data && data.message) || translate('feedback.submitSuccess', '回饋提交成功！');
    }
    toast(text, 'success');

    this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
    this.executeAutoCommandOnFeedbackSubmit();
    this.refreshSessionList();
  };

  FeedbackApp.prototype.clearFeedback = function () {
    this.uiManager.resetFeedbackForm(true);
    if (this.imageHandler) {
      this.imageHandler.clearImages();
    }
  };

  FeedbackApp.prototype.cancelFeedback = function () {
    this.clearFeedback();
  };

  FeedbackApp.prototype.copyUserFeedback = function () {
    const textarea = byId('combinedFeedbackText');
    if (!textarea || !textarea.value.trim()) {
      toast(translate('feedback.noContent', '沒有可複製的內容'), 'warning');
      return Promise.resolve(false);
    }
    const text = textarea.value;
    const success = () => {
      toast(translate('feedback.copySuccess', '內容已複製到剪貼板'), 'success');
      return true;
    };
    const clipboard = global.navigator && global.navigator.clipboard;
    return Promise.resolve()
      .then(() => {
        if (!clipboard || typeof clipboard.writeText !== 'function') {
          throw new Error('clipboard not available');
        }
        return clipboard.writeText(text);
      })
      .then(success)
      .catch((clipboardError) => {
        console.warn('⚠️ clipboard refused, using the copy command:', clipboardError);
        const doc = global.document;
        const area = doc.createElement('textarea');
        area.value = text;
        area.style.position = 'fixed';
        area.style.left = '-999999px';
        doc.body.appendChild(area);
        try {
          area.select();
          doc.execCommand('copy');
          return success();
        } catch (error) {
          console.error('❌ copy failed:', error);
          toast(translate('feedback.copyFailed', '複製失敗'), 'error');
          return false;
        } finally {
          area.remove();
        }
      });
  };

  FeedbackApp.prototype.focusInput = function () {
    // A settings save marks the workspace as current without showing it, so
    // the pane itself is asked whether it is on screen.
    const pane = byId('tab-combined');
    const shown = !pane || pane.classList.contains('active');
    if (this.uiManager && (this.uiManager.getCurrentTab() !== 'combined' || !shown)) {
      this.uiManager.switchTab('combined');
    }
    const textarea = byId('combinedFeedbackText');
    if (textarea) {
      textarea.focus();
      if (typeof textarea.scrollIntoView === 'function') {
        textarea.scrollIntoView({ behavior: 'smooth', block: 'center' });
      }
    }
  };

  // ---------------------------------------------------------------- commands

  FeedbackApp.prototype.isChannelConnected = function () {
    return Boolean(this.webSocketManager && this.webSocketManager.isConnected);
  };

  FeedbackApp.prototype.runCommand = function () {
    const input = byId('commandInput');
    const command = input ? input.value.trim() : '';
    if (!command) {
      this.appendCommandOutput('⚠️ ' + translate('commands.emptyCommand', '請輸入命令') + '\n');
      return;
    }
    if (!this.isChannelConnected()) {
      this.appendCommandOutput('❌ ' + translate('commands.notConnected', 'WebSocket 未連接，無法執行命令') + '\n');
      return;
    }
    this.appendCommandOutput('$ ' + command + '\n');
    try {
      const sent = this.webSocketManager.send({ type: 'run_command', command });
      if (sent) {
        input.value = '';
        this.appendCommandOutput('[' + translate('commands.executing', '正在執行...') + ']\n');
      } else {
        this.appendCommandOutput('❌ ' + translate('commands.sendFailed', '發送命令失敗') + '\n');
      }
    } catch (error) {
      this.appendCommandOutput('❌ ' + translate('commands.sendFailed', '發送命令失敗') + ': ' + error.message + '\n');
    }
  };

  FeedbackApp.prototype.appendCommandOutput = function (text) {
    const output = byId('commandOutput');
    if (!output) {
      return;
    }
    if (!output.textContent && String(text).startsWith('$')) {
      const pathElement = byId('projectPathDisplay');
      const projectPath = (pathElement && pathElement.getAttribute('data-full-path')) || 'unknown';
      output.textContent = [
        '歡迎使用互動回饋終端',
        '='.repeat(40),
        '專案目錄: ' + projectPath,
        '輸入命令後按 Enter 或點擊執行按鈕',
        '支援的命令: ls, dir, pwd, cat, type 等',
        '',
        '',
      ].join('\n');
    }
    output.textContent += text;
    output.scrollTop = output.scrollHeight;
  };

  FeedbackApp.prototype.enableCommandInput = function () {
    const input = byId('commandInput');
    const button = byId('runCommandBtn');
    if (input) {
      input.disabled = false;
    }
    if (button) {
      button.disabled = false;
      button.textContent = translate('commands.run', '▶️ 執行');
    }
  };

  FeedbackApp.prototype.handleCommandMessage = function (data) {
    if (data.type === 'command_output') {
      this.appendCommandOutput(data.output == null ? '' : String(data.output));
    } else if (data.type === 'command_complete') {
      this.appendCommandOutput('\n[命令完成，退出碼: ' + data.exit_code + ']\n');
      this.enableCommandInput();
    } else if (data.type === 'command_error') {
      this.appendCommandOutput('\n[錯誤: ' + data.error + ']\n');
      this.enableCommandInput();
    }
  };

  FeedbackApp.prototype.executeAutoCommand = function (settingKey, prefix) {
    if (!this.settingsManager || this.settingsManager.get('autoCommandEnabled') === false) {
      return;
    }
    const command = String(this.settingsManager.get(settingKey) || '').trim();
    if (!command) {
      return;
    }
    this.echoAndSendCommand(command, prefix, '[錯誤] WebSocket 未連接，無法執行命令\n');
  };

  FeedbackApp.prototype.executeAutoCommandOnNewSession = function () {
    this.executeAutoCommand('commandOnNewSession', '🆕 [自動執行] ');
  };

  FeedbackApp.prototype.executeAutoCommandOnFeedbackSubmit = function () {
    this.executeAutoCommand('commandOnFeedbackSubmit', '✅ [自動執行] ');
  };

  FeedbackApp.prototype.setupAutoCommandEvents = function () {
    const settings = this.settingsManager;
    const enabled = byId('autoCommandEnabled');
    if (enabled) {
      enabled.checked = settings.get('autoCommandEnabled') !== false;
      this.updateAutoCommandUI(enabled.checked);
      this.listen(enabled, 'change', () => {
        this.updateAutoCommandUI(enabled.checked);
        settings.saveSettings({ autoCommandEnabled: enabled.checked });
      });
    }
    [
      ['commandOnNewSession', 'testNewSessionCommand', '🆕 [測試] '],
      ['commandOnFeedbackSubmit', 'testFeedbackCommand', '✅ [測試] '],
    ].forEach(([fieldId, buttonId, prefix]) => {
      const field = byId(fieldId);
      if (field) {
        field.value = settings.get(fieldId) || '';
        this.listen(field, 'change', () => settings.saveSettings({ [fieldId]: field.value }));
      }
      this.listen(byId(buttonId), 'click', () => {
        const command = field ? field.value.trim() : '';
        if (!command) {
          toast('請先輸入命令', 'warning');
          return;
        }
        this.testCommand(command, prefix);
      });
    });
  };

  FeedbackApp.prototype.updateAutoCommandUI = function (enabled) {
    const content = byId('autoCommandContent');
    if (content) {
      content.classList.toggle('disabled', !enabled);
    }
  };

  FeedbackApp.prototype.testCommand = function (command, prefix) {
    if (!command) {
      return;
    }
    this.echoAndSendCommand(command, prefix, '❌ WebSocket 未連接\n');
  };

  // Echoes a command given by the settings into the terminal and hands it to
  // the server; with the channel down, `offlineNote` goes to the terminal instead.
  FeedbackApp.prototype.echoAndSendCommand = function (command, prefix, offlineNote) {
    this.appendCommandOutput(prefix + '$ ' + command + '\n');
    if (this.isChannelConnected()) {
      this.webSocketManager.send({ type: 'run_command', command });
    } else {
      this.appendCommandOutput(offlineNote);
    }
  };

  // ---------------------------------------------------------------- clean-up

  FeedbackApp.prototype.cleanup = function () {
    const steps = [
      () => this.stopAutoSubmit(),
      () => this.tabManager && this.tabManager.cleanup(),
      () => this.webSocketManager && this.webSocketManager.close(),
      () => this.connectionMonitor && this.connectionMonitor.cleanup(),
      () => this.sessionManager && this.sessionManager.cleanup(),
      () => this.imageHandler && this.imageHandler.cleanup(),
      () => this.textareaHeightManager && this.textareaHeightManager.destroy(),
    ];
    steps.forEach((step) => {
      try {
        step();
      } catch (error) {
        console.error('❌ clean-up step failed:', error);
      }
    });
    this.domListeners.forEach(({ target, event, handler, options }) => {
      target.removeEventListener(event, handler, options);
    });
    this.domListeners = [];
    global.removeEventListener('beforeunload', this.boundCleanup);
  };

  Quillmere.FeedbackApp = FeedbackApp;

  // Page start-up: the server fills the session id into the body's markup.
  function startFeedbackPage() {
    const body = global.document.body;
    if (!body || !body.hasAttribute('data-session-id') || Quillmere.app) {
      return;
    }
    const app = new FeedbackApp(body.getAttribute('data-session-id') || null);
    global.feedbackApp = app;
    Quillmere.app = app;
    app.init()
      .then(() => app.loadInitialSession())
      .catch((error) => console.error('❌ feedback page start-up failed:', error));
  }

  if (global.document) {
    if (global.document.readyState === 'loading') {
      global.document.addEventListener('DOMContentLoaded', startFeedbackPage);
    } else {
      startFeedbackPage();
    }
  }
})(typeof window !== 'undefined' ? window : globalThis);
