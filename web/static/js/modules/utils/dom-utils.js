/**
 * Null-tolerant element helpers and the debounce/throttle wrappers of the page.
 * Every helper returns false (or null, or an empty list) and does nothing when its
 * element or name is missing, so callers need no guards of their own.
 * Published as Quillmere.DOMUtils and Quillmere.Utils.DOM (the same object); the trailing
 * debounce and the throttle also as Quillmere.Utils.debounce and Quillmere.Utils.throttle.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});
  Quillmere.Utils = Quillmere.Utils || {};

  function safeQuerySelector(selector) {
    if (!selector) return null;
    try {
      return document.querySelector(selector);
    } catch (error) {
      console.warn('⚠️ 無效的選擇器:', selector, error && error.message);
      return null;
    }
  }

  function safeQuerySelectorAll(selector) {
    if (!selector) return [];
    try {
      return document.querySelectorAll(selector);
    } catch (error) {
      console.warn('⚠️ 無效的選擇器:', selector, error && error.message);
      return [];
    }
  }

  function safeSetTextContent(element, text) {
    if (!element) return false;
    element.textContent = text === undefined || text === null ? '' : text;
    return true;
  }

  function safeSetInnerHTML(element, html) {
    if (!element) return false;
    element.innerHTML = html === undefined || html === null ? '' : html;
    return true;
  }

  function classOperation(operation) {
    return function (element, className) {
      if (!element || !className || !element.classList) return false;
      element.classList[operation](className);
      return true;
    };
  }

  function hasClass(element, className) {
    if (!element || !className || !element.classList) return false;
    return element.classList.contains(className);
  }

  function createElement(tag, options) {
    const element = document.createElement(tag);
    const opts = options || {};
    if (opts.className) element.className = opts.className;
    if (opts.id) element.id = opts.id;
    if (opts.textContent) element.textContent = opts.textContent;
    if (opts.innerHTML) element.innerHTML = opts.innerHTML;
    if (opts.attributes) {
      Object.keys(opts.attributes).forEach(function (name) {
        element.setAttribute(name, opts.attributes[name]);
      });
    }
    if (opts.styles) {
      Object.keys(opts.styles).forEach(function (property) {
        element.style[property] = opts.styles[property];
      });
    }
    return element;
  }

  function safeRemoveElement(element) {
    if (!element || !element.parentNode) return false;
    element.parentNode.removeChild(element);
    return true;
  }

  function clearElement(element) {
    if (!element) return false;
    while (element.firstChild) element.removeChild(element.firstChild);
    return true;
  }

  function showElement(element) {
    if (!element) return false;
    element.style.display = '';
    return true;
  }

  function hideElement(element) {
    if (!element) return false;
    element.style.display = 'none';
    return true;
  }

  function isHidden(element) {
    if (element.style.display === 'none') return true;
    const view = element.ownerDocument && element.ownerDocument.defaultView;
    return Boolean(view && view.getComputedStyle && view.getComputedStyle(element).display === 'none');
  }

  function toggleElement(element) {
    if (!element) return false;
    return isHidden(element) ? showElement(element) : hideElement(element);
  }

  function setAttribute(element, name, value) {
    if (!element || !name) return false;
    element.setAttribute(name, value);
    return true;
  }

  function getAttribute(element, name) {
    if (!element || !name) return null;
    return element.getAttribute(name);
  }

  function removeAttribute(element, name) {
    if (!element || !name) return false;
    element.removeAttribute(name);
    return true;
  }

  function addEventListener(element, event, handler, options) {
    if (!element || !event || typeof handler !== 'function') return false;
    element.addEventListener(event, handler, options);
    return true;
  }

  function removeEventListener(element, event, handler, options) {
    if (!element || !event || typeof handler !== 'function') return false;
    element.removeEventListener(event, handler, options);
    return true;
  }

  function getBoundingRect(element) {
    if (!element || typeof element.getBoundingClientRect !== 'function') return null;
    return element.getBoundingClientRect();
  }

  function isElementInViewport(element) {
    const rect = getBoundingRect(element);
    if (!rect) return false;
    const height = window.innerHeight || document.documentElement.clientHeight;
    const width = window.innerWidth || document.documentElement.clientWidth;
    return rect.top >= 0 && rect.left >= 0 && rect.bottom <= height && rect.right <= width;
  }

  function scrollToElement(element, options) {
    if (!element || typeof element.scrollIntoView !== 'function') return false;
    element.scrollIntoView(options || { behavior: 'smooth', block: 'center' });
    return true;
  }

  // Trailing debounce by default; with `immediate` the first call of a burst runs at once
  // and the rest of the burst is dropped.
  function debounce(func, delay, immediate) {
    let timer = null;
    return function () {
      const self = this;
      const args = arguments;
      const callNow = Boolean(immediate) && timer === null;
      clearTimeout(timer);
      timer = setTimeout(function () {
        timer = null;
        if (!immediate) func.apply(self, args);
      }, delay);
      if (callNow) func.apply(self, args);
    };
  }

  function throttle(func, limit) {
    let blocked = false;
    return function () {
      if (blocked) return undefined;
      blocked = true;
      setTimeout(function () {
        blocked = false;
      }, limit);
      return func.apply(this, arguments);
    };
  }

  function wrapMethod(target, methodName, makeWrapper) {
    if (!target || typeof target[methodName] !== 'function') {
      console.warn('⚠️ 無法包裝不存在的方法:', methodName);
      return null;
    }
    const original = target[methodName];
    target[methodName] = makeWrapper(original.bind(target));
    return original;
  }

  function wrapWithDebounce(target, methodName, delay, immediate) {
    return wrapMethod(target, methodName, function (bound) {
      return debounce(bound, delay, immediate);
    });
  }

  function wrapWithThrottle(target, methodName, limit) {
    return wrapMethod(target, methodName, function (bound) {
      return throttle(bound, limit);
    });
  }

  const DOMUtils = {
    safeQuerySelector: safeQuerySelector,
    safeQuerySelectorAll: safeQuerySelectorAll,
    safeSetTextContent: safeSetTextContent,
    safeSetInnerHTML: safeSetInnerHTML,
    safeAddClass: classOperation('add'),
    safeRemoveClass: classOperation('remove'),
    safeToggleClass: classOperation('toggle'),
    hasClass: hasClass,
    createElement: createElement,
    safeRemoveElement: safeRemoveElement,
    clearElement: clearElement,
    showElement: showElement,
    hideElement: hideElement,
    toggleElement: toggleElement,
    setAttribute: setAttribute,
    getAttribute: getAttribute,
    removeAttribute: removeAttribute,
    addEventListener: addEventListener,
    removeEventListener: removeEventListener,
    getBoundingRect: getBoundingRect,
    isElementInViewport: isElementInViewport,
    scrollToElement: scrollToElement,
    debounce: debounce,
    throttle: throttle,
    wrapWithDebounce: wrapWithDebounce,
    wrapWithThrottle: wrapWithThrottle
  };

  Quillmere.DOMUtils = DOMUtils;
  Quillmere.Utils.DOM = DOMUtils;
  // The plain trailing debounce and the throttle, also offered beside the other Utils helpers.
  Quillmere.Utils.debounce = function (func, wait) {
    return debounce(func, wait, false);
  };
  Quillmere.Utils.throttle = throttle;
})();
