#!/usr/bin/env node
'use strict';
/*
 * Packs the feedback view (web/templates/view.html), the page as an MCP Apps
 * view, into one document with nothing to load: the view's style sheet, the
 * texts it shows in every language, the page's scripts it shares (Markdown,
 * sanitiser, SummaryRenderer, the prompt insertion), the ext-apps `App` class
 * (bundled from npm by esbuild) and the view's own scripts, all inline and
 * minified.
 *
 *   node tools/pack-view.js WEB_DIR OUT_FILE
 */
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');

// The page's scripts the view runs, in order, under WEB_DIR/static/.
const SCRIPTS = [
  'js/vendor/marked.umd.js',
  'js/vendor/purify.min.js',
  'js/modules/utils/utils.js',
  'js/modules/summary/summary-renderer.js',
  'js/modules/prompt/prompt-input-buttons.js',
  'js/modules/channel/app-channel.js',
  'js/view.js',
];
const STYLES = ['css/view.css'];
// The translation sections the view's texts come from.
const TEXT_SECTIONS = ['app', 'summary', 'feedback', 'status', 'buttons', 'fileUpload', 'prompts'];
const LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
// The engines that show views: current browsers' frames.
const TARGET = ['chrome109', 'firefox115', 'safari16'];

// Inline text must not close its element early.
function inlineScript(code) {
  return `<script>${code.replace(/<\/script/gi, '<\\/script')}</script>`;
}

async function appClass() {
  const result = await esbuild.build({
    stdin: {
      contents: "import { App } from '@modelcontextprotocol/ext-apps';\n" +
        'const Quillmere = (globalThis.Quillmere = globalThis.Quillmere || {});\nQuillmere.McpApp = App;\n',
      resolveDir: path.join(__dirname, '..'),
      loader: 'js',
    },
    bundle: true,
    minify: true,
    format: 'iife',
    target: TARGET,
    legalComments: 'inline',
    write: false,
  });
  return result.outputFiles[0].text;
}

async function main() {
  const [webDir, outFile] = process.argv.slice(2);
  if (!webDir || !outFile) throw new Error('usage: pack-view.js WEB_DIR OUT_FILE');
  const readStatic = (name) => fs.readFileSync(path.join(webDir, 'static', name), 'utf8');
  const template = fs.readFileSync(path.join(webDir, 'templates', 'view.html'), 'utf8');

  const styles = await Promise.all(
    STYLES.map(async (name) => (await esbuild.transform(readStatic(name), { loader: 'css', minify: true })).code),
  );
  const texts = {};
  for (const language of LANGUAGES) {
    const table = JSON.parse(fs.readFileSync(path.join(webDir, 'locales', `${language}.json`), 'utf8'));
    texts[language] = Object.fromEntries(TEXT_SECTIONS.map((section) => [section, table[section]]));
  }
  const scripts = [];
  for (const name of SCRIPTS) {
    if (name === 'js/modules/channel/app-channel.js') scripts.push(await appClass());
    const code = readStatic(name);
    scripts.push((await esbuild.transform(code, { loader: 'js', minify: true, target: TARGET, legalComments: 'inline' })).code);
  }

  const fill = (marker, text) => {
    if (!template.includes(marker)) throw new Error(`pack-view: the template has no ${marker}`);
    return (markup) => markup.replace(marker, () => text);
  };
  let document = template;
  document = fill('<!-- view:styles -->', `<style>${styles.join('\n')}</style>`)(document);
  document = fill(
    '<!-- view:translations -->',
    `<script type="application/json" id="viewTranslations">${JSON.stringify(texts).replace(/</g, '\\u003c')}</script>`,
  )(document);
  document = fill('<!-- view:scripts -->', scripts.map(inlineScript).join('\n'))(document);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, document);
}

main().catch((error) => {
  console.error(`pack-view: ${error.message}`);
  process.exit(1);
});
