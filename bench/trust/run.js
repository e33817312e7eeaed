'use strict';
// The trust and endurance suite: kill -9 during saves, a long run of feedback
// rounds, commands killed mid-run, a table of bad input, the access table, and
// the figures of the last fuzz runs. Prints one table (target, figure, met?).
// Long: not part of scripts/test. Run by `scripts/trust` after a build.
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startServer, startMcp, openPage, Page, api, tempDataDir } = require('../../tests/e2e/server_harness.js');
const { statusOf, startForwarder } = require('../../tests/e2e/support/access');
const { SERVER_BIN } = require('../../tests/e2e/support/launch');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rows = [];
function row(name, figure, met) {
  rows.push({ name, figure, met });
  console.error(`${met ? 'ok  ' : 'FAIL'} ${name}: ${figure}`);
}
function rssMb(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}
// Every process as { pid, ppid, pgid, state }.
function processes() {
  const list = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      list.push({ pid: Number(name), state: rest[0], ppid: Number(rest[1]), pgid: Number(rest[2]) });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

// --- kill -9 during saves ----------------------------------------------------
// Saves go out on several connections at once; the server acknowledges each
// once it is on disk. After a kill -9 each file must parse and hold the content
// of the last acknowledged save or of one that was not acknowledged yet (it
// may have reached the disk just before the kill); an older acknowledged one
// means an acknowledged save was lost.
async function killDuringSaves(kills) {
  const dataDir = tempDataDir();
  const problems = { torn: [], lost: [] };
  const everAcked = new Set();
  const files = {
    settings: { file: 'settings.json', url: '/api/save-settings', body: (r, pad) => ({ round: r, pad }), round: (d) => d.round },
    history: {
      file: 'session-history.json', url: '/api/save-session-history',
      // Records carry their times: one without them counts as expired and is dropped on save.
      body: (r, pad) => ({ sessions: [{ session_id: 'kill-test', round: r, created_at: Date.now() / 1000, saved_at: Date.now() / 1000, pad }] }),
      round: (d) => (d.sessions.find((x) => x.session_id === 'kill-test') || {}).round,
    },
  };
  for (let k = 0; k < kills; k += 1) {
    const server = await startServer(['serve'], {}, dataDir);
    const state = Object.fromEntries(Object.keys(files).map((name) => [name, { lastAcked: null, unacked: new Set() }]));
    // Each file's saves follow one another, as the page sends them; the two files' saves overlap.
    const stopAt = Date.now() + 20 + Math.random() * 300;
    let killed = false;
    const saves = Object.entries(files).map(async ([name, f]) => {
      for (let r = (k + 1) * 100000; !killed; r += 1) {
        const pad = 'x'.repeat(Math.floor(Math.random() * 200000));
        state[name].unacked.add(r);
        const res = await api(server.base, f.url, { method: 'POST', body: f.body(r, pad) }).catch(() => null);
        if (!res || !res.ok) break;
        state[name].unacked.delete(r);
        state[name].lastAcked = r;
      }
    });
    while (Date.now() < stopAt) await sleep(5);
    killed = true;
    server.child.kill('SIGKILL');
    await server.exited;
    await Promise.all(saves);
    for (const [name, f] of Object.entries(files)) {
      const { lastAcked, unacked } = state[name];
      if (lastAcked !== null) everAcked.add(name);
      let onDisk;
      try {
        onDisk = f.round(JSON.parse(fs.readFileSync(path.join(dataDir, f.file), 'utf8')));
      } catch (error) {
        if (error.code === 'ENOENT' && !everAcked.has(name)) continue; // nothing saved yet
        problems.torn.push(`${f.file} after kill ${k}: ${error.message}`);
        continue;
      }
      if (lastAcked !== null && onDisk !== lastAcked && !unacked.has(onDisk)) {
        problems.lost.push(`${f.file} after kill ${k}: holds ${onDisk}, last acknowledged ${lastAcked}`);
      }
    }
  }
  fs.rmSync(dataDir, { recursive: true, force: true });
  for (const line of [...problems.torn, ...problems.lost].slice(0, 10)) console.error(`  ${line}`);
  row(`kill -9 during saves (${kills} kills): torn files`, String(problems.torn.length), problems.torn.length === 0);
  row(`kill -9 during saves (${kills} kills): acknowledged saves lost`, String(problems.lost.length), problems.lost.length === 0);
}

// --- endurance ---------------------------------------------------------------
async function endurance(rounds, dropEvery) {
  const mcp = await startMcp();
  const pid = mcp.transport.pid;
  let page = await openPage(mcp.base);
  let lost = 0;
  let duplicated = 0;
  let rssAt100 = 0;
  const answers = new Map();
  try {
    for (let i = 1; i <= rounds; i += 1) {
      if (i % dropEvery === 0) {
        page.ws.terminate(); // the socket dropped without a close
        page = await openPage(mcp.base);
      }
      page.messages.length = 0;
      const call = mcp.client.callTool({ name: 'interactive_feedback', arguments: { summary: `round ${i}`, project_directory: mcp.dataDir, timeout: 120 } },
        undefined, { timeout: 180000 });
      await page.next((m) => m.type === 'session_updated' && JSON.stringify(m).includes(`round ${i}`), 60000);
      page.send({ type: 'submit_feedback', feedback: `reply ${i}`, images: [], settings: {} });
      const text = (await call).content.filter((c) => c.type === 'text').map((c) => c.text).join('');
      answers.set(text, (answers.get(text) || 0) + 1);
      if (i === 100) rssAt100 = rssMb(pid);
    }
    for (let i = 1; i <= rounds; i += 1) {
      const seen = answers.get(`reply ${i}`) || 0;
      if (seen === 0) lost += 1;
      if (seen > 1) duplicated += seen - 1;
    }
    duplicated += [...answers.keys()].filter((k) => !/^reply \d+$/.test(k)).length;
    const rssEnd = rssMb(pid);
    const growth = ((rssEnd - rssAt100) / rssAt100) * 100;
    row(`endurance (${rounds} rounds, socket dropped every ${dropEvery}): lost / duplicated replies`, `${lost} / ${duplicated}`, lost === 0 && duplicated === 0);
    row('endurance: server RSS after the run vs after 100 rounds', `${rssAt100.toFixed(1)} MB -> ${rssEnd.toFixed(1)} MB (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %)`, growth <= 10);
  } finally {
    page.ws.terminate();
    await mcp.close();
  }
}

// --- commands killed mid-run ----------------------------------------------------
const BACKGROUND = 'sleep 300 & (sleep 300 &) ; echo started; sleep 300';
async function commandsKilled(total) {
  const third = Math.ceil(total / 3);
  let zombies = 0;
  let leftovers = 0;
  const groups = [];
  // A zombie is a child its parent has not reaped; one that has just died is
  // reaped within moments, so only those still there after two seconds count.
  const lingering = async (isZombie) => {
    let found = [];
    for (let i = 0; i < 40; i += 1) {
      found = processes().filter((p) => p.state === 'Z' && isZombie(p));
      if (found.length === 0) break;
      await sleep(50);
    }
    return found.length;
  };
  const check = async (serverPid) => {
    zombies += await lingering((p) => p.ppid === serverPid);
  };
  const started = (log, n) => [...log.text.matchAll(/command (\d+) started/g)].slice(0, n).map((m) => Number(m[1]));
  const waitStarted = async (log, n) => {
    for (let i = 0; i < 600 && started(log, n).length < n; i += 1) await sleep(50);
    return started(log, n);
  };
  // By time-out (1 s limit), four at a time.
  {
    const server = await startServer(['serve'], { QUILLMERE_COMMAND_TIMEOUT: '1' });
    const page = await openPage(server.base);
    for (let done = 0; done < third; done += 1) {
      page.send({ type: 'run_command', command: BACKGROUND });
      await page.next('command_error', 60000);
    }
    groups.push(...await waitStarted(server.log, third));
    await check(server.child.pid);
    page.ws.terminate();
    await server.stop();
  }
  // By the page leaving.
  {
    const server = await startServer(['serve']);
    for (let done = 0; done < third; done += 1) {
      const page = await openPage(server.base);
      page.send({ type: 'run_command', command: BACKGROUND });
      await page.next((m) => m.type === 'command_output' && /started/.test(m.output), 60000);
      page.ws.terminate();
      await page.closed;
    }
    groups.push(...await waitStarted(server.log, third));
    await sleep(500);
    await check(server.child.pid);
    await server.stop();
  }
  // By server shutdown.
  for (let done = 0; done < total - 2 * third; done += 1) {
    const server = await startServer(['serve']);
    const page = await openPage(server.base);
    page.send({ type: 'run_command', command: BACKGROUND });
    await page.next((m) => m.type === 'command_output' && /started/.test(m.output), 60000);
    groups.push(...await waitStarted(server.log, 1));
    await server.stop();
  }
  await sleep(500);
  const alive = processes();
  for (const pgid of groups) leftovers += alive.filter((p) => p.pgid === pgid && p.state !== 'Z').length;
  // Orphans (their shell is gone) belong to init, whose reaping is not ours to count.
  zombies += await lingering((p) => groups.includes(p.pgid) && p.ppid !== 1);
  row(`commands killed mid-run (${groups.length}, with background children): zombies`, String(zombies), zombies === 0);
  row('commands killed mid-run: processes left over', String(leftovers), leftovers === 0);
}

// --- bad input ---------------------------------------------------------------------
function rawExchange(port, bytes, { waitMs = 10000, dribble = 0 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    const started = Date.now();
    const done = (how) => {
      socket.destroy();
      resolve({ status: /^HTTP\/1\.\d (\d+)/.exec(text)?.[1] || how, text, seconds: (Date.now() - started) / 1000 });
    };
    socket.on('connect', async () => {
      if (!dribble) return socket.write(bytes);
      for (const byte of bytes) {
        if (socket.destroyed) return;
        socket.write(Buffer.from([byte]));
        await sleep(dribble);
      }
    });
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', () => done('closed'));
    socket.on('error', () => done('reset'));
    setTimeout(() => done('timeout'), waitMs);
  });
}

