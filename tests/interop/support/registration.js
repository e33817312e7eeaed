'use strict';
// How each client is told about the feedback server: exactly what
// `quillmere setup CLIENT` prints, read from the binary at test time, then changed
// as little as a test needs: the server runs behind mcp-tap.js (which logs the
// messages and starts the printed command with the printed arguments) and gets a
// few more environment variables (no window; a short client deadline).
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { SERVER_BIN } = require('../../e2e/support/launch');

const TAP = path.join(__dirname, 'mcp-tap.js');

function printed(client) {
  return execFileSync(SERVER_BIN, ['setup', client], { encoding: 'utf8' });
}

/** The printed text without its `#` comment lines (the JSON blocks carry them above). */
function withoutComments(text) {
  return text.split('\n').filter((line) => !line.startsWith('#')).join('\n');
}

/** A registered server entry run behind the tap, with `env` added to its own. */
function tapped(entry, { tapLog, env }) {
  return {
    ...entry,
    command: process.execPath,
    args: [TAP, tapLog, '--', entry.command, ...(entry.args || [])],
    env: { ...(entry.env || {}), ...env },
  };
}

module.exports = { printed, withoutComments, tapped };
