'use strict';
// Every translation key the page uses exists in all three tables, and the tables agree.
//
// Keys are found three ways:
//  - in page scripts: the first argument of t('…') or translate('…') (any receiver: i18nManager.t, this.t, _t),
//    and string literals that are dotted keys of a group the tables have ('status.error');
//  - in markup (web/templates/*.html and markup strings inside scripts): data-i18n,
//    data-i18n-placeholder, data-i18n-title, data-i18n-aria-label;
//  - keys built at run time from the foundation's exported tables (quality levels, time units,
//    message codes, status words).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createPage, REPO } = require('../harness');
const F = require('../foundation');

const LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
const LOCALE_DIR = path.join(REPO, 'web', 'locales');
const JS_DIR = path.join(REPO, 'web', 'static', 'js');
const TEMPLATE_DIR = path.join(REPO, 'web', 'templates');
const FILE_SUFFIX = /\.(js|css|html?|json|png|svg|ico|txt|md|wav|mp3|ogg)$/;

function flatten(node, prefix, out, problems, lang) {
  for (const [name, value] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) flatten(value, key, out, problems, lang);
    else if (typeof value === 'string' && value.length > 0) out.set(key, value);
    else problems.push(`${lang}: ${key} is not a non-empty text`);
  }
  return out;
}

function loadTables() {
  const problems = [];
  const tables = {};
  for (const lang of LANGUAGES) {
    const file = path.join(LOCALE_DIR, `${lang}.json`);
    tables[lang] = flatten(JSON.parse(fs.readFileSync(file, 'utf8')), '', new Map(), problems, lang);
  }
  return { tables, problems };
}

function listFiles(dir, suffix) {
  if (!fs.existsSync(dir)) return [];
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'vendor') out.push(...listFiles(full, suffix));
    } else if (entry.name.endsWith(suffix)) out.push(full);
  }
  return out;
}

const KEY_SHAPE = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z0-9_]+)+$/;
const T_CALL = /(?:^|[^\w$])(?:_?t|translate)\(\s*(['"`])([^'"`$\s]+)\1/g;
// groups named by the page's design, so a literal key of a group no table has yet is still checked
const KNOWN_GROUPS = [
  'app', 'tabs', 'buttons', 'settings', 'feedback', 'fileUpload', 'prompts', 'audio', 'notification',
  'sessionHistory', 'sessionManagement', 'connectionMonitor', 'status', 'timeUnits', 'dynamic',
  'system', 'session', 'file', 'prompt', 'error', 'commandStatus', 'sessionTimeout', 'utils',
];
const I18N_ATTRIBUTE = /data-i18n(?:-placeholder|-title|-aria-label)?\s*=\s*\\?["']([^"'\\]+)\\?["']/g;
const STRING_LITERAL = /(['"])([A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)+)\1/g;

function usedKeys(groups) {
  const used = new Map(); // key → first place it is used
  const note = (key, where) => {
    if (!used.has(key)) used.set(key, where);
  };
  for (const file of listFiles(JS_DIR, '.js')) {
    const rel = path.relative(REPO, file);
    const text = fs.readFileSync(file, 'utf8');
    for (const m of text.matchAll(T_CALL)) if (KEY_SHAPE.test(m[2])) note(m[2], rel);
    for (const m of text.matchAll(I18N_ATTRIBUTE)) note(m[1], rel);
    for (const m of text.matchAll(STRING_LITERAL)) {
      const key = m[2];
      if (groups.has(key.split('.')[0]) && !FILE_SUFFIX.test(key)) note(key, rel);
    }
  }
  for (const file of listFiles(TEMPLATE_DIR, '.html')) {
    const rel = path.relative(REPO, file);
    for (const m of fs.readFileSync(file, 'utf8').matchAll(I18N_ATTRIBUTE)) note(m[1], rel);
  }
  return used;
}

async function runtimeKeys() {
  const page = await createPage({ scripts: F.ALL, routes: { 'GET /api/log-level': { body: {} }, 'GET /api/translations': { body: {} } } });
  try {
    const Q = page.Q;
    const keys = [];
    for (const group of Object.values(Q.Constants.MessageCodes)) keys.push(...Object.values(group));
    keys.push(...Object.keys(Q.Utils.FALLBACK_MESSAGES));
    for (const table of [Q.StatusUtils.SESSION_STATUS_TEXTS, Q.StatusUtils.CONNECTION_STATUS_TEXTS, Q.WebSocketManager.STATUS_TEXTS]) {
      for (const [key] of Object.values(table)) keys.push(key);
    }
    for (const q of Q.StatusUtils.CONNECTION_QUALITY_LEVELS) keys.push(`connectionMonitor.quality.${q.level}`);
    for (const unit of Object.keys(Q.TimeUtils.TIME_UNIT_FALLBACKS)) keys.push(`timeUnits.${unit}`);
    keys.push(...Object.values(Q.ConnectionMonitor.COMPACT_KEYS), 'connectionMonitor.unknown');
    const minimal = [];
    flatten(page.window.i18nManager.getMinimalFallbackTranslations()['zh-TW'], '', new Map(), [], 'minimal').forEach((_, k) => minimal.push(k));
    keys.push(...minimal);
    return keys;
  } finally {
    page.close();
  }
}

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',');

test.describe('translation tables', () => {
  test('every leaf is a non-empty text and the three tables hold the same keys', () => {
    const { tables, problems } = loadTables();
    assert.deepEqual(problems, []);
    const all = new Set(LANGUAGES.flatMap((lang) => [...tables[lang].keys()]));
    const missing = [];
    for (const key of all) for (const lang of LANGUAGES) if (!tables[lang].has(key)) missing.push(`${lang}: ${key}`);
    assert.deepEqual(missing, [], 'keys missing from some tables');
  });

  test('a text has the same {placeholders} in every language', () => {
    const { tables } = loadTables();
    const differing = [];
    for (const [key, text] of tables['zh-TW']) {
      for (const lang of ['zh-CN', 'en']) {
        const other = tables[lang].get(key);
        if (other !== undefined && placeholders(other) !== placeholders(text)) differing.push(`${lang}: ${key}`);
      }
    }
    assert.deepEqual(differing, []);
  });

  test('every key used by the page scripts and the markup exists in all three tables', async () => {
    const { tables } = loadTables();
    const groups = new Set([...KNOWN_GROUPS, ...[...tables['zh-TW'].keys()].map((k) => k.split('.')[0])]);
    const used = usedKeys(groups);
    for (const key of await runtimeKeys()) if (!used.has(key)) used.set(key, 'built at run time');
    const missing = [];
    for (const [key, where] of used) {
      for (const lang of LANGUAGES) if (!tables[lang].has(key)) missing.push(`${lang}: ${key} (${where})`);
    }
    assert.deepEqual(missing.sort(), [], 'keys used by the page but missing from the tables');
  });
});
