/*
 * SummaryDrawing: draws a summary into one or more areas without freezing the
 * page. A short summary is drawn at once; a long one (MarkdownSlices) shows
 * its beginning at once and the rest in tasks of at most TASK_BUDGET ms: first
 * what was shown before goes, then the slices come, then the hidden areas get
 * their copy. A drawing stops when a newer one replaces it, when something
 * else is written over its areas, or when its first area leaves the page.
 * Published as Quillmere.SummaryDrawing.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // Longest stretch of summary drawing in one task, in ms: well under the
  // 50 ms a task may take before it delays input noticeably.
  const TASK_BUDGET = 20;

  function now() {
    return global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now();
  }

  // Lets the browser paint and handle input between two stretches of work. A
  // message port is not clamped to 4 ms the way nested timers are.
  function yieldToBrowser(callback) {
    if (typeof global.MessageChannel !== 'function') {
      global.setTimeout(callback, 0);
      return;
    }
    const channel = new global.MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      callback();
    };
    channel.port2.postMessage(null);
  }

  // The areas with the one on screen first (the combined layouts hide the
  // separate summary tab); the first one when none is laid out.
  function visibleFirst(targets) {
    const shown = targets.filter((el) => el.getClientRects().length > 0);
    return shown.concat(targets.filter((el) => !shown.includes(el)));
  }

  // Hides what the areas show now and returns it, to be removed a little at a
  // time: taking megabytes of nodes out of the page at once is a long task.
  function retire(targets) {
    const stale = [];
    targets.forEach((el) => {
      Array.from(el.childNodes).forEach((node) => {
        if (node.nodeType === 1) {
          node.style.display = 'none';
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

  // The rest of a long summary, slice by slice, then the copies.
  function drawRest(state, targets, ordered, slices, stale) {
    const primary = ordered[0];
    const copies = ordered.slice(1);
    const current = () =>
      !state.replaced && primary.isConnected && targets.every((el, i) => el.firstChild === state.markers[i]);
    return new Promise((resolve) => {
      let index = 1;
      let copying = false;
      let node = null;
      const step = () => {
        if (!current()) {
          resolve();
          return;
        }
        const started = now();
        while (stale.length > 0 && now() - started < TASK_BUDGET) {
          stale.pop().remove();
        }
        while (stale.length === 0 && index < slices.length && now() - started < TASK_BUDGET) {
          const fragment = Quillmere.SummaryRenderer.slice(slices[index], true);
          index += 1;
          if (fragment) {
            primary.appendChild(fragment);
          }
        }
        if (!copying && stale.length === 0 && index >= slices.length) {
          copying = true;
          node = primary.firstChild;
        }
        while (copying && node && now() - started < TASK_BUDGET) {
          const original = node;
          copies.forEach((el) => el.appendChild(original.cloneNode(true)));
          node = node.nextSibling;
        }
        state.markers = firstChildren(targets);
        if (!copying || node) {
          yieldToBrowser(step);
        } else {
          resolve();
        }
      };
      yieldToBrowser(step);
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
    const slices = Quillmere.MarkdownSlices.slicesOf(text);
    const state = { text: summary, markers: [], replaced: false, done: Promise.resolve() };
    const first = Quillmere.SummaryRenderer.slice(slices[0], slices.length > 1);
    // Only the area on screen is drawn slice by slice; hidden ones get a copy
    // afterwards, which costs no layout.
    const ordered = visibleFirst(targets);
    if (!first) {
      const html = Quillmere.SummaryRenderer.escapeText(summary);
      targets.forEach((el) => {
        el.innerHTML = html;
      });
    } else if (slices.length === 1) {
      placeFragment(ordered, first);
    } else {
      const stale = retire(targets);
      ordered[0].insertBefore(first, ordered[0].firstChild);
      state.markers = firstChildren(targets);
      state.done = drawRest(state, targets, ordered, slices, stale);
      return state;
    }
    state.markers = firstChildren(targets);
    return state;
  }

  Quillmere.SummaryDrawing = { draw: draw, TASK_BUDGET: TASK_BUDGET };
})(typeof window !== 'undefined' ? window : globalThis);
