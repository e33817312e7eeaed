'use strict';
// What a test needs from the machine. Under CI=true a test that cannot run fails,
// naming what is missing, so CI never passes by running nothing; elsewhere it is
// skipped with one line saying why.
const { execFileSync } = require('node:child_process');

const IN_CI = process.env.CI === 'true';

/** Why `tool` cannot be used (run as `tool ...probe`), or null when it runs. */
function missingTool(tool, ...probe) {
  try {
    execFileSync(tool, probe, { stdio: 'ignore', timeout: 20000 });
    return null;
  } catch (error) {
    return error.code === 'ENOENT' ? `${tool} is not installed` : `${tool} ${probe.join(' ')} failed: ${error.message}`;
  }
}

/**
 * Ends test `t` when `why` (a reason, or null when the test can run) says it cannot run:
 * throws under CI, skips elsewhere. True when the test was skipped and should return.
 */
function skipOrFail(t, why) {
  if (!why) return false;
  if (IN_CI) throw new Error(`cannot run under CI: ${why}`);
  t.skip(why);
  return true;
}

/**
 * Like skipOrFail, for one `part` of test `t` (a case of its table): throws under CI,
 * else notes in one line that the part is left out. True when it is left out.
 */
function leftOutOrFail(t, part, why) {
  if (!why) return false;
  if (IN_CI) throw new Error(`cannot run ${part} under CI: ${why}`);
  t.diagnostic(`${part} is left out: ${why}`);
  return true;
}

module.exports = { missingTool, skipOrFail, leftOutOrFail };
