/**
 * Health of the feedback channel as the user sees it: heartbeat round-trip latency,
 * a quality grade drawn as signal bars, connection time, reconnection and message
 * counts, and the connection status in the page's indicators. It holds no socket:
 * the channel client and the controller tell it what happens. No timer of its own;
 * the display moves on when something redraws it.
 * Published as Quillmere.ConnectionMonitor.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const MAX_LATENCY_HISTORY = 20;
  const COMPACT_KEYS = {
    connected: 'connectionMonitor.connected',
    connecting: 'connectionMonitor.connecting',
    disconnected: 'connectionMonitor.disconnected',
    reconnecting: 'connectionMonitor.reconnecting'
  };
  const BARS_BY_QUALITY = { excellent: 3, good: 2, fair: 1 };

  function translator() {
    const manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function label(key, fallback) {
    const i18n = translator();
    return i18n ? i18n.t(key, fallback) : fallback;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // The display is redrawn on every message: only a text that changed is
  // written, so an unchanged footer costs the page no new layout.
  function setText(element, text) {
    if (element && element.textContent !== text) element.textContent = text;
  }

  function gradeOf(average) {
    if (average < 50) return 'excellent';
    if (average < 100) return 'good';
    if (average < 200) return 'fair';
    return 'poor';
  }

  function ConnectionMonitor(options) {
    const opts = options || {};
    this.isMonitoring = false;
    this.connectionStartTime = null;
    this.lastPingTime = null;
    this.latencyHistory = [];
    this.maxLatencyHistory = MAX_LATENCY_HISTORY;
    this.currentLatency = 0;
    this.averageLatency = 0;
    this.connectionQuality = 'unknown';
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.onStatusChange = opts.onStatusChange || null;
    this.onQualityChange = opts.onQualityChange || null;
    this.findElements();
    this.updateDisplay();
  }

  ConnectionMonitor.prototype.findElements = function () {
    this.statusIcon = document.querySelector('.status-icon');
    this.statusText = document.querySelector('.status-text');
    this.connectionIndicator = document.querySelector('.connection-indicator');
    this.compactIndicator = document.getElementById('connectionStatusMinimal');
    this.latencyIndicator = document.querySelector('.latency-indicator');
    this.latencyDisplay = document.getElementById('latencyDisplay');
    this.connectionTimeElement = document.querySelector('.connection-time');
    this.reconnectCountElement = document.querySelector('.reconnect-count');
    this.messageCountElement = document.getElementById('messageCount');
    this.signalBars = Array.prototype.slice.call(document.querySelectorAll('.signal-bar'));
  };

  ConnectionMonitor.prototype.startMonitoring = function () {
    if (this.isMonitoring) return;
    this.isMonitoring = true;
    this.connectionStartTime = Date.now();
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.latencyHistory = [];
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.stopMonitoring = function () {
    this.isMonitoring = false;
    this.connectionStartTime = null;
    this.lastPingTime = null;
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.updateConnectionStatus = function (status, text) {
    const Status = Quillmere.Utils && Quillmere.Utils.Status;
    const shown = text || (Status ? Status.getConnectionStatusText(status) : '') || status;
    setText(this.statusText, shown);
    if (this.statusIcon) {
      this.statusIcon.className = 'status-icon' + (status === 'connecting' || status === 'reconnecting' ? ' pulse' : '');
    }
    if (this.connectionIndicator) this.connectionIndicator.className = 'connection-indicator ' + status;
    if (this.compactIndicator) {
      this.compactIndicator.className = 'connection-status-compact ' + status;
      const compactText = this.compactIndicator.querySelector('.status-text');
      if (compactText) {
        const key = COMPACT_KEYS[status] || 'connectionMonitor.unknown';
        compactText.setAttribute('data-i18n', key);
        const i18n = translator();
        if (i18n) compactText.textContent = i18n.t(key);
      }
    }

    if (status === 'connected') {
      if (!this.isMonitoring) this.startMonitoring();
    } else if (status === 'disconnected' || status === 'error') {
      this.stopMonitoring();
    } else if (status === 'reconnecting') {
      this.reconnectCount += 1;
    }
    this.updateDisplay();
    if (typeof this.onStatusChange === 'function') this.onStatusChange(status, text);
  };

  ConnectionMonitor.prototype.recordPing = function () {
    this.lastPingTime = Date.now();
  };

  ConnectionMonitor.prototype.recordPong = function () {
    if (this.lastPingTime === null) return;
    const latency = Date.now() - this.lastPingTime;
    this.currentLatency = latency;
    this.latencyHistory.push(latency);
    while (this.latencyHistory.length > this.maxLatencyHistory) this.latencyHistory.shift();
    const sum = this.latencyHistory.reduce(function (a, b) {
      return a + b;
    }, 0);
    this.averageLatency = sum / this.latencyHistory.length;
    this.updateConnectionQuality();
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.updateConnectionQuality = function () {
    const grade = gradeOf(this.averageLatency);
    if (grade === this.connectionQuality) return;
    this.connectionQuality = grade;
    this.updateSignalBars();
    if (typeof this.onQualityChange === 'function') this.onQualityChange(grade, this.averageLatency);
  };

  ConnectionMonitor.prototype.updateSignalBars = function () {
    const lit = BARS_BY_QUALITY[this.connectionQuality] || 0;
    this.signalBars.forEach(function (bar, index) {
      bar.classList.toggle('active', index < lit);
    });
  };

  ConnectionMonitor.prototype.recordMessage = function () {
    this.messageCount += 1;
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.connectionTimeText = function () {
    if (!this.isMonitoring || this.connectionStartTime === null) return '--:--';
    const seconds = Math.max(0, Math.floor((Date.now() - this.connectionStartTime) / 1000));
    return pad2(Math.floor(seconds / 60)) + ':' + pad2(seconds % 60);
  };

  ConnectionMonitor.prototype.updateDisplay = function () {
    const latency = this.currentLatency ? this.currentLatency + 'ms' : '--ms';
    setText(this.latencyIndicator, label('connectionMonitor.latency', '延遲') + ': ' + latency);
    setText(this.latencyDisplay, latency);
    setText(document.getElementById('statsLatency'), latency);

    const time = this.connectionTimeText();
    setText(this.connectionTimeElement, label('connectionMonitor.connectionTime', '連線時間') + ': ' + time);
    setText(document.getElementById('statsConnectionTime'), time);

    setText(
      this.reconnectCountElement,
      label('connectionMonitor.reconnectCount', '重連') + ': ' + this.reconnectCount + ' ' + label('connectionMonitor.times', '次')
    );
    setText(document.getElementById('statsReconnectCount'), String(this.reconnectCount));

    setText(this.messageCountElement, String(this.messageCount));
    setText(document.getElementById('statsMessageCount'), String(this.messageCount));

    [
      ['sessionCount', 'statsSessionCount'],
      ['sessionStatusText', 'statsSessionStatus']
    ].forEach(function (pair) {
      const source = document.getElementById(pair[0]);
      const target = document.getElementById(pair[1]);
      if (source && target) setText(target, source.textContent);
    });
  };

  ConnectionMonitor.prototype.getConnectionStats = function () {
    return {
      isMonitoring: this.isMonitoring,
      connectionTime: this.isMonitoring && this.connectionStartTime !== null ? Date.now() - this.connectionStartTime : 0,
      currentLatency: this.currentLatency,
      averageLatency: Math.round(this.averageLatency),
      connectionQuality: this.connectionQuality,
      reconnectCount: this.reconnectCount,
      messageCount: this.messageCount,
      latencyHistory: this.latencyHistory.slice()
    };
  };

  ConnectionMonitor.prototype.resetStats = function () {
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.latencyHistory = [];
    this.currentLatency = 0;
    this.averageLatency = 0;
    this.connectionQuality = 'unknown';
    this.updateDisplay();
    this.updateSignalBars();
  };

  ConnectionMonitor.prototype.cleanup = function () {
    this.stopMonitoring();
    this.statusIcon = null;
    this.statusText = null;
    this.connectionIndicator = null;
    this.compactIndicator = null;
    this.latencyIndicator = null;
    this.latencyDisplay = null;
    this.connectionTimeElement = null;
    this.reconnectCountElement = null;
    this.messageCountElement = null;
    this.signalBars = [];
  };

  ConnectionMonitor.COMPACT_KEYS = COMPACT_KEYS;
  Quillmere.ConnectionMonitor = ConnectionMonitor;
})();
