'use strict';
// The timings scripts/test prints at its end: the stage table from `timed`, and the
// slowest test files gathered from node's file-durations reporter and CTest's JUnit file.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const TIMING = path.join(ROOT, 'scripts', 'lib', 'timing.sh');

function bash(script, dir) {
  // Without this runner's own marker, so the inner `node --test` runs its files.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  return execFileSync('bash', ['-c', `set -euo pipefail; source scripts/lib/node.sh; source "$0"; ${script}`, TIMING],
    { cwd: ROOT, encoding: 'utf8', env: { ...env, QUILLMERE_TIMING_DIR: dir } });
}

test('the report names every stage with its result and the ten slowest files across node and CTest', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-timing-'));
  try {
    // Two stages through `timed`, one failing; the run goes on, as scripts/test's `|| status=1` does.
    bash('timed "page tests" true; timed e2e false || true', dir);
    // Two node files through the reporter itself: each is noted once, with its result.
    const files = ['passes', 'fails'].map((name) => path.join(dir, `${name}.test.js`));
    fs.writeFileSync(files[0], "require('node:test')('t', () => {});");
    fs.writeFileSync(files[1], "require('node:test')('t', () => { throw new Error('x'); });");
    bash(`node_test_reporters reporters; node --test "\${reporters[@]}" ${files.join(' ')} >/dev/null || true`, dir);
    const noted = fs.readdirSync(dir).filter((name) => /^node-.*\.tsv$/.test(name))
      .flatMap((name) => fs.readFileSync(path.join(dir, name), 'utf8').split('\n').filter(Boolean));
    assert.deepEqual(noted.map((line) => line.split('\t').slice(1)).sort(), [[files[1], 'fail'], [files[0], 'pass']]);
    // More files than the report lists, with known times: eight from node, two from CTest.
    const known = Array.from({ length: 8 }, (_, i) => `${(i + 1) * 10000}\t${path.join(ROOT, `tests/e2e/f${i + 1}.test.js`)}\t${i === 7 ? 'fail' : 'pass'}`);
    fs.writeFileSync(path.join(dir, 'node-known.tsv'), `${known.join('\n')}\n`);
    fs.writeFileSync(path.join(dir, 'ctest-build.xml'), `<?xml version="1.0"?><testsuite>
      <testcase name="Store.Slow" classname="Store.Slow" time="99.5" status="run"></testcase>
      <testcase name="Store.Quick" classname="Store.Quick" time="0.001" status="run"></testcase></testsuite>`);

    const report = bash('timing_report', dir).split('\n');
    assert.match(report.find((l) => l.startsWith('page tests')), /^page tests +\d+\.\ds +ok$/);
    assert.match(report.find((l) => l.startsWith('e2e')), /^e2e +\d+\.\ds +failed \(1\)$/);
    const slowest = report.slice(report.findIndex((l) => /slowest/.test(l)) + 1).filter(Boolean);
    assert.equal(slowest.length, 10, report.join('\n'));
    assert.match(slowest[0], /^ +1m40s {2}build: Store\.Slow$/);
    assert.match(slowest[1], /^ +1m20s {2}tests\/e2e\/f8\.test\.js \(fail\)$/, 'slowest first, a failed file marked');
    assert.match(slowest[8], /^ +10\.0s {2}tests\/e2e\/f1\.test\.js$/);
    assert.match(slowest[9], /(passes|fails)\.test\.js/, 'then the quicker of what the reporter noted');
    assert.ok(!report.some((l) => /Store\.Quick/.test(l)), 'the quickest is left out');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
