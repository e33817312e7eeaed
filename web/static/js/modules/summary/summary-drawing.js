/*
 * SummaryDrawing: draws a summary into one or more areas without freezing the
 * page. A short summary is drawn at once; a long one (MarkdownSlices) shows
 * the first part of its first slice at once and the rest in short tasks
 * (MainThread), the browser painting and handling input between them: first
 * what was shown before goes, then the slices come, each a part at a time
 * (SummaryRenderer.sliceInParts), then the hidden areas get their copy. A
 * drawing stops when a newer one replaces it, when something else is written
 * over its areas, or when its first area leaves the page.
 * Published as Quillmere.SummaryDrawing.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // The areas with the one on screen first (the combined layouts hide the
  // separate summary tab); the first one when none is laid out.
  function visibleFirst(targets) {
    const shown = targets.filter((el) => el.getClientRects().length > 0);
    return shown.concat(targets.filter((el) => !shown.includes(el)));
  }

  // Hides what the areas show now and returns it, to be removed a little at a
  // time: taking megabytes of nodes out of the page at once is a long task.
  // A slice's box is made see-through, out of reach of the pointer and of
  // assistive technology, and keeps its place until it goes: hiding it that
  // way costs no layout at all.
  function retire(targets) {
    const stale = [];
    targets.forEach((el) => {
      Array.from(el.childNodes).forEach((node) => {
        if (node.nodeType === 1) {
          if (node.classList.contains('summary-slice')) {
            node.style.opacity = '0';
            node.style.pointerEvents = 'none';
            node.setAttribute('aria-hidden', 'true');
          } else {
            node.style.display = 'none';
          }
          stale.push(node);
        } else {
          node.remove();
        }
      });
    });
    return stale;
  }

  function placeFragment(targets, fragment) {
    targets.forEach((el, i) => {
      el.replaceChildren(i === targets.length - 1 ? fragment : fragment.cloneNode(true));
    });
  }

  function firstChildren(targets) {
    return targets.map((el) => el.firstChild);
  }

  // The rest of a long summary, slice by slice and each a part at a time,
  // then the copies, in short tasks (MainThread). A slice's box joins the
  // area with its first part.
  function drawRest(state, targets, ordered, cursor, stale, firstSlice) {
    const primary = ordered[0];
    const copies = ordered.slice(1);
    const current = () =>
      !state.replaced && primary.isConnected && targets.every((el, i) => el.firstChild === state.markers[i]);
    let slicesLeft = true;
    let slice = firstSlice; // the slice being drawn: { box, drawNext }, or null
    let copying = false;
    let node = null;
    // One part of the current slice, or the start of the next one; false
    // once every slice is drawn.
    const drawPart = () => {
      if (!slice) {
        const text = cursor.next();
        if (text === null) {
          return false;
        }
        slice = Quillmere.SummaryRenderer.sliceInParts(text);
        if (!slice) {
          return true; // not drawable: left out, as a slice whose rendering failed
        }
      }
      const more = slice.drawNext();
      if (!slice.box.parentNode) {
        primary.appendChild(slice.box);
      }
      if (!more) {
        slice = null;
      }
      return true;
    };
    // One step: an old node removed, a part drawn, or a node copied.
    const step = () => {
      if (!current()) {
        return false;
      }
      if (stale.length > 0) {
        stale.pop().remove();
      } else if (slicesLeft) {
        slicesLeft = drawPart();
        if (!slicesLeft) {
          copying = true;
          node = primary.firstChild;
        }
      } else if (copying && node) {
        const original = node;
        copies.forEach((el) => el.appendChild(original.cloneNode(true)));
        node = node.nextSibling;
      }
      state.markers = firstChildren(targets);
      return slicesLeft || stale.length > 0 || Boolean(copying && node);
    };
    return Quillmere.MainThread.runInTasks(step).catch((error) => {
      console.error('❌ drawing the summary failed:', error);
    });
  }

  /**
   * Draws `summary` into `targets` (elements) and returns the drawing:
   * { text, markers, done (a promise, settled when the drawing ends) }.
   * `previous` is the drawing these areas show now, or null: the same summary
   * again is not drawn again unless something replaced it; another one stops
   * the previous drawing.
   */
  function draw(targets, summary, previous) {
    if (previous && previous.text === summary && targets.every((el, i) => el.firstChild === previous.markers[i])) {
      return previous;
    }
    if (previous) {
      previous.replaced = true;
    }
    const text = summary == null ? '' : String(summary);
    const cursor = Quillmere.MarkdownSlices.cursor(text);
    const state = { text: summary, markers: [], replaced: false, done: Promise.resolve() };
    const firstText = cursor.next();
    // Only the area on screen is drawn slice by slice; hidden ones get a copy
    // afterwards, which costs no layout.
    const ordered = visibleFirst(targets);
    // A long summary: the first part of its first slice shows at once.
    const firstSlice = cursor.many ? Quillmere.SummaryRenderer.sliceInParts(firstText) : null;
    if (firstSlice) {
      const stale = retire(targets);
      const more = firstSlice.drawNext();
      ordered[0].insertBefore(firstSlice.box, ordered[0].firstChild);
      state.markers = firstChildren(targets);
      state.done = drawRest(state, targets, ordered, cursor, stale, more ? firstSlice : null);
      return state;
    }
    const first = cursor.many ? null : Quillmere.SummaryRenderer.slice(firstText, false);
    if (first) {
      placeFragment(ordered, first);
    } else {
      const html = Quillmere.SummaryRenderer.escapeText(summary);
      targets.forEach((el) => {
        el.innerHTML = html;
      });
    }
    state.markers = firstChildren(targets);
    return state;
  }

  Quillmere.SummaryDrawing = { draw: draw };
})(typeof window !== 'undefined' ? window : globalThis);
