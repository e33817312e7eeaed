'use strict';
// A node:test reporter that writes one line per test file: its wall time in
// milliseconds, its path and whether it passed, tab-separated. scripts/test
// reads these lines to name the slowest files. The runner reports each file as
// a top-level test named by its path (https://nodejs.org/api/test.html#event-testcomplete).
module.exports = async function* fileDurations(source) {
  for await (const event of source) {
    const { data } = event;
    if (event.type !== 'test:complete' || data.nesting !== 0 || data.name !== data.file) continue;
    yield `${Math.round(data.details.duration_ms)}\t${data.file}\t${data.details.passed ? 'pass' : 'fail'}\n`;
  }
};
