'use strict';
// A page that stops reading while its command prints as fast as it can: the
// server holds only its bounded queue (the command waits on its own output, as
// in a terminal), output flows again when the page reads, and the command ends
// with the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startServer, openPage } = require('./server_harness.js');
const { processExit } = require('./support/desktop');

function rssMegabytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

function processExists(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('`yes` to a page that stops reading keeps the server small, resumes, and ends with the page', { timeout: 120000 }, async () => {
  const server = await startServer();
  try {
    const page = await openPage(server.base);
    const before = rssMegabytes(server.child.pid);
    page.send({ type: 'run_command', command: 'yes' });
    await page.next('command_output');
    page.ws._socket.pause(); // a frozen tab: nothing more is read from the socket
    let peak = before;
    for (let i = 0; i < 40; i += 1) {
      await sleep(150);
      peak = Math.max(peak, rssMegabytes(server.child.pid));
    }
    // Unbounded, this grows by hundreds of MB a second.
    assert.ok(peak - before < 48, `server grew from ${before.toFixed(1)} MB to ${peak.toFixed(1)} MB`);
    const pid = Number(/command (\d+) started/.exec(server.log.text)[1]);
    assert.ok(processExists(pid), 'the command waits on its output instead of ending');

    page.messages.length = 0;
    page.ws._socket.resume();
    await page.next((m) => m.type === 'command_output' && page.messages.length > 50, 30000);
    page.ws.terminate();
    await processExit(pid, 'the command, once its page was gone', 20000);
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log.text.slice(-3000)}`;
    throw error;
  } finally {
    await server.stop();
  }
});
