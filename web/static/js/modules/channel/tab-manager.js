/**
 * Tab registry: gives this page an id and, once started, keeps a shared record
 * (in Web Storage) of the feedback pages open in this browser, each with the time
 * it was last seen; pages silent for longer than the expiry threshold count as gone.
 * The channel client can carry its id in heartbeats. No page component starts it.
 * Published as Quillmere.TabManager.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const STORAGE_KEY = 'quillmereActiveTabs';

  function constants() {
    const C = Quillmere.Utils && Quillmere.Utils.CONSTANTS;
    return {
      heartbeat: (C && C.DEFAULT_TAB_HEARTBEAT_FREQUENCY) || 10000,
      expired: (C && C.TAB_EXPIRED_THRESHOLD) || 60000
    };
  }

  function storage() {
    try {
      return window.localStorage || null;
    } catch (error) {
      return null;
    }
  }

  function TabManager(options) {
    const opts = options || {};
    const C = constants();
    this.tabId = opts.tabId || 'tab_' + Date.now() + '_' + Math.random().toString(36).substr(2, 9);
    this.heartbeatFrequency = opts.heartbeatFrequency || C.heartbeat;
    this.expiredThreshold = opts.expiredThreshold || C.expired;
    this.lastActivity = Date.now();
    this.heartbeatInterval = null;
  }

  TabManager.prototype.getTabId = function () {
    return this.tabId;
  };

  TabManager.prototype.updateLastActivity = function () {
    this.lastActivity = Date.now();
  };

  TabManager.prototype.readRegistry = function () {
    const store = storage();
    if (!store) return {};
    try {
      const parsed = JSON.parse(store.getItem(STORAGE_KEY) || '{}');
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
    } catch (error) {
      console.warn('⚠️ 分頁記錄損壞，重新建立:', error && error.message);
      return {};
    }
  };

  TabManager.prototype.writeRegistry = function (registry) {
    const store = storage();
    if (!store) return;
    try {
      store.setItem(STORAGE_KEY, JSON.stringify(registry));
    } catch (error) {
      console.warn('⚠️ 無法保存分頁記錄:', error && error.message);
    }
  };

  // Records this tab as seen now and drops the tabs that have gone silent.
  TabManager.prototype.beat = function () {
    const now = Date.now();
    const registry = this.readRegistry();
    const threshold = this.expiredThreshold;
    Object.keys(registry).forEach(function (id) {
      if (!(now - registry[id] <= threshold)) delete registry[id];
    });
    registry[this.tabId] = now;
    this.writeRegistry(registry);
  };

  TabManager.prototype.start = function () {
    if (this.heartbeatInterval !== null) return;
    this.beat();
    const self = this;
    this.heartbeatInterval = setInterval(function () {
      self.beat();
    }, this.heartbeatFrequency);
  };

  TabManager.prototype.stop = function () {
    if (this.heartbeatInterval !== null) {
      clearInterval(this.heartbeatInterval);
      this.heartbeatInterval = null;
    }
  };

  TabManager.prototype.getActiveTabs = function () {
    const now = Date.now();
    const registry = this.readRegistry();
    const threshold = this.expiredThreshold;
    return Object.keys(registry).filter(function (id) {
      return now - registry[id] <= threshold;
    });
  };

  TabManager.prototype.cleanup = function () {
    this.stop();
    const registry = this.readRegistry();
    if (Object.prototype.hasOwnProperty.call(registry, this.tabId)) {
      delete registry[this.tabId];
      this.writeRegistry(registry);
    }
  };

  Quillmere.TabManager = TabManager;
})();
