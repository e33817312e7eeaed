#!/usr/bin/env node
'use strict';
/*
 * Packs the feedback page for the built-in copy: its scripts, in the order the
 * markup lists them, become one minified file (terser), the scripts it runs
 * later (type text/x-quillmere-later) a second one, and its style sheets one
 * minified sheet (lightningcss), each named by a hash of its content (so it
 * can be cached for good) and each with a source map beside it that leads
 * back to the page's own files; the markup refers to the packed files
 * instead, and preloads the later one so it is at hand when the page runs it.
 * The page files in web/ stay as they are: QUILLMERE_WEB_DIR serves them one
 * by one.
 *
 *   node tools/pack-page.js WEB_DIR OUT_DIR
 *
 * writes OUT_DIR/templates/feedback.html, OUT_DIR/static/js/page-<hash>.js
 * (two of them with later scripts), OUT_DIR/static/css/page-<hash>.css and
 * their .map files (older packed files there are removed).
 */
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const terser = require('terser');
const lightningcss = require('lightningcss');

const SCRIPT_TAG = /^[ \t]*<script\s+src="\/static\/([^"]+)"><\/script>[ \t]*\r?\n/gm;
const LATER_TAG = /^[ \t]*<script\s+type="text\/x-quillmere-later"\s+src="\/static\/([^"]+)"><\/script>[ \t]*\r?\n/gm;
const STYLE_TAG = /^[ \t]*<link\s+rel="stylesheet"\s+href="\/static\/([^"]+)">[ \t]*\r?\n/gm;
const PACKED_FILE = /^page-[0-9a-f]{16}\.(js|css)(\.map)?$/;
// The maps name the page's files by their paths under /static/, where the
// server serves them too, so the browser's tools can show the originals.
const SOURCE_ROOT = '/static/';
// The oldest engines that show the page: WebKitGTK of Debian 12 (Safari 16's
// engine) in the desktop window, and current browsers. The style sheet keeps
// to what they all read.
const STYLE_TARGETS = { safari: 16 << 16, chrome: 109 << 16, firefox: 115 << 16 };

function hashName(folder, text, extension) {
  const hash = crypto.createHash('sha256').update(text).digest('hex').slice(0, 16);
  return `${folder}/page-${hash}.${extension}`;
}

// The packed file ends with the comment that names its map, a file beside it.
function withMap(folder, text, extension, map, comment) {
  const name = hashName(folder, text, extension);
  const mapName = `${name}.map`;
  const packed = `${text}\n${comment(path.posix.basename(mapName))}\n`;
  const mapObject = { ...map, file: path.posix.basename(name), sourceRoot: SOURCE_ROOT };
  return { name, text: packed, mapName, map: JSON.stringify(mapObject) };
}

/** The scripts as one minified program; each file is parsed on its own, as the browser does. */
async function packScripts(names, readStatic) {
  const sources = {};
  for (const name of names) sources[name] = readStatic(name);
  let result;
  try {
    result = await terser.minify(sources, {
      // Immediately run functions keep their parentheses (not `!function`):
      // V8 takes them as the hint to compile the function at once instead of
      // pre-parsing it and parsing it again when it runs.
      compress: { negate_iife: false },
      mangle: true,
      // The vendored libraries' copyright and license notices stay with their code.
      format: { comments: /@license|@preserve|^!|copyright/i, wrap_iife: true },
      sourceMap: { asObject: true },
    });
  } catch (error) {
    const where = error.filename ? ` in ${error.filename}:${error.line}:${error.col}` : '';
    throw new Error(`pack-page: the scripts do not minify${where}: ${error.message}`);
  }
  return withMap('js', result.code, 'js', result.map, (mapName) => `//# sourceMappingURL=${mapName}`);
}

