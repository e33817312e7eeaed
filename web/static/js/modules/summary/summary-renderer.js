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
  // Markdown characters of a slice turned into HTML and cleaned in one go
  // when a slice is drawn in parts: the cleaning is what costs, about in
  // proportion to the text.
  const PART_SIZE = 1024;

  // Element text for a missing or non-text value, as a text node would hold it.
  function escapeText(text) {
    return Quillmere.Utils.escapeHtml(text == null ? '' : String(text));
  }

  function usable() {
    const marked = global.marked;
    const purify = global.DOMPurify;
    return Boolean(marked && typeof marked.parse === 'function' && purify && typeof purify.sanitize === 'function');
  }

  // The Markdown as a clean DOM fragment, or null when the parser or the
  // sanitiser is missing or fails (the caller then shows escaped text).
  function fragment(text) {
    if (!usable()) {
      return null;
    }
    return cleanFragment(() => global.marked.parse(text == null ? '' : String(text)));
  }

  // The HTML that `toHtml` makes, cleaned down to the allow-list, as a DOM
  // fragment; null when making or cleaning it fails.
  function cleanFragment(toHtml) {
    try {
      const html = toHtml();
      const clean = global.DOMPurify.sanitize(html, {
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
  function sliceBox() {
    const box = global.document.createElement('div');
    box.className = 'summary-slice';
    return box;
  }

  function slice(text, boxed) {
    const drawn = fragment(text);
    if (!drawn || !boxed) {
      return drawn;
    }
    const box = sliceBox();
    box.appendChild(drawn);
    return box;
  }

  /**
   * A slice of a long summary, boxed as slice() boxes it, drawn a part at a
   * time so that no task holds the page for long: marked's lexer reads the
   * slice into blocks at once (it is quick), then each drawNext() turns the
   * next PART_SIZE characters' worth of blocks into HTML, cleans them and adds
   * them to the box. The blocks are the same as one parse of the slice finds,
   * so the box ends up as slice() draws it. Returns { box, drawNext() → true
   * while parts remain }, or null when the Markdown cannot be read.
   */
  function sliceInParts(text) {
    if (!usable() || typeof global.marked.lexer !== 'function' || typeof global.marked.parser !== 'function') {
      return null;
    }
    let blocks;
    try {
      blocks = global.marked.lexer(text == null ? '' : String(text));
    } catch (error) {
      console.error('❌ summary rendering failed:', error);
      return null;
    }
    const parts = [];
    let part = [];
    let size = 0;
    blocks.forEach((block) => {
      part.push(block);
      size += block.raw ? block.raw.length : 0;
      if (size >= PART_SIZE) {
        parts.push(part);
        part = [];
        size = 0;
      }
    });
    if (part.length > 0) {
      parts.push(part);
    }
    const box = sliceBox();
    let next = 0;
    return {
      box: box,
      drawNext: function () {
        if (next < parts.length) {
          const blocksOfPart = parts[next];
          next += 1;
          // The lexer has resolved reference links already: each part stands alone.
          const drawn = cleanFragment(() => global.marked.parser(blocksOfPart));
          if (drawn) {
            box.appendChild(drawn);
          }
        }
        return next < parts.length;
      },
    };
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
    usable: usable,
    fragment: fragment,
    slice: slice,
    sliceInParts: sliceInParts,
    html: html,
    escapeText: escapeText,
    openLinkInShell: openLinkInShell,
  };
})(typeof window !== 'undefined' ? window : globalThis);
