#!/usr/bin/env node
'use strict';
/*
 * Packs the feedback page for the built-in copy: its scripts, in the order the
 * markup lists them, become one file, and its style sheets another, each named
 * by a hash of its content (so it can be cached for good); the markup refers to
 * the two instead. The page files in web/ stay as they are: QUILLMERE_WEB_DIR
 * serves them one by one.
 *
 *   node tools/pack-page.js WEB_DIR OUT_DIR
 *
 * writes OUT_DIR/templates/feedback.html, OUT_DIR/static/js/page-<hash>.js and
 * OUT_DIR/static/css/page-<hash>.css (older packed files there are removed).
 */
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const SCRIPT_TAG = /^[ \t]*<script\s+src="\/static\/([^"]+)"><\/script>[ \t]*\r?\n/gm;
const STYLE_TAG = /^[ \t]*<link\s+rel="stylesheet"\s+href="\/static\/([^"]+)">[ \t]*\r?\n/gm;

function hashName(folder, text, extension) {
  const hash = crypto.createHash('sha256').update(text).digest('hex').slice(0, 16);
  return `${folder}/page-${hash}.${extension}`;
}

// Each file ends its own statement and line; a source map comment would point
// the browser at a map of one file only, so it goes.
function join(texts) {
  return texts.map((text) => text.replace(/^\/\/# sourceMappingURL=.*$/gm, '').trimEnd() + '\n;\n').join('');
}

/**
 * markup: the template's text; readStatic(relative path under static/) → text.
 * Returns { markup, files: { 'js/page-<hash>.js': text, 'css/page-<hash>.css': text }, scripts, styles }.
 */
function packPage(markup, readStatic) {
  const scripts = [...markup.matchAll(SCRIPT_TAG)].map((m) => m[1]);
  const styles = [...markup.matchAll(STYLE_TAG)].map((m) => m[1]);
  if (scripts.length === 0) throw new Error('pack-page: the markup lists no scripts');
  const script = join(scripts.map(readStatic));
  const style = styles.map((name) => readStatic(name).trimEnd() + '\n').join('');
  const scriptName = hashName('js', script, 'js');
  const styleName = hashName('css', style, 'css');
  let packed = markup;
  let firstScript = true;
  packed = packed.replace(SCRIPT_TAG, (tag) => {
    if (!firstScript) return '';
    firstScript = false;
    return tag.replace(/\/static\/[^"]+/, `/static/${scriptName}`);
  });
  if (styles.length > 0) {
    let firstStyle = true;
    packed = packed.replace(STYLE_TAG, (tag) => {
      if (!firstStyle) return '';
      firstStyle = false;
      return tag.replace(/\/static\/[^"]+/, `/static/${styleName}`);
    });
  }
  const files = { [scriptName]: script };
  if (styles.length > 0) files[styleName] = style;
  return { markup: packed, files, scripts, styles };
}

function main([webDir, outDir]) {
  if (!webDir || !outDir) throw new Error('usage: pack-page.js WEB_DIR OUT_DIR');
  const markup = fs.readFileSync(path.join(webDir, 'templates', 'feedback.html'), 'utf8');
  const result = packPage(markup, (name) => fs.readFileSync(path.join(webDir, 'static', name), 'utf8'));
  for (const folder of ['js', 'css']) {
    const dir = path.join(outDir, 'static', folder);
    fs.mkdirSync(dir, { recursive: true });
    for (const old of fs.readdirSync(dir)) {
      if (/^page-[0-9a-f]{16}\.(js|css)$/.test(old)) fs.rmSync(path.join(dir, old));
    }
  }
  fs.mkdirSync(path.join(outDir, 'templates'), { recursive: true });
  for (const [name, text] of Object.entries(result.files)) fs.writeFileSync(path.join(outDir, 'static', name), text);
  fs.writeFileSync(path.join(outDir, 'templates', 'feedback.html'), result.markup);
}

if (require.main === module) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}

module.exports = { packPage };