async function pageServed(base) {
  const res = await fetch(`${base}/`).catch(() => null);
  return res !== null && res.status === 200;
}

function mcpExchange(lines, { closeMidLine = false, closeStdout = false } = {}) {
  return new Promise((resolve) => {
    const dataDir = tempDataDir();
    const child = spawn(SERVER_BIN, ['mcp'], { env: { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0' } });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', () => {});
    child.stdout.on('error', () => {});
    child.stdin.on('error', () => {});
    if (closeStdout) child.stdout.destroy();
    for (const line of lines) child.stdin.write(line + '\n');
    if (closeMidLine) child.stdin.write('{"jsonrpc":"2.0","id":9,"meth');
    setTimeout(() => child.stdin.end(), 1500);
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      fs.rmSync(dataDir, { recursive: true, force: true });
      resolve({ code, signal, answers: out.split('\n').filter(Boolean).map((l) => JSON.parse(l)) });
    });
  });
}

async function badInput() {
  const server = await startServer(['serve']);
  const { port, base } = server;
  const host = `Host: 127.0.0.1:${port}`;
  const own = `Origin: http://127.0.0.1:${port}`;
  const results = [];
  const expect = (name, got, ok) => results.push({ name, got, ok });
  try {
    // 1,000 idle connections held open while the other cases run.
    const idle = [];
    for (let i = 0; i < 1000; i += 1) {
      const s = net.connect(port, '127.0.0.1');
      s.on('error', () => {});
      idle.push(s);
    }
    await sleep(500);
    expect('1,000 idle connections: page still served', await pageServed(base), (v) => v === true);
    const slow = rawExchange(port, Buffer.from(`GET / HTTP/1.1\r\n${host}\r\nX-Slow: ${'a'.repeat(60)}\r\n\r\n`), { waitMs: 90000, dribble: 1000 });
    const cases = [
      ['garbage request line', 'HELLO\r\n\r\n', '400'],
      ['bad header line', `GET / HTTP/1.1\r\n${host}\r\nno colon here\r\n\r\n`, '400'],
      ['headers over 64 kB', `GET / HTTP/1.1\r\n${host}\r\nX-Big: ${'a'.repeat(70000)}\r\n\r\n`, '431'],
      ['body over the limit', `POST /api/add-user-message HTTP/1.1\r\n${host}\r\n${own}\r\nContent-Type: application/json\r\nContent-Length: 5000000\r\n\r\n{`, '413'],
      ['chunked body over the limit', `POST /api/add-user-message HTTP/1.1\r\n${host}\r\n${own}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n${'a'.repeat(2 * 1024 * 1024)}`, '413'],
      ['invalid JSON body', `POST /api/save-settings HTTP/1.1\r\n${host}\r\n${own}\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n{"a":`, '400'],
      ['deeply nested JSON body', `POST /api/save-settings HTTP/1.1\r\n${host}\r\n${own}\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n${'['.repeat(100000)}${']'.repeat(100000)}`, '400'],
      ['invalid UTF-8 path', `GET /\xff\xfe HTTP/1.1\r\n${host}\r\n\r\n`, '404'],
    ];
    for (const [name, bytes, want] of cases) {
      const got = await rawExchange(port, Buffer.from(bytes, 'latin1'));
      expect(name, got.status, (v) => v === want);
    }
    // On the socket.
    const page = await openPage(base);
    for (const [name, frame] of [
      ['socket: binary frame', Buffer.from('{"type":"get_status"}')],
      ['socket: deeply nested JSON', '['.repeat(100000) + ']'.repeat(100000)],
      ['socket: not an object', '[1,2,3]'],
      ['socket: no type', '{"x":1}'],
    ]) {
      page.messages.length = 0;
      page.ws.send(frame);
      const answer = await page.next('error', 10000).then((m) => m.type, () => 'no answer');
      expect(name, answer, (v) => v === 'error');
    }
    const broken = new Page(base);
    await broken.opened;
    broken.ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: false });
    expect('socket: invalid UTF-8 text', `close ${(await broken.closed).code}`, (v) => v === 'close 1007');
    const big = new Page(base);
    await big.opened;
    big.ws.send(Buffer.alloc(330 * 1024 * 1024, 0x20));
    const closed = await big.closed;
    expect('socket: frame over 320 MB', `close ${closed.code}`, (v) => v === 'close 1009');
    page.ws.terminate();
    const slowResult = await slow;
    expect('slow client, a byte a second', `${slowResult.status} after ${Math.round(slowResult.seconds)} s`, (v) => /^(closed|reset|408)/.test(v));
    expect('page served throughout', await pageServed(base), (v) => v === true);
    for (const s of idle) s.destroy();
  } finally {
    await server.stop();
  }
  // On stdin.
  const init = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}';
  const mcpCases = [
    ['stdin: invalid UTF-8', ['{"jsonrpc":"2.0","id":2,"method":"\xff"}'], (r) => r.answers.some((a) => a.id === 2 && a.error)],
    ['stdin: deeply nested JSON', ['['.repeat(100000) + ']'.repeat(100000)], (r) => r.answers.some((a) => a.error && a.error.code === -32700)],
    ['stdin: batch', ['[{"jsonrpc":"2.0","id":3,"method":"ping"}]'], (r) => r.answers.some((a) => a.error)],
    ['stdin: odd ids (object, fraction, null)', ['{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', '{"jsonrpc":"2.0","id":1.5,"method":"ping"}', '{"jsonrpc":"2.0","id":null,"method":"ping"}'], (r) => r.answers.filter((a) => a.error).length === 3],
    ['stdin: closed in the middle of a line', [init], (r) => r.code === 0 && r.answers.some((a) => a.id === null && a.error && a.error.code === -32700), { closeMidLine: true }],
    ['stdout closed by the client', [init, '{"jsonrpc":"2.0","id":2,"method":"ping"}'], (r) => r.signal === null && r.code !== null, { closeStdout: true }],
  ];
  for (const [name, lines, ok, options] of mcpCases) {
    const r = await mcpExchange([init, ...lines].filter((l, i, all) => all.indexOf(l) === i), options);
    const figure = r.signal ? `killed by ${r.signal}` : `exit ${r.code}, ${r.answers.filter((a) => a.error).length} error answers`;
    results.push({ name, got: figure, ok: () => ok(r) });
  }
  let met = 0;
  for (const r of results) {
    const ok = r.ok(r.got);
    if (ok) met += 1;
    console.error(`  ${ok ? 'ok  ' : 'FAIL'} ${r.name}: ${r.got}`);
  }
  row(`bad input table: cases refused or answered with a clear error`, `${met} / ${results.length}`, met === results.length);
}

