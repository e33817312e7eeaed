/*
 * TextareaHeightManager: remembers the height the user dragged a text area
 * to, in the settings record, and gives it back when the page loads. A resize
 * is stored once it has settled; without ResizeObserver heights are only
 * restored. Published as Quillmere.TextareaHeightManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const DEFAULT_DEBOUNCE_MS = 500;
  const FALLBACK_MIN_HEIGHT = 150;

  function TextareaHeightManager(options) {
    const opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.debounceDelay = typeof opts.debounceDelay === 'number' ? opts.debounceDelay : DEFAULT_DEBOUNCE_MS;
    this.resizeObserver = null;
    this.registrations = new Map(); // element → { elementId, settingKey, lastHeight }
    this.timers = new Map(); // settings key → pending settle timer
  }

  TextareaHeightManager.prototype.initialize = function () {
    if (typeof global.ResizeObserver !== 'function') {
      console.warn('⚠️ ResizeObserver not available: reply box heights are restored but not remembered');
      return;
    }
    this.resizeObserver = new global.ResizeObserver((entries) => {
      entries.forEach((entry) => this.handleResize(entry.target));
    });
  };

  TextareaHeightManager.prototype.registerTextarea = function (elementId, settingKey) {
    const element = global.document.getElementById(elementId);
    if (!element || element.tagName !== 'TEXTAREA') {
      console.warn('⚠️ no text area with the id ' + elementId + ': its height is not remembered');
      return false;
    }
    this.restoreHeight(element, settingKey);
    // The height to compare drags with is read at the first observation, which
    // comes right after a layout, instead of forcing one here mid start-up.
    this.registrations.set(element, { elementId, settingKey, lastHeight: null });
    if (this.resizeObserver) this.resizeObserver.observe(element);
    return true;
  };

  TextareaHeightManager.prototype.minimumHeight = function (element) {
    const style = global.getComputedStyle ? global.getComputedStyle(element) : null;
    const min = style ? parseInt(style.minHeight, 10) : NaN;
    return Number.isFinite(min) && min > 0 ? min : FALLBACK_MIN_HEIGHT;
  };

  TextareaHeightManager.prototype.restoreHeight = function (element, settingKey) {
    if (!this.settingsManager) return;
    const saved = this.settingsManager.get(settingKey);
    if (typeof saved !== 'number' || !Number.isFinite(saved) || saved <= 0) return;
    element.style.height = Math.max(Math.round(saved), this.minimumHeight(element)) + 'px';
  };

  TextareaHeightManager.prototype.handleResize = function (element) {
    const registration = this.registrations.get(element);
    if (!registration) return;
    if (registration.lastHeight === null) registration.lastHeight = element.offsetHeight;
    const key = registration.settingKey;
    clearTimeout(this.timers.get(key));
    this.timers.set(key, setTimeout(() => {
      this.timers.delete(key);
      this.storeHeight(element, registration);
    }, this.debounceDelay));
  };

  TextareaHeightManager.prototype.storeHeight = function (element, registration) {
    const height = element.offsetHeight;
    // a hidden box (another tab shown) measures 0: nothing to remember
    if (!(height > 0) || height === registration.lastHeight) return;
    registration.lastHeight = height;
    if (this.settingsManager) this.settingsManager.set(registration.settingKey, height);
  };

  TextareaHeightManager.prototype.unregisterTextarea = function (elementId) {
    const element = global.document.getElementById(elementId);
    const registration = element ? this.registrations.get(element) : null;
    if (!registration) return false;
    if (this.resizeObserver) this.resizeObserver.unobserve(element);
    clearTimeout(this.timers.get(registration.settingKey));
    this.timers.delete(registration.settingKey);
    this.registrations.delete(element);
    return true;
  };

  TextareaHeightManager.prototype.destroy = function () {
    this.timers.forEach((timer) => clearTimeout(timer));
    this.timers.clear();
    if (this.resizeObserver) {
      this.resizeObserver.disconnect();
      this.resizeObserver = null;
    }
    this.registrations.clear();
  };

  Quillmere.TextareaHeightManager = TextareaHeightManager;
})(typeof window !== 'undefined' ? window : globalThis);
