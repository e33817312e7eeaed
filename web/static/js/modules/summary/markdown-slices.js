/*
 * MarkdownSlices: where a long summary is cut so each slice parses on its own
 * and can be drawn in a task of its own. Pure text in, text out: no DOM.
 *
 * A text longer than PROGRESSIVE_THRESHOLD is cut at blank lines outside
 * fenced code, into slices of about SLICE_SIZE characters (the first one
 * about FIRST_SLICE_SIZE, so the top shows quickly); reference-style link
 * definitions are repeated at the end of every slice, so a link whose
 * definition sits in another slice still resolves. Joined, the slices give
 * back the text (less the repeated definitions).
 *
 * cursor(text) finds the slices one at a time, as they are drawn: the first
 * costs a look at its own lines (and one search of the text for link
 * definitions), not a pass over a megabyte.
 * Published as Quillmere.MarkdownSlices.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const PROGRESSIVE_THRESHOLD = 64 * 1024;
  const FIRST_SLICE_SIZE = 4 * 1024;
  const SLICE_SIZE = 8 * 1024;
  const FENCE = /^ {0,3}(`{3,}|~{3,})/;
  const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
  const LINK_DEFINITION = /^ {0,3}\[[^\]\n]+\]:[ \t]*\S.*$/gm;

  // The cut after `start`: the end of the first blank line outside a fence
  // once at least `target` characters are behind; the text's end otherwise.
  function nextCut(text, start, target) {
    let position = start;
    let fence = null;
    while (position < text.length) {
      let end = text.indexOf('\n', position);
      if (end === -1) {
        end = text.length;
      }
      const line = text.slice(position, end);
      const opener = FENCE.exec(line);
      if (fence) {
        const closer = FENCE_CLOSE.exec(line);
        if (closer && closer[1][0] === fence[0] && closer[1].length >= fence.length) {
          fence = null;
        }
      } else if (opener) {
        fence = opener[1];
      } else if (line.trim() === '' && position - start >= target) {
        return end + 1;
      }
      position = end + 1;
    }
    return text.length;
  }

  /**
   * The slices of `text`, one per next() call (null after the last); `many`
   * tells whether there is more than one. A text without a cut is one slice.
   */
  function splitCursor(text) {
    const definitions = text.match(LINK_DEFINITION);
    const block = definitions ? '\n\n' + definitions.join('\n') + '\n' : '';
    let start = 0;
    let cut = Math.min(nextCut(text, 0, FIRST_SLICE_SIZE), text.length);
    const many = cut < text.length;
    return {
      many: many,
      next: function () {
        if (start >= text.length) {
          return null;
        }
        const slice = text.slice(start, cut);
        start = cut;
        cut = start < text.length ? nextCut(text, start, SLICE_SIZE) : start;
        return many ? slice + block : slice;
      },
    };
  }

  function splitMarkdown(text) {
    const slices = [];
    const cursor = splitCursor(text);
    for (let slice = cursor.next(); slice !== null; slice = cursor.next()) {
      slices.push(slice);
    }
    return slices;
  }

  // The slices to draw, one at a time: the text whole when it is short
  // enough to draw at once.
  function cursor(text) {
    if (text.length > PROGRESSIVE_THRESHOLD) {
      return splitCursor(text);
    }
    let given = false;
    return {
      many: false,
      next: function () {
        if (given) {
          return null;
        }
        given = true;
        return text;
      },
    };
  }

  function slicesOf(text) {
    return text.length > PROGRESSIVE_THRESHOLD ? splitMarkdown(text) : [text];
  }

  Quillmere.MarkdownSlices = {
    PROGRESSIVE_THRESHOLD: PROGRESSIVE_THRESHOLD,
    FIRST_SLICE_SIZE: FIRST_SLICE_SIZE,
    SLICE_SIZE: SLICE_SIZE,
    split: splitMarkdown,
    slicesOf: slicesOf,
    cursor: cursor,
  };
})(typeof window !== 'undefined' ? window : globalThis);
