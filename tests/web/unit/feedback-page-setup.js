'use strict';
// Shared set-up for the feedback page's unit files (not a test file itself).
const fs = require('node:fs');
const path = require('node:path');
const { createPage, readTemplate, scriptPathsOf, laterScriptPathsOf, REPO, STATIC_DIR } = require('../harness');

const VENDOR = ['js/vendor/marked.umd.js', 'js/vendor/purify.min.js'];
const FOUNDATION = ['js/modules/utils/utils.js', 'js/modules/utils/dom-utils.js'];
const SUMMARY = [
  'js/modules/utils/main-thread.js',
  'js/modules/summary/markdown-slices.js',
  'js/modules/summary/summary-renderer.js',
  'js/modules/summary/summary-drawing.js',
];
const UI = 'js/modules/ui-manager.js';
const SETTINGS = ['js/modules/settings/settings-record.js', 'js/modules/settings/settings-tab.js'];
const UPLOAD = 'js/modules/reply/file-upload-manager.js';
const IMAGES = 'js/modules/reply/image-handler.js';

/** Every script the served feedback page loads, in its order. */
function pageScripts() {
  return scriptPathsOf(readTemplate('feedback.html'));
}

/** The scripts the served page loads itself once it is ready, in their order. */
function laterScripts() {
  return laterScriptPathsOf(readTemplate('feedback.html'));
}

/** `serves` for a page: each script under web/static at its address, or the text `replaced` gives for it. */
function servedScripts(names, replaced = {}) {
  return Object.fromEntries(names.map((name) => [`/static/${name}`,
    Object.hasOwn(replaced, name) ? replaced[name] : fs.readFileSync(path.join(STATIC_DIR, name), 'utf8')]));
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

/** The three locale tables, as GET /api/translations answers them. */
function translations() {
  const read = (lang) => JSON.parse(fs.readFileSync(path.join(REPO, 'web', 'locales', `${lang}.json`), 'utf8'));
  return { 'zh-TW': read('zh-TW'), 'zh-CN': read('zh-CN'), en: read('en') };
}

const SESSION = { session_id: 'sess-1', summary: 'Work done', project_directory: '/home/me/project', status: 'waiting' };

/**
 * Every request the started feedback page makes, answered as a server with an
 * empty store answers it: translations, log level, settings, the current
 * session, the saved draft, the history and their saves.
 */
function serverRoutes() {
  const saved = { body: { status: 'success' } };
  return {
    'GET /api/translations': { body: translations() },
    'GET /api/log-level': { body: { logLevel: 'info' } },
    'GET /api/load-settings': { body: {} },
    'POST /api/save-settings': saved,
    'GET /api/current-session': { body: SESSION },
    'GET /api/draft': { body: { draft: null } },
    'POST /api/draft': saved,
    'GET /api/all-sessions': { body: { sessions: [] } },
    'POST /api/save-session-history': saved,
    'POST /api/add-user-message': saved,
  };
}

/**
 * The served feedback page with every script (or `scripts`), loaded while the
 * markup is parsed as a browser loads it; `routes` replace answers of serverRoutes().
 */
function servedPage({ scripts = pageScripts(), routes = {}, ...extra } = {}) {
  return markupPage(scripts, {
    loadWhile: 'parsing',
    language: 'zh-TW',
    ...extra,
    routes: { ...serverRoutes(), ...routes },
  });
}

/**
 * A settings store on the fake server: a save replaces `stored` and is listed
 * in `saves`; a load answers `stored`. A test may change `stored` to play
 * another window's save. Pass `routes` to servedPage.
 */
function settingsStore(settings = {}) {
  const store = { stored: JSON.parse(JSON.stringify(settings)), saves: [] };
  store.routes = {
    'GET /api/load-settings': () => ({ body: store.stored }),
    'POST /api/save-settings': (call) => {
      store.stored = call.json();
      store.saves.push(store.stored);
      return { body: { status: 'success' } };
    },
  };
  return store;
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
  VENDOR, FOUNDATION, SUMMARY, UI, SETTINGS, UPLOAD, IMAGES, SESSION,
  pageScripts, laterScripts, servedScripts, markupPage, translations, serverRoutes, servedPage, settingsStore, imageFile, sizedFile, settle,
};