// --- access --------------------------------------------------------------------------
async function access() {
  const server = await startServer(['serve']);
  const forwarder = await startForwarder(server.port);
  const own = `127.0.0.1:${server.port}`;
  const fwd = `127.0.0.1:${forwarder.port}`;
  const post = { method: 'POST', path: '/api/save-settings', body: '{}' };
  const ws = { path: '/ws', ws: true };
  const cases = [
    ['another user: GET', server.port, { host: own }, 'nobody', '403'],
    ['another user: POST', server.port, { ...post, host: own, origin: `http://${own}` }, 'nobody', '403'],
    ['another user: WebSocket', server.port, { ...ws, host: own, origin: `http://${own}` }, 'nobody', '403'],
    ['owner through a forwarded port: GET', forwarder.port, { host: fwd }, null, '200'],
    ['owner through a forwarded port: POST', forwarder.port, { ...post, host: fwd, origin: `http://${fwd}` }, null, '200'],
    ['owner through a forwarded port: WebSocket', forwarder.port, { ...ws, host: fwd, origin: `http://${fwd}` }, null, '101'],
    ['foreign Origin: WebSocket', server.port, { ...ws, host: own, origin: 'https://evil.example' }, null, '403'],
    ['another local port as Origin: WebSocket', server.port, { ...ws, host: own, origin: 'http://127.0.0.1:3000' }, null, '403'],
    ['rebinding Host: GET', server.port, { host: `evil.example:${server.port}` }, null, '403'],
  ];
  let met = 0;
  try {
    for (const [name, port, request, asUser, want] of cases) {
      const got = await statusOf(port, request, { asUser });
      if (got === want) met += 1;
      console.error(`  ${got === want ? 'ok  ' : 'FAIL'} ${name}: ${got} (want ${want})`);
    }
  } finally {
    await forwarder.close();
    await server.stop();
  }
  row('access table: cases answered as they should', `${met} / ${cases.length}`, met === cases.length);
}

