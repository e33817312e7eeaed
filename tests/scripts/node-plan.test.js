'use strict';
// What bootstrap does about Node.js on a machine, from what `node --version` printed:
// a stock Debian 12 has none until Debian's nodejs is installed, then one too old for
// the page tests, so the pinned Node from the npm registry must take over.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const LIB = path.join(__dirname, '..', '..', 'scripts', 'lib', 'node.sh');

function bash(script, ...args) {
  return execFileSync('bash', ['-c', `source "$0"; ${script}`, LIB, ...args], { encoding: 'utf8' }).trim();
}

test('the bootstrap picks Debian, the pinned or the system Node by the version found', () => {
  const cases = [
    { found: '', plan: 'debian', why: 'no node at all' },
    { found: 'v18.20.4', plan: 'pinned', why: "Debian 12's own nodejs" },
    { found: 'v20.18.3', plan: 'pinned', why: 'same major, older minor' },
    { found: 'v20.19.0', plan: 'system', why: 'exactly the minimum' },
    { found: 'v20.20.2', plan: 'system', why: 'newer patch' },
    { found: 'v22.1.0', plan: 'system', why: 'newer major (compared as numbers, not text)' },
    { found: 'v9.0.0', plan: 'pinned', why: 'single-digit major sorts below 20' },
    { found: 'not a version', plan: 'pinned', why: 'unreadable output' },
  ];
  for (const { found, plan, why } of cases) {
    assert.equal(bash('node_plan "$1" 20.19', found), plan, `${why} (${JSON.stringify(found)})`);
  }
});

test("the minimum is package.json's engines entry and the pinned Node satisfies it", () => {
  const required = bash('node_required');
  assert.equal(required, require('../../package.json').engines.node.replace(/^>=\s*/, ''));
  const pinned = bash('echo "$quillmere_node_pinned"');
  assert.equal(bash('node_plan "v$1" "$2"', pinned, required), 'system');
});
