/*
 * Holds two page scripts as text; bridge_script fills a token into the first. There every message
 * goes through send, which wraps token, kind and payload as JSON and turns the reply into a value
 * or a rejection. Its during function guards the paste and drop calls: a trusted event is
 * remembered in the capture phase and forgotten on first use or by a zero-delay timer, so a second
 * call is rejected. The trace script reports at most the first 40 elements with an id, and posts
 * only when the text differs from the last report.
 */
#include "injected_scripts.hpp"

namespace quillmere::shell {
namespace {

// Captures postMessage and JSON at document start, before any page script runs,
// so a page cannot intercept the token by replacing them.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__QUILLMERE__ || window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quillmere;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse;
  var later = window.setTimeout.bind(window);
  var token = '@TOKEN@';
  // The clipboard and dropped files are read only while a paste or drop that the
  // person made is being handled, once per event, never at a script's whim.
  var userEvent = null;
  function remember(event) {
    if (!event.isTrusted) return;
    userEvent = event;
    later(function () { if (userEvent === event) userEvent = null; }, 0);
  }
  window.addEventListener('paste', remember, true);
  window.addEventListener('drop', remember, true);
  function during(type, kind) {
    if (!userEvent || userEvent.type !== type) {
      return Promise.reject(new Error(kind + ': only while the page handles a ' + type + ' the person made'));
    }
    userEvent = null;
    return send(kind, null);
  }
  function send(kind, payload) {
    var message;
    try {
      message = stringify({ token: token, kind: kind, payload: payload });
    } catch (e) {
      return Promise.reject(new TypeError('arguments cannot be sent as JSON: ' + e.message));
    }
    return post(message).then(function (reply) {
      var answer = parse(reply);
      if (answer.ok) return answer.value;
      throw new Error(answer.error);
    });
  }
  var bridge = Object.freeze({
    invoke: function (command, args) {
      if (typeof command !== 'string') return Promise.reject(new TypeError('invoke: the command must be a string'));
      return send('invoke', { command: command, args: args === undefined ? null : args });
    },
    closeWindow: function () { return send('close', null); },
    presentWindow: function () { return send('present', null); },
    openExternal: function (url) { return send('open', { url: String(url) }); },
    readClipboardImage: function () { return during('paste', 'clipboard-image'); },
    takeDroppedFiles: function () { return during('drop', 'dropped-files'); }
  });
  Object.defineProperty(window, '__QUILLMERE__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();)JS";

// Reports the text of every element that has an id whenever the document changes.
// Runs in its own script world, so the page neither sees it nor is governed by it.
constexpr std::string_view kTraceScript = R"JS((function () {
  var post = window.webkit.messageHandlers.trace;
  var last = '';
  function shown(el) {
    if (el.hidden || el.getClientRects().length === 0) return false;
    var style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }
  function report() {
    var parts = [];
    var nodes = document.querySelectorAll('[id]');
    for (var i = 0; i < nodes.length && i < 40; i++) {
      var el = nodes[i];
      parts.push('#' + el.id + (shown(el) ? '' : '(hidden)') + '=' +
                 (el.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 4000));
    }
    var text = parts.join(' | ');
    if (text !== last) { last = text; post.postMessage('dom ' + text); }
  }
  new MutationObserver(report).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  document.addEventListener('DOMContentLoaded', report);
  window.addEventListener('load', report);
})();)JS";

// Must match the mark inside the bridge script letter for letter: if find returned npos,
// std::string::replace would throw std::out_of_range.
constexpr std::string_view kTokenSlot = "@TOKEN@";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string source(kBridgeScript);
  // Only the first slot is filled, and in this copy, so kBridgeScript can serve another token
  // later. The token lands inside a single-quoted literal, so it must hold no quote, backslash or
  // line break, or the script would fail to parse or carry a different value. For example, abc123
  // gives var token = 'abc123'.
  source.replace(source.find(kTokenSlot), kTokenSlot.size(), token);
  return source;
}

// This script has no slot to fill, so the view points straight at the literal, which lives as long
// as the program. In its reports each element's text has runs of whitespace collapsed and is cut
// to 4000 characters.
std::string_view trace_script() {
  return kTraceScript;
}

}  // namespace quillmere::shell