/** The style sheets as one minified sheet, in markup order (the cascade keeps that order). */
async function packStyles(names, readStatic) {
  const ENTRY = 'css/page.css';
  const entry = names.map((name) => `@import "${path.posix.relative('css', name)}";`).join('\n');
  let result;
  try {
    result = await lightningcss.bundleAsync({
      filename: ENTRY,
      minify: true,
      sourceMap: true,
      targets: STYLE_TARGETS,
      // The sheets use no light-dark(); its stand-in custom properties would only add weight.
      exclude: lightningcss.Features.LightDark,
      resolver: {
        read: (file) => (file === ENTRY ? entry : readStatic(file)),
        resolve: (specifier, from) => path.posix.join(path.posix.dirname(from), specifier),
      },
    });
  } catch (error) {
    const at = error.loc ? `:${error.loc.line}:${error.loc.column}` : '';
    const where = error.fileName ? ` in ${error.fileName}${at}` : '';
    throw new Error(`pack-page: the style sheets do not minify${where}: ${error.message}`);
  }
  const map = JSON.parse(result.map.toString());
  return withMap('css', result.code.toString(), 'css', map, (mapName) => `/*# sourceMappingURL=${mapName} */`);
}

// The first tag of a kind points at the packed file; the others go.
function replaceTags(markup, pattern, packedName) {
  let first = true;
  return markup.replace(pattern, (tag) => {
    if (!first) return '';
    first = false;
    return tag.replace(/\/static\/[^"]+/, `/static/${packedName}`);
  });
}

// The later scripts' pack is fetched with the page, so it is at hand when the page runs it.
function withPreload(markup, packedName) {
  if (!/^<\/head>/m.test(markup)) throw new Error('pack-page: the markup has no </head> line for the later scripts\' preload');
  const preload = `  <link rel="preload" href="/static/${packedName}" as="script">\n`;
  return markup.replace(/^<\/head>/m, `${preload}</head>`);
}

/**
 * markup: the template's text; readStatic(relative path under static/) → text.
 * Resolves to { markup, files: { 'js/page-<hash>.js': text, 'js/page-<hash>.js.map': text,
 * (the same for the later scripts' pack), 'css/page-<hash>.css': text,
 * 'css/page-<hash>.css.map': text }, scripts, later, styles }.
 */
async function packPage(markup, readStatic) {
  const scripts = [...markup.matchAll(SCRIPT_TAG)].map((m) => m[1]);
  const later = [...markup.matchAll(LATER_TAG)].map((m) => m[1]);
  const styles = [...markup.matchAll(STYLE_TAG)].map((m) => m[1]);
  if (scripts.length === 0) throw new Error('pack-page: the markup lists no scripts');
  const files = {};
  // Keeps a packed file and its map; their name goes into the markup.
  const keep = (pack) => {
    files[pack.name] = pack.text;
    files[pack.mapName] = pack.map;
    return pack.name;
  };
  let packed = replaceTags(markup, SCRIPT_TAG, keep(await packScripts(scripts, readStatic)));
  if (later.length > 0) {
    const laterName = keep(await packScripts(later, readStatic));
    packed = withPreload(replaceTags(packed, LATER_TAG, laterName), laterName);
  }
  if (styles.length > 0) {
    packed = replaceTags(packed, STYLE_TAG, keep(await packStyles(styles, readStatic)));
  }
  return { markup: packed, files, scripts, later, styles };
}

async function main([webDir, outDir]) {
  if (!webDir || !outDir) throw new Error('usage: pack-page.js WEB_DIR OUT_DIR');
  const markup = fs.readFileSync(path.join(webDir, 'templates', 'feedback.html'), 'utf8');
  const result = await packPage(markup, (name) => fs.readFileSync(path.join(webDir, 'static', name), 'utf8'));
  for (const folder of ['js', 'css']) {
    const dir = path.join(outDir, 'static', folder);
    fs.mkdirSync(dir, { recursive: true });
    for (const old of fs.readdirSync(dir)) {
      if (PACKED_FILE.test(old)) fs.rmSync(path.join(dir, old));
    }
  }
  fs.mkdirSync(path.join(outDir, 'templates'), { recursive: true });
  for (const [name, text] of Object.entries(result.files)) fs.writeFileSync(path.join(outDir, 'static', name), text);
  fs.writeFileSync(path.join(outDir, 'templates', 'feedback.html'), result.markup);
}

if (require.main === module) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { packPage };
