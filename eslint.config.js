// Lint for the page layer (browser scripts that share the `Quillmere` global), the
// tests and the tools around them (Node). The checks are the ones that find real
// faults, plus one dialect for every page file: const/let, never var.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['web/static/js/vendor/**', 'build*/**', 'node_modules/**', 'bench/results/**', '.cache/**'] },
  js.configs.recommended,
  {
    files: ['web/static/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      ecmaVersion: 2022,
      globals: { ...globals.browser, Quillmere: 'writable', marked: 'readonly', DOMPurify: 'readonly' },
    },
  },
  {
    files: ['tests/**/*.js', 'bench/**/*.js', 'bench/page/run', 'tools/**/*.js', 'scripts/**/*.js', 'eslint.config.js'],
    // Test and benchmark code also runs functions inside the page (page.evaluate), hence the browser names.
    languageOptions: { sourceType: 'commonjs', ecmaVersion: 2022, globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
];
