/**
 * The socket the feedback page opens while its scripts still load, so the
 * handshake overlaps the building of the page's components. The channel client
 * (websocket-manager.js) takes it over at its first connect; events that come
 * before then are kept, up to EARLY_EVENT_LIMIT (past it the socket counts as
 * overflowed and the client opens a fresh one).
 *
 * Also the one place that names the channel's address, so the early socket and
 * the client always agree on it. Published as Quillmere.EarlySocket.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});

  const EARLY_EVENT_LIMIT = 64;
  let waiting = null; // { socket, events, overflowed } until taken

  // The channel's address on this page's host, in the page's current language.
  function url() {
    const protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    const i18n = window.i18nManager;
    const lang = i18n && typeof i18n.getCurrentLanguage === 'function' ? i18n.getCurrentLanguage() : 'zh-TW';
    return protocol + '//' + window.location.host + '/ws?lang=' + encodeURIComponent(lang);
  }

  // Only the feedback page (its body names the session) opens one.
  function open() {
    const body = window.document && window.document.body;
    if (!body || !body.hasAttribute('data-session-id') || typeof window.WebSocket !== 'function') return;
    const early = { socket: null, events: [], overflowed: false };
    try {
      early.socket = new window.WebSocket(url());
    } catch (error) {
      console.warn('⚠️ early WebSocket not opened, connecting later:', error);
      return;
    }
    const keep = function (type) {
      return function (event) {
        if (early.events.length >= EARLY_EVENT_LIMIT) {
          early.overflowed = true;
          return;
        }
        early.events.push({ type: type, event: event });
      };
    };
    early.socket.onopen = keep('open');
    early.socket.onmessage = keep('message');
    early.socket.onerror = keep('error');
    early.socket.onclose = keep('close');
    waiting = early;
  }

  // The waiting socket with the events it kept, once; null when there is none.
  function take() {
    const early = waiting;
    waiting = null;
    return early;
  }

  Quillmere.EarlySocket = { url: url, take: take };
  open();
})();
