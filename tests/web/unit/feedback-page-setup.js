'use strict';
// Shared set-up for the feedback page's unit files (not a test file itself).
const { createPage, readTemplate, scriptPathsOf } = require('../harness');

const VENDOR = ['js/vendor/marked.umd.js', 'js/vendor/purify.min.js'];
const FOUNDATION = ['js/modules/utils/utils.js', 'js/modules/utils/dom-utils.js'];
const UI = 'js/modules/ui-manager.js';
const SETTINGS = 'js/modules/settings-manager.js';
const UPLOAD = 'js/modules/file-upload-manager.js';
const IMAGES = 'js/modules/image-handler.js';

/** Every script the served feedback page loads, in its order. */
function pageScripts() {
  return scriptPathsOf(readTemplate('feedback.html'));
}

/** The feedback markup with a chosen set of scripts (no controller start-up unless app.js is among them). */
function markupPage(scripts, extra = {}) {
  return createPage({
    template: 'feedback.html',
    templateValues: { session_id: 'sess-1', project_directory: '/home/me/project' },
    scripts,
    ...extra,
  });
}

/** A 1×1 PNG as the page's File object. */
function imageFile(window, name = 'shot.png', type = 'image/png', bytes = null) {
  const png = bytes || Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
    'base64',
  );
  return new window.File([png], name, { type });
}

/** A file of `size` bytes of the given type. */
function sizedFile(window, name, size, type = 'image/png') {
  return new window.File([new Uint8Array(size)], name, { type });
}

/** Resolve after the page's pending promises and FileReader reads have run. */
async function settle(page, rounds = 20) {
  for (let i = 0; i < rounds; i += 1) {
    await page.flush();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

module.exports = {
  VENDOR, FOUNDATION, UI, SETTINGS, UPLOAD, IMAGES,
  pageScripts, markupPage, imageFile, sizedFile, settle,
};
