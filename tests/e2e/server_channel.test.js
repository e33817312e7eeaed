'use strict';
// The WebSocket message catalogue of `quillmere serve`, both ways, with a scripted page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { startServer, startMcp, openPage, api, PNG_BASE64 } = require('./server_harness.js');
const { step } = require('./support/steps');

// Processes of a group, with the zombies among them only when `serverPid` is
// their parent (the server must reap its own children; orphans belong to init).
function processesInGroup(pgid, serverPid) {
  const out = execFileSync('ps', ['-eo', 'pid=,ppid=,pgid=,stat='], { encoding: 'utf8' });
  return out
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((cols) => cols.length === 4 && Number(cols[2]) === pgid)
    .filter((cols) => !cols[3].startsWith('Z') || Number(cols[1]) === serverPid);
}

// A process's open descriptors as [number, what it points to] (one closed meanwhile is left out).
function openDescriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).flatMap((fd) => {
    try {
      return [[Number(fd), fs.readlinkSync(`/proc/${pid}/fd/${fd}`)]];
    } catch {
      return [];
    }
  });
}

async function waitFor(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

test('status, heartbeat, ping and bad frames', async () => {
  const server = await startServer(['serve', '--demo'], { QUILLMERE_PING_INTERVAL: '0.2' });
  try {
    const page = await openPage(server.base);
    page.send({ type: 'get_status' });
    const status = await page.next('status_update');
    assert.equal(status.status_info.status, 'waiting');
    assert.ok(status.status_info.session_id);
    assert.ok(Number.isInteger(status.status_info.created_at));

    page.send({ type: 'heartbeat', tabId: null, timestamp: 1234 });
    assert.equal((await page.next('heartbeat_response')).timestamp, 1234);

    const ping = await page.next('ping');
    assert.equal(typeof ping.timestamp, 'number');
    page.send({ type: 'pong', timestamp: ping.timestamp });

    const bad = [
      ['not json at all', /not a JSON object/],
      ['[1,2,3]', /not a JSON object/],
      [JSON.stringify({ no: 'type' }), /no `type`/],
      [JSON.stringify({ type: 'submit_feedback', feedback: 'x', images: [{ name: 'a.png', type: 'image/png' }] }), /no base64/],
      [JSON.stringify({ type: 'submit_feedback', feedback: 'x', images: [{ name: 'a.png', type: 'image/png', data: 'not*base64!' }] }), /not valid base64/],
      [JSON.stringify({ type: 'submit_feedback', feedback: 'x', images: [{ name: 'a.bin', data: 'AAAAAAAA' }] }), /not a known image format/],
      [JSON.stringify({ type: 'submit_feedback', feedback: 'x', images: 'oops' }), /list of image records/],
    ];
    for (const [frame, pattern] of bad) {
      page.send(frame);
      assert.match((await page.next('error')).message, pattern, frame);
    }
    page.send({ type: 'something_new' });
    // The session is still waiting after all of that: nothing bad was delivered.
    page.send({ type: 'get_status' });
    assert.equal((await page.next('status_update')).status_info.status, 'waiting');
    // The log travels on another pipe than the socket: give it a moment to arrive.
    assert.ok(await waitFor(() => /unknown message type `something_new`/.test(server.log.text)), 'unknown type is logged');
    await page.close();
  } finally {
    await server.stop();
  }
});

test('timeout settings are echoed to the other pages and user_timeout ends the session', async () => {
  const server = await startServer(['serve', '--demo']);
  try {
    const a = await openPage(server.base);
    const b = await openPage(server.base);
    a.send({ type: 'update_timeout_settings', settings: { enabled: true, seconds: 600 } });
    assert.deepEqual((await b.next('update_timeout_settings')).settings, { enabled: true, seconds: 600 });

    a.send({ type: 'user_timeout', timestamp: Date.now() });
    const update = await b.next((m) => m.type === 'status_update' && m.status_info.status === 'timeout');
    assert.ok(update.status_info.session_id);
    assert.equal((await (await api(server.base, '/api/current-session')).json()).status, 'timeout');
    assert.ok(!a.messages.some((m) => m.type === 'update_timeout_settings'), 'the sender is not echoed');
    await a.close();
    await b.close();
  } finally {
    await server.stop();
  }
});

test('every connected page learns of a new session, and the server says goodbye when it stops', async () => {
  const server = await startMcp();
  try {
    const pages = [await openPage(server.base), await openPage(server.base)];
    const call = step('the call shown on two pages', server.client.callTool({ name: 'interactive_feedback', arguments: { summary: 'two pages', timeout: 30 } }));
    const ids = [];
    for (const page of pages) ids.push((await page.next('session_updated')).session_info.session_id);
    assert.equal(ids[0], ids[1]);
    pages[0].send({ type: 'submit_feedback', feedback: 'from page one', images: [] });
    await pages[0].next('feedback_received');
    // The other page sees the new status; the one that replied is not sent a status update on top.
    assert.equal((await pages[1].next('status_update')).status_info.status, 'feedback_submitted');
    assert.equal((await call).content[0].text, 'from page one');

    await server.client.close();  // closing stdin ends the server cleanly
    for (const page of pages) {
      assert.equal(typeof (await page.next('desktop_close_request')).message, 'string');
      assert.equal((await page.closed).code, 1001);
    }
  } finally {
    await server.close();
  }
});

test('commands stream their output and end with their exit code or an error', async () => {
  const server = await startServer(['serve', '--demo']);
  try {
    const page = await openPage(server.base);
    const cases = [
      { command: 'printf "héllo wörld\\n"; echo oops >&2; exit 3', output: /héllo wörld\n[\s\S]*oops/, exit: 3 },
      { command: 'pwd', output: new RegExp(process.cwd().replace(/[/]/g, '\\/')), exit: 0 },
      // Output split in the middle of a character still arrives as whole characters.
      { command: "printf '\\303'; sleep 0.2; printf '\\251\\n'", output: /^é\n$/, exit: 0 },
    ];
    for (const c of cases) {
      page.send({ type: 'run_command', command: c.command });
      let output = '';
      for (;;) {
        const m = await page.next((x) => x.type.startsWith('command_'));
        if (m.type === 'command_output') output += m.output;
        else {
          assert.equal(m.type, 'command_complete', c.command);
          assert.equal(m.exit_code, c.exit, c.command);
          break;
        }
      }
      assert.match(output, c.output, c.command);
    }
    page.send({ type: 'run_command', command: '' });
    assert.match((await page.next('command_error')).error, /no command/);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('at most four commands run at once; a time-out kills the whole group, a closed page kills its commands', async () => {
  const server = await startServer(['serve', '--demo'], { QUILLMERE_COMMAND_TIMEOUT: '2' });
  try {
    const page = await openPage(server.base);
    // Each prints its process group, then leaves a background child behind and waits.
    for (let i = 0; i < 4; i += 1) page.send({ type: 'run_command', command: 'echo "pgid $(ps -o pgid= $$)"; sleep 30 & sleep 30' });
    const groups = [];
    while (groups.length < 4) {
      const m = await page.next('command_output');
      const match = /pgid\s+(\d+)/.exec(m.output);
      if (match) groups.push(Number(match[1]));
    }
    page.send({ type: 'run_command', command: 'echo fifth' });
    assert.match((await page.next('command_error')).error, /too many commands/);
    for (const pgid of groups) assert.ok(processesInGroup(pgid, server.child.pid).length >= 2, 'shell and background child run');

    for (let i = 0; i < 4; i += 1) assert.match((await page.next('command_error', 20000)).error, /timed out/);
    for (const pgid of groups) {
      assert.ok(await waitFor(() => processesInGroup(pgid, server.child.pid).length === 0), `group ${pgid} is gone, and the server left no zombie`);
    }

    page.send({ type: 'run_command', command: 'echo "pgid $(ps -o pgid= $$)"; sleep 30' });
    const pgid = Number(/pgid\s+(\d+)/.exec((await page.next('command_output')).output)[1]);
    await page.close();
    assert.ok(await waitFor(() => processesInGroup(pgid, server.child.pid).length === 0), 'closing the page ended its command');
  } finally {
    await server.stop();
  }
});

test('a command that outlives the server holds none of its sockets: its port is free the moment it dies', async () => {
  const server = await startServer(['serve', '--demo']);
  let sleeper = 0;
  let next = null;
  try {
    const page = await openPage(server.base);
    // exec: the shell becomes `sleep`, with the descriptors the command was given.
    page.send({ type: 'run_command', command: 'echo "pid $$"; exec sleep 30' });
    sleeper = Number(/pid (\d+)/.exec((await page.next('command_output')).output)[1]);
    assert.ok(await waitFor(() => fs.readFileSync(`/proc/${sleeper}/comm`, 'utf8').trim() === 'sleep'), 'the command runs sleep');
    // Beyond stdin, stdout and stderr, nothing the server holds (`sleep` may have its own locale files open).
    const servers = new Set(openDescriptors(server.child.pid).map(([, target]) => target));
    const inherited = openDescriptors(sleeper).filter(([fd, target]) => fd > 2 && servers.has(target));
    assert.deepEqual(inherited, [], "the command holds none of the server's descriptors");

    server.child.kill('SIGKILL');
    await server.exited;
    // The page's connection ends with the server, not with the command.
    assert.equal((await page.closed).code, 1006);
    next = await startServer(['serve'], { QUILLMERE_PORT: String(server.port) }, server.dataDir);
    assert.equal(next.port, server.port, 'the next server gets the same port while the command still runs');
    assert.match(fs.readFileSync(`/proc/${sleeper}/comm`, 'utf8'), /sleep/);
  } finally {
    if (sleeper) process.kill(-sleeper, 'SIGKILL');
    if (next) await next.stop();
    await server.stop();
  }
});

test('ten 2 MB images go through to the MCP client intact', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    const call = step('the call with ten 2 MB images', server.client.callTool({ name: 'interactive_feedback', arguments: { summary: 'big', timeout: 60 } }));
    await page.next('session_updated');
    const png = Buffer.from(PNG_BASE64, 'base64');
    const images = [];
    for (let i = 0; i < 10; i += 1) {
      const bytes = Buffer.alloc(2 * 1024 * 1024, i);
      png.copy(bytes);
      images.push({ name: `shot-${i}.png`, size: bytes.length, type: 'image/png', data: bytes.toString('base64'), timestamp: Date.now() });
    }
    page.send({ type: 'submit_feedback', feedback: 'screens attached', images, settings: { image_size_limit: 0, enable_base64_detail: false } });
    const result = await call;
    assert.equal(result.content.length, 11);
    for (let i = 0; i < 10; i += 1) {
      assert.equal(result.content[i + 1].mimeType, 'image/png');
      assert.equal(result.content[i + 1].data, images[i].data, `image ${i} intact`);
    }
    await page.close();
  } finally {
    await server.close();
  }
});
