/*
 * SummaryRenderer: the page's one way from Markdown to DOM. The summary is
 * untrusted assistant text, so it is parsed by marked and cleaned by
 * DOMPurify down to an allow-list of tags and attributes; its links open
 * outside the page. The summary pane (ui-manager.js) and the session details
 * dialog both draw through it. Published as Quillmere.SummaryRenderer.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const ALLOWED_TAGS = [
    'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre',
    'ul', 'ol', 'li', 'blockquote', 'a', 'hr', 'del', 's',
    'table', 'thead', 'tbody', 'tr', 'td', 'th',
  ];
  const ALLOWED_ATTR = ['href', 'title', 'class', 'align', 'style'];
  // Links the desktop shell may hand to the user's browser.
  const EXTERNAL_PROTOCOLS = ['http:', 'https:', 'mailto:'];
  const SUMMARY_AREAS = '.ai-summary-content, #summaryContent, #combinedSummaryContent';

  // Element text for a missing or non-text value, as a text node would hold it.
  function escapeText(text) {
    return Quillmere.Utils.escapeHtml(text == null ? '' : String(text));
  }

  // The Markdown as a clean DOM fragment, or null when the parser or the
  // sanitiser is missing or fails (the caller then shows escaped text).
  function fragment(text) {
    const marked = global.marked;
    const purify = global.DOMPurify;
    if (!marked || typeof marked.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') {
      return null;
    }
    try {
      const html = marked.parse(text == null ? '' : String(text));
      const clean = purify.sanitize(html, {
        ALLOWED_TAGS: ALLOWED_TAGS,
        ALLOWED_ATTR: ALLOWED_ATTR,
        ALLOW_DATA_ATTR: false,
        RETURN_DOM_FRAGMENT: true,
      });
      // Links in the summary open in the user's browser, never over this page.
      clean.querySelectorAll('a[href]').forEach((link) => {
        link.setAttribute('target', '_blank');
        link.setAttribute('rel', 'noopener noreferrer');
      });
      return clean;
    } catch (error) {
      console.error('❌ summary rendering failed:', error);
      return null;
    }
  }

  // One slice of a long summary goes in its own box, so the browser can skip
  // laying out the slices that are off screen.
  function slice(text, boxed) {
    const drawn = fragment(text);
    if (!drawn || !boxed) {
      return drawn;
    }
    const box = global.document.createElement('div');
    box.className = 'summary-slice';
    box.appendChild(drawn);
    return box;
  }

  // The Markdown as clean HTML text; escaped text when it cannot be rendered.
  function html(text) {
    const drawn = fragment(text);
    if (!drawn) {
      return escapeText(text);
    }
    const holder = global.document.createElement('div');
    holder.appendChild(drawn);
    return holder.innerHTML;
  }

  // In the desktop shell a new window cannot be opened from the page, so a
  // summary link goes to the shell, which hands it to the user's browser.
  function openLinkInShell(event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') {
      return;
    }
    const link = target.closest('a[href]');
    if (!link || !link.closest(SUMMARY_AREAS)) {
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
  }

  Quillmere.SummaryRenderer = {
    fragment: fragment,
    slice: slice,
    html: html,
    escapeText: escapeText,
    openLinkInShell: openLinkInShell,
  };
})(typeof window !== 'undefined' ? window : globalThis);
