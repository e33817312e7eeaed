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

  function splitMarkdown(text) {
    const slices = [];
    let start = 0;
    let position = 0;
    let fence = null;
    let target = FIRST_SLICE_SIZE;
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
        slices.push(text.slice(start, end + 1));
        start = end + 1;
        target = SLICE_SIZE;
      }
      position = end + 1;
    }
    if (start < text.length) {
      slices.push(text.slice(start));
    }
    const definitions = text.match(LINK_DEFINITION);
    if (definitions && slices.length > 1) {
      const block = '\n\n' + definitions.join('\n') + '\n';
      return slices.map((slice) => slice + block);
    }
    return slices;
  }

  // The slices to draw: the text whole when it is short enough to draw at once.
  function slicesOf(text) {
    return text.length > PROGRESSIVE_THRESHOLD ? splitMarkdown(text) : [text];
  }

  Quillmere.MarkdownSlices = {
    PROGRESSIVE_THRESHOLD: PROGRESSIVE_THRESHOLD,
    FIRST_SLICE_SIZE: FIRST_SLICE_SIZE,
    SLICE_SIZE: SLICE_SIZE,
    split: splitMarkdown,
    slicesOf: slicesOf,
  };
})(typeof window !== 'undefined' ? window : globalThis);
