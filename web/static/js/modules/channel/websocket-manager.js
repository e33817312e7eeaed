/**
 * The page's one WebSocket channel to the feedback server: connects, keeps the
 * connection alive with a heartbeat, answers pings, reconnects with exponential
 * back-off, follows the browser's online/offline state, reports every status
 * change to its owner and runs the session time-out countdown.
 *
 * One live socket at a time: every event handler checks that its socket is still
 * the current one, so the late close of a replaced socket never counts as the loss
 * of the current connection (no reconnection, no status change), and a pending
 * reconnection timer is cancelled whenever a connection is opened by another path.
 * Published as Quillmere.WebSocketManager.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const SESSION_UPDATE_REASON = '會話更新';
  const NO_ACTIVE_SESSION_CODE = 4004;
  const NORMAL_CLOSE_CODE = 1000;
  const SESSION_UPDATE_RECONNECT_DELAY = 200;
  const ONLINE_RECONNECT_DELAY = 1000;
  const PENDING_SUBMISSION_DELAY = 100;
  const MAX_BACKOFF_DELAY = 30000;
  const WINDOW_CLOSE_DELAY = 3000;
  const WARNING_THRESHOLD_SECONDS = 60;

  // Used when the shared constants script is missing.
  const FALLBACK_CONSTANTS = {
    WS_OPEN: 1,
    DEFAULT_HEARTBEAT_FREQUENCY: 60000,
    DEFAULT_RECONNECT_DELAY: 1000,
    MAX_RECONNECT_ATTEMPTS: 5
  };

  const STATUS_TEXTS = {
    connecting: ['connectionMonitor.connecting', '連接中...'],
    connected: ['connectionMonitor.connected', '已連接'],
    noActiveSession: ['connectionMonitor.noActiveSession', '沒有活躍會話'],
    disconnected: ['connectionMonitor.disconnected', '已斷開'],
    reconnecting: ['connectionMonitor.reconnecting', '重連中... (第{attempt}次)'],
    connectionFailed: ['connectionMonitor.connectionFailed', '連接失敗'],
    connectionError: ['connectionMonitor.connectionError', '連接錯誤'],
    offline: ['connectionMonitor.offline', '網路已斷開']
  };

  function constants() {
    return (Quillmere.Utils && Quillmere.Utils.CONSTANTS) || FALLBACK_CONSTANTS;
  }

  function translator() {
    const manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function fill(text, params) {
    Object.keys(params || {}).forEach(function (name) {
      text = text.split('{' + name + '}').join(String(params[name]));
    });
    return text;
  }

  function translate(key, fallback, params) {
    const i18n = translator();
    if (i18n) return params ? i18n.t(key, params) : i18n.t(key);
    return fill(fallback, params);
  }

  function statusText(name, params) {
    return translate(STATUS_TEXTS[name][0], STATUS_TEXTS[name][1], params);
  }

  function reconnectingText(attempt) {
    let text = statusText('reconnecting', { attempt: attempt });
    const i18n = translator();
    // A translated text without the {attempt} placeholder gets the attempt number appended,
    // so the same key can also serve as the plain "reconnecting" label elsewhere.
    if (i18n && i18n.t('connectionMonitor.reconnecting').indexOf('{attempt}') === -1) {
      const suffix = i18n.t('connectionMonitor.attempt', { attempt: attempt });
      if (suffix !== 'connectionMonitor.attempt') text += ' ' + suffix;
    }
    return text;
  }

  function showToast(text, type) {
    const Utils = Quillmere.Utils;
    if (Utils && typeof Utils.showMessage === 'function') Utils.showMessage(text, type);
    else console.warn('⚠️ ' + text);
  }

  function call(target, method) {
    if (target && typeof target[method] === 'function') {
      try {
        return target[method].apply(target, Array.prototype.slice.call(arguments, 2));
      } catch (error) {
        console.error('❌ ' + method + ' 執行失敗:', error);
      }
    }
    return undefined;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function WebSocketManager(options) {
    const opts = options || {};
    const C = constants();
    this.websocket = null;
    this.isConnected = false;
    this.connectionReady = false;
    this.reconnectAttempts = 0;
    this.maxReconnectAttempts = opts.maxReconnectAttempts || C.MAX_RECONNECT_ATTEMPTS;
    this.baseReconnectDelay = opts.reconnectDelay || C.DEFAULT_RECONNECT_DELAY;
    this.reconnectDelay = this.baseReconnectDelay;
    this.heartbeatFrequency = opts.heartbeatFrequency || C.DEFAULT_HEARTBEAT_FREQUENCY;
    this.heartbeatInterval = null;
    this.tabManager = opts.tabManager || null;
    this.connectionMonitor = opts.connectionMonitor || null;
    this.pendingSubmission = null;
    this.acceptsBinaryImages = false; // learnt from the server's connection_established
    this.networkOnline = window.navigator.onLine !== false;
    this.sessionTimeoutSettings = { enabled: false, seconds: 3600 };
    this.sessionTimeoutRemaining = 0;
    this.sessionTimeoutInterval = null;
    this.shownSessionId = null; // the question the server last named as shown
    this.sessionTimeoutFor = null; // the question the idle time-out counts for

    this.onOpen = opts.onOpen || null;
    this.onMessage = opts.onMessage || null;
    this.onClose = opts.onClose || null;
    this.onError = opts.onError || null;
    this.onConnectionStatusChange = opts.onConnectionStatusChange || null;

    this.reconnectTimer = null;
    this.pendingSubmissionTimer = null;
    this.earlyHandOver = null; // { run, timer } while an adopted socket's events wait for the owner
    this.windowCloseTimer = null;
    this.wantsConnection = false; // set by connect(), cleared by close()

    this.handleOnline = this.handleOnline.bind(this);
    this.handleOffline = this.handleOffline.bind(this);
    window.addEventListener('online', this.handleOnline);
    window.addEventListener('offline', this.handleOffline);
  }

  // The address is named once, beside the early socket (early-socket.js).
  WebSocketManager.prototype.buildUrl = function () {
    return Quillmere.EarlySocket.url();
  };

  WebSocketManager.prototype.connect = function () {
    if (typeof window.WebSocket === 'undefined' || window.WebSocket === null) {
      console.error('❌ 瀏覽器不支援 WebSocket');
      return;
    }
    this.wantsConnection = true;
    this.cancelReconnect();
    const url = this.buildUrl();
    this.updateConnectionStatus('connecting', statusText('connecting'));
    if (!this.websocket && this.adoptEarlySocket(url)) {
      return;
    }

    if (this.websocket) {
      const old = this.websocket;
      this.websocket = null; // its late events are ignored from now on
      this.isConnected = false;
      this.connectionReady = false;
      try {
        old.close();
      } catch (error) {
        console.warn('⚠️ 關閉舊連接失敗:', error);
      }
    }

    let socket;
    try {
      socket = new window.WebSocket(url);
    } catch (error) {
      console.error('❌ 建立 WebSocket 失敗:', error);
      this.updateConnectionStatus('error', statusText('connectionFailed'));
      return;
    }
    this.websocket = socket;
    const self = this;
    socket.onopen = function () {
      if (self.websocket === socket) self.handleOpen();
    };
    socket.onmessage = function (event) {
      if (self.websocket === socket) self.handleMessage(event);
    };
    socket.onerror = function (event) {
      if (self.websocket === socket) self.handleError(event);
    };
    socket.onclose = function (event) {
      if (self.websocket === socket) self.handleClose(event);
    };
  };

  // Takes over the socket opened while the page's scripts ran, when it still
  // goes to the same address. What it received so far is handed over, in the
  // order it came, once the owner has finished building: when it says so
  // (deliverEarlyEvents), else in a later task.
  WebSocketManager.prototype.adoptEarlySocket = function (url) {
    const early = Quillmere.EarlySocket ? Quillmere.EarlySocket.take() : null;
    if (!early) return false;
    if (early.overflowed || early.socket.url !== url || early.socket.readyState > 1) {
      closeQuietly(early.socket);
      return false;
    }
    const socket = early.socket;
    this.websocket = socket;
    const self = this;
    const handOver = function () {
      clearTimeout(self.earlyHandOver.timer);
      self.earlyHandOver = null;
      if (self.websocket !== socket) {
        closeQuietly(socket);
        return;
      }
      const handlers = {
        open: function () { if (self.websocket === socket) self.handleOpen(); },
        message: function (event) { if (self.websocket === socket) self.handleMessage(event); },
        error: function (event) { if (self.websocket === socket) self.handleError(event); },
        close: function (event) { if (self.websocket === socket) self.handleClose(event); },
      };
      while (early.events.length > 0) {
        const next = early.events.shift();
        handlers[next.type](next.event);
      }
      socket.onopen = handlers.open;
      socket.onmessage = handlers.message;
      socket.onerror = handlers.error;
      socket.onclose = handlers.close;
    };
    this.earlyHandOver = { run: handOver, timer: setTimeout(handOver, 0) };
    return true;
  };

  // The owner is built: what the adopted socket received goes to it now
  // instead of after the next task (often a whole rendered frame later).
  WebSocketManager.prototype.deliverEarlyEvents = function () {
    if (this.earlyHandOver) this.earlyHandOver.run();
  };

  WebSocketManager.prototype.handleOpen = function () {
    this.cancelReconnect();
    this.isConnected = true;
    this.connectionReady = false;
    this.updateConnectionStatus('connected', statusText('connected'));
    this.reconnectAttempts = 0;
    this.reconnectDelay = this.baseReconnectDelay;
    call(this.connectionMonitor, 'startMonitoring');
    this.startHeartbeat();
    this.requestSessionStatus();
    if (typeof this.onOpen === 'function') this.onOpen();
  };

  WebSocketManager.prototype.handleMessage = function (event) {
    let message = null;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      console.warn('⚠️ 丟棄無法解析的訊息:', error && error.message);
      return;
    }
    if (!message) {
      console.warn('⚠️ 丟棄空訊息');
      return;
    }
    call(this.connectionMonitor, 'recordMessage');
    this.handleOwnMessage(message);
    if (typeof this.onMessage === 'function') this.onMessage(message);
  };

  // The question the pages are shown now, as the server's messages name it.
  function shownSessionOf(message) {
    if (message.type === 'connection_established') return message.session_id;
    if (message.type === 'session_updated') return message.session_info && message.session_info.session_id;
    if (message.type === 'status_update') return message.status_info && message.status_info.session_id;
    return undefined;
  }

  WebSocketManager.prototype.handleOwnMessage = function (message) {
    const shown = shownSessionOf(message);
    if (shown !== undefined) this.noteShownSession(shown || null);
    switch (message.type) {
      case 'connection_established':
        this.connectionReady = true;
        this.acceptsBinaryImages = message.binary_images === true;
        this.schedulePendingSubmission();
        if (message.messageCode && translator()) {
          showToast(translator().t(message.messageCode, message.params || {}), 'success');
        }
        break;
      case 'heartbeat_response':
        call(this.tabManager, 'updateLastActivity');
        call(this.connectionMonitor, 'recordPong');
        break;
      case 'ping':
        this.send({ type: 'pong', timestamp: message.timestamp });
        break;
      case 'update_timeout_settings':
        if (message.settings) this.updateSessionTimeoutSettings(message.settings);
        break;
      default:
        break;
    }
  };

  WebSocketManager.prototype.handleError = function (event) {
    this.updateConnectionStatus('error', statusText('connectionError'));
    if (typeof this.onError === 'function') this.onError(event);
  };

  WebSocketManager.prototype.handleClose = function (event) {
    this.isConnected = false;
    this.connectionReady = false;
    this.stopHeartbeat();
    call(this.connectionMonitor, 'stopMonitoring');
    if (event && event.code === NO_ACTIVE_SESSION_CODE) {
      this.updateConnectionStatus('disconnected', statusText('noActiveSession'));
    } else {
      this.updateConnectionStatus('disconnected', statusText('disconnected'));
      this.decideReconnection(event || {});
    }
    if (typeof this.onClose === 'function') this.onClose(event);
  };

  WebSocketManager.prototype.decideReconnection = function (event) {
    if (event.code === NORMAL_CLOSE_CODE && event.reason === SESSION_UPDATE_REASON) {
      this.scheduleReconnect(SESSION_UPDATE_RECONNECT_DELAY);
      return;
    }
    if (!this.networkOnline || event.code === NORMAL_CLOSE_CODE) return;
    if (this.reconnectAttempts >= this.maxReconnectAttempts) {
      showToast(
        translate('connectionMonitor.maxReconnectReached', 'WebSocket 連接失敗，請刷新頁面重試'),
        'error'
      );
      return;
    }
    this.reconnectAttempts += 1;
    const backoff = this.baseReconnectDelay * Math.pow(2, this.reconnectAttempts - 1);
    this.reconnectDelay = Math.min(MAX_BACKOFF_DELAY, backoff + Math.random() * 1000);
    this.updateConnectionStatus('reconnecting', reconnectingText(this.reconnectAttempts));
    this.scheduleReconnect(this.reconnectDelay);
  };

  // One reconnection timer at most: a new schedule, a connect by any path, an open
  // and close() all cancel the pending one.
  WebSocketManager.prototype.scheduleReconnect = function (delay) {
    this.cancelReconnect();
    const self = this;
    this.reconnectTimer = setTimeout(function () {
      self.reconnectTimer = null;
      self.connect();
    }, delay);
  };

  WebSocketManager.prototype.cancelReconnect = function () {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
  };

  WebSocketManager.prototype.send = function (message) {
    const socket = this.websocket;
    if (!socket || socket.readyState !== constants().WS_OPEN) {
      console.warn('⚠️ WebSocket 未連接，無法發送:', message && message.type);
      return false;
    }
    try {
      socket.send(JSON.stringify(message));
      return true;
    } catch (error) {
      console.error('❌ 發送訊息失敗:', error);
      return false;
    }
  };

  // One binary frame (an ArrayBuffer, a typed array or a Blob); same rules as send.
  WebSocketManager.prototype.sendBinary = function (data) {
    const socket = this.websocket;
    if (!socket || socket.readyState !== constants().WS_OPEN) {
      console.warn('⚠️ WebSocket 未連接，無法發送二進位資料');
      return false;
    }
    try {
      socket.send(data);
      return true;
    } catch (error) {
      console.error('❌ 發送二進位資料失敗:', error);
      return false;
    }
  };

  WebSocketManager.prototype.isReady = function () {
    return this.isConnected && this.connectionReady;
  };

  WebSocketManager.prototype.requestSessionStatus = function () {
    return this.send({ type: 'get_status' });
  };

  WebSocketManager.prototype.startHeartbeat = function () {
    this.stopHeartbeat();
    const self = this;
    this.heartbeatInterval = setInterval(function () {
      const socket = self.websocket;
      if (!socket || socket.readyState !== constants().WS_OPEN) return;
      call(self.connectionMonitor, 'recordPing');
      const tabId = self.tabManager && typeof self.tabManager.getTabId === 'function' ? self.tabManager.getTabId() : null;
      self.send({ type: 'heartbeat', tabId: tabId, timestamp: Date.now() });
    }, this.heartbeatFrequency);
  };

  WebSocketManager.prototype.stopHeartbeat = function () {
    if (this.heartbeatInterval !== null) {
      clearInterval(this.heartbeatInterval);
      this.heartbeatInterval = null;
    }
  };

  WebSocketManager.prototype.setPendingSubmission = function (message) {
    this.pendingSubmission = message || null;
  };

  // The held submission goes out 100 ms after the confirmation; if that send fails
  // (the socket dropped in between) it stays held for the next confirmation.
  WebSocketManager.prototype.schedulePendingSubmission = function () {
    if (!this.pendingSubmission) return;
    if (this.pendingSubmissionTimer !== null) clearTimeout(this.pendingSubmissionTimer);
    const self = this;
    this.pendingSubmissionTimer = setTimeout(function () {
      self.pendingSubmissionTimer = null;
      const held = self.pendingSubmission;
      if (held && self.send(held)) self.pendingSubmission = null;
    }, PENDING_SUBMISSION_DELAY);
  };

  // ---- session time-out countdown ----

  WebSocketManager.prototype.updateSessionTimeoutSettings = function (settings) {
    const seconds = parseInt(settings && settings.seconds, 10);
    this.sessionTimeoutSettings = {
      enabled: Boolean(settings && settings.enabled),
      seconds: seconds > 0 ? seconds : this.sessionTimeoutSettings.seconds
    };
    if (this.sessionTimeoutSettings.enabled) this.startSessionTimeout();
    else this.stopSessionTimeout();
  };

  // The idle time-out counts for one question: another one shown starts the count again.
  WebSocketManager.prototype.noteShownSession = function (sessionId) {
    if (sessionId === this.shownSessionId) return;
    this.shownSessionId = sessionId;
    if (this.sessionTimeoutInterval !== null) this.startSessionTimeout();
  };

  WebSocketManager.prototype.startSessionTimeout = function () {
    this.stopSessionTimeout();
    this.sessionTimeoutFor = this.shownSessionId || null;
    if (!this.sessionTimeoutSettings.enabled) return;
    this.sessionTimeoutRemaining = this.sessionTimeoutSettings.seconds;
    const display = document.getElementById('sessionTimeoutDisplay');
    if (display) {
      display.removeAttribute('hidden');
      display.style.display = '';
      const view = display.ownerDocument.defaultView;
      if (view && view.getComputedStyle(display).display === 'none') display.style.display = 'inline-flex';
    }
    this.renderSessionTimeout();
    const self = this;
    this.sessionTimeoutInterval = setInterval(function () {
      self.sessionTimeoutRemaining -= 1;
      self.renderSessionTimeout();
      if (self.sessionTimeoutRemaining <= 0) self.handleSessionTimeout();
    }, 1000);
  };

  WebSocketManager.prototype.renderSessionTimeout = function () {
    const remaining = Math.max(0, this.sessionTimeoutRemaining);
    const timer = document.getElementById('sessionTimeoutTimer');
    if (timer) timer.textContent = pad2(Math.floor(remaining / 60)) + ':' + pad2(remaining % 60);
    const display = document.getElementById('sessionTimeoutDisplay');
    if (display && remaining < WARNING_THRESHOLD_SECONDS) display.classList.add('countdown-warning');
  };

  WebSocketManager.prototype.handleSessionTimeout = function () {
    if (this.sessionTimeoutInterval !== null) {
      clearInterval(this.sessionTimeoutInterval);
      this.sessionTimeoutInterval = null;
    }
    // Named, so the question it counted for ends, whichever one is shown by then.
    if (this.isConnected && this.sessionTimeoutFor) {
      this.send({ type: 'user_timeout', session_id: this.sessionTimeoutFor, timestamp: Date.now() });
    }
    showToast(translate('sessionTimeout.triggered', '會話已超時，程序即將關閉'), 'warning');
    if (this.windowCloseTimer === null) {
      this.windowCloseTimer = setTimeout(function () {
        window.close();
      }, WINDOW_CLOSE_DELAY);
    }
  };

  WebSocketManager.prototype.stopSessionTimeout = function () {
    if (this.sessionTimeoutInterval !== null) {
      clearInterval(this.sessionTimeoutInterval);
      this.sessionTimeoutInterval = null;
    }
    const display = document.getElementById('sessionTimeoutDisplay');
    if (display) {
      display.style.display = 'none';
      display.classList.remove('countdown-warning');
    }
  };

  WebSocketManager.prototype.resetSessionTimeout = function () {
    if (this.sessionTimeoutSettings.enabled) this.startSessionTimeout();
  };

  // ---- network state ----

  WebSocketManager.prototype.handleOffline = function () {
    this.networkOnline = false;
    this.updateConnectionStatus('offline', statusText('offline'));
  };

  WebSocketManager.prototype.handleOnline = function () {
    this.networkOnline = true;
    if (!this.wantsConnection || this.isConnected) return;
    if (this.websocket && this.websocket.readyState === 0) return; // an attempt is already under way
    if (this.reconnectAttempts >= this.maxReconnectAttempts) return;
    this.reconnectAttempts = 0;
    this.reconnectDelay = this.baseReconnectDelay;
    if (this.reconnectTimer !== null) return; // a reconnection is already on its way
    this.scheduleReconnect(ONLINE_RECONNECT_DELAY);
  };

  WebSocketManager.prototype.close = function () {
    this.wantsConnection = false;
    this.cancelReconnect();
    if (this.pendingSubmissionTimer !== null) {
      clearTimeout(this.pendingSubmissionTimer);
      this.pendingSubmissionTimer = null;
    }
    this.stopHeartbeat();
    this.stopSessionTimeout();
    const socket = this.websocket;
    this.websocket = null;
    this.isConnected = false;
    this.connectionReady = false;
    if (socket) {
      try {
        socket.close();
      } catch (error) {
        console.warn('⚠️ 關閉連接失敗:', error);
      }
    }
  };

  WebSocketManager.prototype.updateConnectionStatus = function (status, text) {
    if (typeof this.onConnectionStatusChange === 'function') this.onConnectionStatusChange(status, text);
  };

  WebSocketManager.STATUS_TEXTS = STATUS_TEXTS;

  function closeQuietly(socket) {
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    try {
      socket.close();
    } catch (error) {
      console.warn('⚠️ 關閉舊連接失敗:', error);
    }
  }

  Quillmere.WebSocketManager = WebSocketManager;
})();
