/*
 * FeedbackApp: the feedback page's controller. It waits for the
 * translations, creates every page component in a fixed order, opens the
 * feedback channel, and tears everything down when the page unloads.
 *
 * Its other jobs live in their own scripts under modules/feedback/, mixed
 * into the prototype here:
 *   feedback-channel.js       routing of the channel's messages
 *   feedback-session-view.js  session updates and the in-place refresh
 *   feedback-submission.js    the user's reply: collected, checked, sent
 *   binary-reply.js           a reply whose images travel as binary frames
 *   feedback-auto-submit.js   auto-submit and its countdown
 *   feedback-commands.js      the terminal
 * The waiting questions' list is its own component (inbox-list.js).
 * Each pushes onto Quillmere.feedbackAppParts a function that builds its
 * methods from the shared helpers below; parts pushed before this script runs
 * are mixed in when it does, later ones at once.
 *
 * Optional components (prompts, audio, notifications, input height, session
 * history) join the start-up order when their constructors are published and
 * are skipped otherwise.
 *
 * Start-up comes in two steps. Before the channel is confirmed only what the
 * first paint needs runs: texts, settings, layout, the summary's and reply's
 * components, the channel. The prompt library, sounds and notifications start
 * once the channel is confirmed, in a task after the page has painted (or
 * after DEFERRED_START_LIMIT without a channel, or at once when a message or
 * the settings tab needs them); the settings tab's panels are built when the
 * tab is first opened (modules/settings/settings-panels.js).
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // The feedback states are named once, in Utils.CONSTANTS (utils.js loads first).
  const {
    FEEDBACK_WAITING: WAITING,
    FEEDBACK_PROCESSING: PROCESSING,
    FEEDBACK_SUBMITTED: SUBMITTED,
  } = Quillmere.Utils.CONSTANTS;
  const ACTIVITY_EVENTS = ['click', 'keypress', 'mousemove', 'touchstart', 'scroll'];
  // The second start-up step runs at the latest this long after the first,
  // so a page whose channel is slow to come still gets its prompts and sounds.
  const DEFERRED_START_LIMIT = 1000;
  const AUTO_SUBMIT_CHECK_DELAY = 500;
  const STARTUP_SOUND_DELAY = 800;

  // Runs `callback` in a task after the next paint (the paint happens first).
  function afterNextPaint(callback) {
    if (typeof global.requestAnimationFrame === 'function') {
      global.requestAnimationFrame(() => setTimeout(callback, 0));
    } else {
      setTimeout(callback, 0);
    }
  }

  function i18n() {
    const manager = global.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  // The page's one translate helper (utils.js), looked up at each call.
  function translate(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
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
    this.replyDraft = null;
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
    this.settingsPanels = null;

    this.isInitialized = false;
    this.deferredStarted = false;
    this.deferredLoading = null;
    this.deferredStartTimer = null;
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
        // Built: the messages that came while building are handled now.
        if (typeof this.webSocketManager.deliverEarlyEvents === 'function') {
          this.webSocketManager.deliverEarlyEvents();
        }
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

  // The address the markup preloads, so the answer is on its way while the
  // scripts load (the stored settings do not depend on the language).
  FeedbackApp.prototype.requestSettings = function () {
    if (typeof global.fetch !== 'function') {
      return null;
    }
    const request = Promise.resolve().then(() => global.fetch('/api/load-settings'));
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

      if (typeof Quillmere.InboxList === 'function') {
        this.inbox = new Quillmere.InboxList({
          onChoose: (sessionId) => this.webSocketManager.send({ type: 'show_session', session_id: sessionId }),
        });
      }

      this.imageHandler = new Quillmere.ImageHandler({
        imageSizeLimit: settings.imageSizeLimit,
        enableBase64Detail: settings.enableBase64Detail,
        layoutMode: settings.layoutMode,
        onSettingsChange: () => this.saveImageSettings(),
        onImagesChange: () => this.replyDraft && this.replyDraft.noteChange(),
      });

      if (typeof Quillmere.ReplyDraft === 'function') {
        this.replyDraft = new Quillmere.ReplyDraft({
          imageHandler: this.imageHandler,
          onClear: () => this.clearFeedback(),
          // Text the person edits with a question in view is written for that question.
          onTyped: () => {
            this.replyWrittenFor = null;
          },
        });
        this.replyDraft.start();
      } else {
        console.warn('⚠️ ReplyDraft not published: unsent replies are not kept');
      }

      if (typeof Quillmere.SettingsPanels === 'function') {
        this.settingsPanels = new Quillmere.SettingsPanels();
      }
      this.initializeFirstPaintComponents();

      this.settingsManager.applyToUI();
      this.uiManager.initTabs();
      this.imageHandler.init();

      if (this.settingsManager.get('sessionTimeoutEnabled') === true) {
        this.webSocketManager.updateSessionTimeoutSettings({
          enabled: true,
          seconds: this.settingsManager.get('sessionTimeoutSeconds'),
        });
      }
      this.webSocketManager.connect();
      this.deferredStartTimer = setTimeout(() => this.startDeferredComponents(), DEFERRED_START_LIMIT);
    });
  };

  // The parts of the reply's look and the header that show at the first paint.
  FeedbackApp.prototype.initializeFirstPaintComponents = function () {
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

  // The channel is confirmed: the second step starts once the page has painted.
  FeedbackApp.prototype.scheduleDeferredStart = function () {
    if (!this.deferredStarted) {
      afterNextPaint(() => this.startDeferredComponents());
    }
  };

  // The second start-up step, once: what the first paint does not need. Its
  // parts come with the scripts the page started without: while they load,
  // deferredLoading settles when the parts are built. A part whose script did
  // not load is left out, as one that is not published.
  FeedbackApp.prototype.startDeferredComponents = function () {
    if (this.deferredStarted) {
      return;
    }
    this.deferredStarted = true;
    clearTimeout(this.deferredStartTimer);
    this.deferredStartTimer = null;
    const later = Quillmere.LaterScripts ? Quillmere.LaterScripts.load() : Promise.resolve();
    this.deferredLoading = later
      .catch((error) => console.error('❌ some page parts could not be loaded, going on without them:', error))
      .then(() => {
        this.deferredLoading = null;
        this.initializeOptionalComponents();
        setTimeout(() => this.debouncedAutoSubmitCheck(), AUTO_SUBMIT_CHECK_DELAY);
        setTimeout(() => {
          if (this.audioManager && typeof this.audioManager.playStartupNotification === 'function') {
            this.audioManager.playStartupNotification();
          }
        }, STARTUP_SOUND_DELAY);
      });
  };

  // A settings panel is built when the tab first opens (at once once it has).
  FeedbackApp.prototype.addSettingsPanel = function (name, build) {
    if (this.settingsPanels) {
      this.settingsPanels.add(name, build);
    } else {
      build();
    }
  };

  FeedbackApp.prototype.initializeOptionalComponents = function () {
    const t = this.textFunction();

    this.tryCreate('prompt components', () => {
      // All or nothing: a library without its dialogs and buttons would leave
      // prompts that cannot be seen or used.
      const Prompt = Quillmere.Prompt;
      const parts = ['PromptManager', 'PromptModal', 'PromptSettingsUI', 'PromptInputButtons'];
      if (!Prompt || !parts.every((name) => typeof Prompt[name] === 'function')) {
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
      this.promptSettingsUI.follow();
      this.settingsManager.applyAutoSubmitToUI(); // the header says what the library now holds
      this.addSettingsPanel('prompts', () => this.promptSettingsUI.init('#promptManagementContainer'));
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
        this.addSettingsPanel('audio', () => this.audioSettingsUI.initialize());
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
          this.addSettingsPanel('notifications', () => this.notificationSettings.initialize());
        } else {
          console.error('❌ notificationSettingsContainer missing: no notification settings panel');
        }
      }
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

  FeedbackApp.prototype.handleTabChange = function (tab) {
    if (tab === 'settings' && this.settingsPanels) {
      this.startDeferredComponents(); // the panels need the components they show
      this.settingsPanels.open();
    }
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

  // ---------------------------------------------------------------- clean-up

  FeedbackApp.prototype.cleanup = function () {
    clearTimeout(this.deferredStartTimer);
    this.deferredStarted = true; // nothing starts on a page that is going away
    const steps = [
      () => this.stopAutoSubmit(),
      () => this.replyDraft && this.replyDraft.cleanup(),
      () => this.tabManager && this.tabManager.cleanup(),
      () => this.webSocketManager && this.webSocketManager.close(),
      () => this.connectionMonitor && this.connectionMonitor.cleanup(),
      () => this.sessionManager && this.sessionManager.cleanup(),
      () => this.imageHandler && this.imageHandler.cleanup(),
      () => this.textareaHeightManager && this.textareaHeightManager.destroy(),
      () => this.inbox && this.inbox.destroy(),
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

  // What the parts share with this file.
  const partHelpers = Object.freeze({ WAITING, PROCESSING, SUBMITTED, i18n, translate, toast, byId });

  function addPart(buildMethods) {
    Object.assign(FeedbackApp.prototype, buildMethods(partHelpers));
  }

  (Quillmere.feedbackAppParts || []).forEach(addPart);
  Quillmere.feedbackAppParts = { push: addPart };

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
