'use strict';
// Each conformance scenario's verdict against the baseline of expected failures.
// A scenario passes when none of its checks failed or warned (the suite's own
// baseline counts a warning as a failure too). The run fails on a failure the
// baseline does not name, and on a baseline entry that now passes or names a
// scenario the suite no longer runs, so the baseline stays true.

function outcome(checks) {
  if (checks.some((check) => check.status === 'FAILURE')) return 'fail';
  if (checks.some((check) => check.status === 'WARNING')) return 'warn';
  return 'pass';
}

// The checks worth a line when a scenario did not pass: failures and warnings.
function findings(checks) {
  return checks
    .filter((check) => check.status === 'FAILURE' || check.status === 'WARNING')
    .map((check) => `${check.status} ${check.id}: ${check.errorMessage || check.description}`);
}

// `results`: [{ scenario, checks }]; `baseline`: { scenario: reason }.
// Returns { ok, lines }: one line per scenario (and per stale entry), then the
// findings of every scenario whose verdict is unexpected.
function judge(results, baseline) {
  const lines = [];
  const details = [];
  let ok = true;
  const width = Math.max(0, ...results.map(({ scenario }) => scenario.length));
  for (const { scenario, checks } of results) {
    const seen = outcome(checks);
    const reason = baseline[scenario];
    const counts = `${checks.filter((c) => c.status === 'SUCCESS').length} passed`;
    let verdict;
    if (seen === 'pass' && reason === undefined) verdict = `ok        ${counts}`;
    else if (seen !== 'pass' && reason !== undefined) verdict = `expected  ${seen}: ${reason}`;
    else if (seen === 'pass') verdict = `STALE     passes now; remove it from the baseline (${reason})`;
    else verdict = `UNEXPECTED ${seen}`;
    const unexpected = (seen === 'pass') === (reason !== undefined);
    if (unexpected) {
      ok = false;
      if (seen !== 'pass') details.push(`${scenario}:`, ...findings(checks).map((line) => `  ${line}`));
    }
    lines.push(`${seen.padEnd(4)}  ${scenario.padEnd(width)}  ${verdict}`);
  }
  const ran = new Set(results.map(({ scenario }) => scenario));
  for (const scenario of Object.keys(baseline).filter((name) => !ran.has(name))) {
    ok = false;
    lines.push(`----  ${scenario.padEnd(width)}  STALE     the suite ran no such scenario; remove it from the baseline`);
  }
  return { ok, lines: details.length ? [...lines, '', ...details] : lines };
}

module.exports = { judge, outcome };
