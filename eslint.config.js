// Lint for the page layer (browser scripts that share the `Quillmere` global), the
// tests and the tools around them (Node). The checks are the ones that find real
// faults, plus one dialect for every page file: const/let, never var.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['web/static/js/vendor/**', 'build*/**', 'node_modules/**', 'bench/results/**'] },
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
    files: ['tests/**/*.js', 'bench/**/*.js', 'tools/**/*.js', 'scripts/**/*.js', 'eslint.config.js'],
    languageOptions: { sourceType: 'commonjs', ecmaVersion: 2022, globals: { ...globals.node } },
  },
  {
    rules: {
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
];
