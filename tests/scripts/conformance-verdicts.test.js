'use strict';
// The conformance stage's verdicts: a scenario's result against the baseline of
// expected failures, which must stay true in both directions.
const test = require('node:test');
const assert = require('node:assert/strict');
const { judge } = require('../conformance/verdicts');

const PASSED = [{ id: 'a', status: 'SUCCESS' }, { id: 'b', status: 'INFO' }];
const WARNED = [{ id: 'a', status: 'SUCCESS' }, { id: 'retry', status: 'WARNING', errorMessage: 'no retry field' }];
const FAILED = [{ id: 'a', status: 'FAILURE', errorMessage: 'Unknown tool: test_simple_text' }, ...WARNED];

test('a scenario passes only with no failed or warning check, and the baseline must name exactly the others', () => {
  const cases = [
    { why: 'passes, not in the baseline', checks: PASSED, baseline: {}, ok: true, line: /^pass {2}s {2}ok/ },
    { why: 'fails as the baseline says', checks: FAILED, baseline: { s: 'fixture tool' }, ok: true, line: /expected {2}fail: fixture tool/ },
    { why: 'a warning counts as not passing', checks: WARNED, baseline: { s: 'no retry yet' }, ok: true, line: /^warn .*expected/ },
    { why: 'fails unexpectedly', checks: FAILED, baseline: {}, ok: false, line: /UNEXPECTED fail/ },
    { why: 'warns unexpectedly', checks: WARNED, baseline: {}, ok: false, line: /UNEXPECTED warn/ },
    { why: 'passes though the baseline expects a failure', checks: PASSED, baseline: { s: 'old reason' }, ok: false, line: /STALE .*old reason/ },
    { why: 'no checks at all pass', checks: [], baseline: {}, ok: true, line: /^pass/ },
  ];
  for (const { why, checks, baseline, ok, line } of cases) {
    const verdict = judge([{ scenario: 's', checks }], baseline);
    assert.equal(verdict.ok, ok, why);
    assert.match(verdict.lines[0], line, why);
  }
});

test('an unexpected verdict names its failing checks, and a baseline entry for a scenario not run is stale', () => {
  const unexpected = judge([{ scenario: 'tools-call-simple-text', checks: FAILED }], {});
  assert.ok(unexpected.lines.includes('  FAILURE a: Unknown tool: test_simple_text'), unexpected.lines.join('\n'));
  assert.ok(unexpected.lines.includes('  WARNING retry: no retry field'), unexpected.lines.join('\n'));

  const gone = judge([{ scenario: 'ping', checks: PASSED }], { 'renamed-scenario': 'reason' });
  assert.equal(gone.ok, false);
  assert.match(gone.lines.at(-1), /renamed-scenario .*STALE .*ran no such scenario/);
});
