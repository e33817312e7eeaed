'use strict';
// Each interop test file runs in a network namespace of its own that has only
// loopback, so the client, the stand-in model and the feedback server it starts
// can reach nothing off the machine, and two files can use the same ports.
// Called first thing in a test file: outside a namespace it starts the file again
// inside a new one and leaves with its exit status (the test runner reads the
// inner run's report, which goes to the same stdout).
const { spawnSync } = require('node:child_process');
const os = require('node:os');

const MARK = 'QUILLMERE_INTEROP_NETNS';

function onlyLoopback() {
  const names = Object.keys(os.networkInterfaces());
  return names.length === 1 && names[0] === 'lo';
}

function runInOwnNetwork(filename) {
  if (process.env[MARK]) {
    if (!onlyLoopback()) throw new Error(`expected only loopback in the test's network namespace, found ${Object.keys(os.networkInterfaces())}`);
    return;
  }
  // A user namespace maps the caller to root where it is not root already.
  const user = process.getuid() === 0 ? [] : ['--map-root-user'];
  // setpriv: the namespace ends with the runner that started this file, even if it is killed.
  const inner = 'ip link set lo up && exec "$@"';
  const command = [
    'setpriv', '--pdeathsig', 'TERM', '--',
    'unshare', ...user, '--net', '--fork', '--kill-child=TERM', '--',
    'sh', '-c', inner, 'sh', process.execPath, ...process.execArgv, filename,
  ];
  const run = spawnSync(command[0], command.slice(1), { stdio: 'inherit', env: { ...process.env, [MARK]: '1' } });
  if (run.error) {
    process.stderr.write(`cannot start ${command[0]} for a network namespace: ${run.error.message}\n`);
    process.exit(1);
  }
  process.exit(run.status ?? 1);
}

module.exports = { runInOwnNetwork };