// --- fuzzing (figures of the last `scripts/fuzz` run) ---------------------------------
function fuzzFigures() {
  for (const target of ['fuzz_channel', 'fuzz_mcp', 'fuzz_image', 'fuzz_http']) {
    const log = path.join(__dirname, '../../build-fuzz', `${target}.log`);
    if (!fs.existsSync(log)) {
      row(`fuzzing ${target}`, 'not run (scripts/fuzz --long)', false);
      continue;
    }
    const text = fs.readFileSync(log, 'utf8');
    const runs = Number(/stat::number_of_executed_units:\s*(\d+)/.exec(text)?.[1] || 0);
    const found = /ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|deadly signal/.test(text);
    row(`fuzzing ${target}: runs, findings`, `${runs.toLocaleString('en')} runs, ${found ? 'FOUND' : '0'} crashes/sanitizer reports/leaks`, !found && runs >= 1000000);
  }
}

async function main() {
  const only = process.argv.slice(2);
  const parts = {
    access: () => access(),
    'bad-input': () => badInput(),
    commands: () => commandsKilled(100),
    saves: () => killDuringSaves(Number(process.env.QUILLMERE_KILLS || 200)),
    endurance: () => endurance(1000, 50),
    fuzz: () => fuzzFigures(),
  };
  for (const [name, run] of Object.entries(parts)) {
    if (only.length && !only.includes(name)) continue;
    try {
      await run();
    } catch (error) {
      row(name, `error: ${error.message.split('\n')[0]}`, false);
    }
  }
  const width = Math.max(...rows.map((r) => r.name.length));
  const figureWidth = Math.max(...rows.map((r) => r.figure.length));
  console.log(`${'target'.padEnd(width)}  ${'figure'.padEnd(figureWidth)}  met`);
  for (const r of rows) console.log(`${r.name.padEnd(width)}  ${r.figure.padEnd(figureWidth)}  ${r.met ? 'yes' : 'NO'}`);
  process.exitCode = rows.every((r) => r.met) ? 0 : 1;
}

main();
