'use strict';
// Benchmark of the feedback server. Prints one table. Run after a build:
//   node bench/server/run.js            (QUILLMERE_BIN_DIR defaults to build/bin)
// Measures: wrk on GET /api/load-settings against quillmere and a minimal aiohttp
// server side by side; WebSocket heartbeat round trip; tools/call until the page
// holds session_updated; a small reply and ten 2 MB images from the page until
// the MCP client holds the result; tasks/get against 1,000 kept tasks and their
// memory; idle RSS; the memory of 50 MB chunked bodies refused at the limit.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');

const repo = path.resolve(__dirname, '..', '..');
const binDir = process.env.QUILLMERE_BIN_DIR || path.join(repo, 'build', 'bin');
const serverBin = path.join(binDir, 'quillmere');
const SETTINGS = {
  layoutMode: 'combined-vertical', language: 'zh-TW', imageSizeLimit: 0, autoSubmitTimeout: 30,
  promptSettings: { prompts: Array.from({ length: 8 }, (_, i) => ({ id: `p${i}`, name: `Prompt ${i}`, content: 'Please continue and explain what you changed.'.repeat(3) })) },
};

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const ms = (v) => `${v.toFixed(3)} ms`;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitFor(check, timeoutMs = 10000) {
  for (let waited = 0; waited < timeoutMs; waited += 20) {
    const value = check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('timed out');
}

function waitListening(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no listen line:\n${text}`)), 20000);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /listening on (http:\/\/[^\s]+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].replace(/\/$/, ''));
      }
    });
  });
}

// A raw MCP client: one JSON message per line, read without re-copying the buffer.
class RawMcp {
  constructor(child) {
    this.child = child;
    this.pending = new Map();
    this.chunks = [];
    this.nextId = 1;
    child.stdout.on('data', (chunk) => this.onData(chunk));
  }
  onData(chunk) {
    let start = 0;
    for (;;) {
      const nl = chunk.indexOf(10, start);
      if (nl < 0) break;
      this.chunks.push(chunk.subarray(start, nl));
      this.lineAt = process.hrtime.bigint();
      const line = Buffer.concat(this.chunks);
      this.chunks = [];
      start = nl + 1;
      const message = JSON.parse(line);
      if (message.id !== undefined && this.pending.has(message.id)) {
        this.pending.get(message.id)(message);
        this.pending.delete(message.id);
      }
    }
    if (start < chunk.length) this.chunks.push(chunk.subarray(start));
  }
  request(method, params) {
    const id = this.nextId++;
    return {
      id,
      done: new Promise((resolve) => {
        this.pending.set(id, resolve);
        this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
      }),
    };
  }
}

// A raw HTTP/1.1 client on one kept-alive connection, as lean as RawMcp is for
// stdio, so the two round trips compare the server's transports, not client
// libraries. One request at a time; answers have a length or come in chunks.
class RawHttp {
  constructor(port) {
    this.socket = net.connect(port, '127.0.0.1');
    this.socket.setNoDelay(true);
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    this.socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.parse();
    });
    this.open = new Promise((resolve) => this.socket.on('connect', resolve));
  }
  parse() {
    if (!this.waiting) return;
    const headEnd = this.buffer.indexOf('\r\n\r\n');
    if (headEnd < 0) return;
    const head = this.buffer.subarray(0, headEnd).toString();
    let at = headEnd + 4;
    const length = /content-length: (\d+)/i.exec(head);
    let body;
    if (length) {
      if (this.buffer.length < at + Number(length[1])) return;
      body = this.buffer.subarray(at, at + Number(length[1]));
      at += Number(length[1]);
    } else {
      const parts = [];
      for (;;) {
        const lineEnd = this.buffer.indexOf('\r\n', at);
        if (lineEnd < 0) return;
        const size = parseInt(this.buffer.subarray(at, lineEnd).toString(), 16);
        if (this.buffer.length < lineEnd + 2 + size + 2) return;
        parts.push(this.buffer.subarray(lineEnd + 2, lineEnd + 2 + size));
        at = lineEnd + 2 + size + 2;
        if (size === 0) break;
      }
      body = Buffer.concat(parts);
    }
    this.buffer = this.buffer.subarray(at);
    const { resolve } = this.waiting;
    this.waiting = null;
    resolve({ head, body: body.toString() });
  }
  post(pathname, body, headers) {
    const text = JSON.stringify(body);
    const lines = [`POST ${pathname} HTTP/1.1`, 'Host: 127.0.0.1', 'Content-Type: application/json', `Content-Length: ${Buffer.byteLength(text)}`];
    for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
    return new Promise((resolve) => {
      this.waiting = { resolve };
      this.socket.write(`${lines.join('\r\n')}\r\n\r\n${text}`);
    });
  }
}

class Page {
  constructor(base) {
    this.ws = new WebSocket(`${base.replace('http', 'ws')}/ws?lang=en`, { headers: { Origin: base }, maxPayload: 1 << 30 });
    this.handlers = [];
    this.ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      const h = this.handlers.findIndex((x) => x.type === m.type);
      if (h >= 0) this.handlers.splice(h, 1)[0].resolve(m);
    });
    this.open = new Promise((resolve) => this.ws.on('open', resolve));
  }
  next(type) {
    return new Promise((resolve) => this.handlers.push({ type, resolve }));
  }
}

// A second, raw connection for the image rounds: the frame is built once with a
// zero masking key (valid, and leaves the payload as it is), so the client does
// not spend the measured time masking 28 MB in JavaScript.
function rawSocket(base) {
  const { port } = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), '127.0.0.1', () => {
      socket.write(`GET /ws?lang=en HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${base}\r\nUpgrade: websocket\r\n` +
        'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    let head = '';
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      if (head.includes('\r\n\r\n')) {
        socket.off('data', onData);
        socket.on('data', () => {}); // frames from the server are not needed here
        if (!head.startsWith('HTTP/1.1 101')) reject(new Error(head));
        else resolve(socket);
      }
    };
    socket.on('data', onData);
    socket.on('error', reject);
  });
}

function maskedTextFrame(text) {
  const payload = Buffer.from(text);
  const header = Buffer.alloc(14);
  header[0] = 0x81;
  header[1] = 0x80 | 127;
  header.writeBigUInt64BE(BigInt(payload.length), 2);
  header.writeUInt32BE(0, 10);
  return Buffer.concat([header, payload]);
}

function wrk(url) {
  const out = execFileSync('wrk', ['-t2', '-c32', '-d5s', '--latency', url], { encoding: 'utf8' });
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const p99 = /99%\s+([\d.]+)(us|ms|s)/.exec(out);
  const factor = { us: 0.001, ms: 1, s: 1000 }[p99[2]];
  return { rps, p99: Number(p99[1]) * factor };
}

// CPU seconds (user + system) a process has used so far.
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks (100 Hz)
}

// wrk against a server process, with the CPU that process spent per request:
// on a busy machine requests/s swing with the neighbours, CPU per request much less.
function measure(url, pid) {
  const before = cpuSeconds(pid);
  const result = wrk(url);
  result.cpuUs = ((cpuSeconds(pid) - before) * 1e6) / (result.rps * 5);
  return result;
}

function rssKb(pid, field = 'VmRSS') {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)[1]);
}

// Sends `head` and a chunked body of `total` bytes (its length shows only as it
// comes); resolves with the status line once the server has closed the connection.
function sendChunked(port, head, total, chunk = 64 * 1024) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const timer = setTimeout(() => reject(new Error(`no answer to a ${total}-byte chunked body within 30 s`)), 30000);
    let answer = '';
    socket.on('data', (data) => (answer += data));
    socket.on('error', () => {}); // writing on after the server closed: its answer came first
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(answer.split('\r\n', 1)[0]);
    });
    socket.write(head);
    const piece = `${chunk.toString(16)}\r\n${'x'.repeat(chunk)}\r\n`;
    let sent = 0;
    const more = () => {
      while (sent < total && !socket.destroyed) {
        sent += chunk;
        if (!socket.write(piece)) return socket.once('drain', more);
      }
      if (!socket.destroyed) socket.end('0\r\n\r\n');
    };
    more();
  });
}

async function main() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-bench-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(SETTINGS));
  const env = { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0', QUILLMERE_LOG: 'warn' };
  const server = spawn(serverBin, ['mcp', '--mcp-port', '0'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let serverLog = '';
  server.stderr.on('data', (chunk) => {
    serverLog += chunk;
  });
  const base = await waitListening(server);
  const mcp = new RawMcp(server);
  await mcp.request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } }).done;
  await new Promise((r) => setTimeout(r, 500));
  const idleRss = rssKb(server.pid);
  const rows = [];

  // 50 MB chunked bodies past their route's limit, on both ports: refused at the
  // limit, and the memory they took given back (RSS half a second after the answer).
  const mcpPort = Number(await waitFor(() => /mcp on http:\/\/127\.0\.0\.1:(\d+)\/mcp/.exec(serverLog)?.[1]));
  const mcpToken = fs.readFileSync(path.join(dataDir, 'mcp-token'), 'utf8').trim();
  const pagePort = Number(new URL(base).port);
  const refusals = [
    ['MCP port /mcp (limit 16 MB)', mcpPort, `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${mcpToken}\r\n`],
    ['page port /api/save-settings (limit 32 MB)', pagePort, `POST /api/save-settings HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${base}\r\n`],
  ];
  for (const [label, port, head] of refusals) {
    const before = rssKb(server.pid);
    const status = await sendChunked(port, `${head}Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`, 50 * 1024 * 1024);
    await new Promise((r) => setTimeout(r, 500));
    const after = rssKb(server.pid);
    rows.push([`50 MB chunked body, ${label}`, `${status.slice(9)}; RSS ${(before / 1024).toFixed(1)} -> ${(after / 1024).toFixed(1)} MB`, `peak so far ${(rssKb(server.pid, 'VmHWM') / 1024).toFixed(1)} MB`]);
  }

  // HTTP: quillmere and aiohttp, one after the other in this run.
  const ours = measure(`${base}/api/load-settings`, server.pid);
  const aioPort = await freePort();
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'; // Debian's python3-aiohttp
  const aio = spawn(python, [path.join(__dirname, 'aiohttp_settings.py'), String(aioPort), JSON.stringify(SETTINGS)], { stdio: ['ignore', 'ignore', 'pipe'] });
  await waitListening(aio);
  const theirs = measure(`http://127.0.0.1:${aioPort}/api/load-settings`, aio.pid);
  aio.kill();
  rows.push(['GET /api/load-settings, quillmere', `${Math.round(ours.rps)} req/s`, `p99 ${ms(ours.p99)}, ${ours.cpuUs.toFixed(1)} CPU-us/req`]);
  rows.push(['GET /api/load-settings, aiohttp', `${Math.round(theirs.rps)} req/s`, `p99 ${ms(theirs.p99)}, ${theirs.cpuUs.toFixed(1)} CPU-us/req`]);
  rows.push(['  ratio quillmere / aiohttp', `${(ours.rps / theirs.rps).toFixed(1)}x req/s`, `${(theirs.cpuUs / ours.cpuUs).toFixed(1)}x less CPU per request (target >= 5x)`]);

  const page = new Page(base);
  const established = page.next('connection_established');
  await page.open;
  await established;
  process.stderr.write('http done\n');

  // WebSocket round trip.
  const heartbeat = [];
  for (let i = 0; i < 2000; i += 1) {
    const t = process.hrtime.bigint();
    const answer = page.next('heartbeat_response');
    page.ws.send(JSON.stringify({ type: 'heartbeat', tabId: null, timestamp: i }));
    await answer;
    heartbeat.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  rows.push(['WebSocket heartbeat round trip', `p50 ${ms(percentile(heartbeat, 50))}`, `p99 ${ms(percentile(heartbeat, 99))}`]);

  // tools/call -> page holds session_updated; then a small reply -> client holds the result.
  const announce = [];
  const reply = [];
  for (let i = 0; i < 300; i += 1) {
    const updated = page.next('session_updated');
    const t = process.hrtime.bigint();
    const call = mcp.request('tools/call', { name: 'interactive_feedback', arguments: { summary: `round ${i}`, timeout: 60 } });
    await updated;
    announce.push(Number(process.hrtime.bigint() - t) / 1e6);
    const t2 = process.hrtime.bigint();
    page.ws.send(JSON.stringify({ type: 'submit_feedback', feedback: `answer ${i}`, images: [], settings: {} }));
    await call.done;
    reply.push(Number(process.hrtime.bigint() - t2) / 1e6);
  }
  rows.push(['tools/call -> page has session_updated', `p50 ${ms(percentile(announce, 50))}`, `p99 ${ms(percentile(announce, 99))}`]);
  rows.push(['small reply: page send -> client has result', `p50 ${ms(percentile(reply, 50))}`, `p99 ${ms(percentile(reply, 99))}  (target p50 < 1 ms)`]);

  // The whole round trip (call -> page -> reply -> result), on stdio and on the
  // MCP port (JSON answers, and event streams), taken in turns in this run.
  const mcpUrl = await waitFor(() => /mcp on (http:\/\/[^\s]+)/.exec(serverLog)?.[1]);
  const token = fs.readFileSync(path.join(dataDir, 'mcp-token'), 'utf8').trim();
  const http = new RawHttp(Number(new URL(mcpUrl).port));
  await http.open;
  const post = (body, headers = {}) => http.post('/mcp', body, { Accept: 'application/json', Authorization: `Bearer ${token}`, ...headers });
  const opened = await post({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench-http', version: '1' } } });
  const session = { 'Mcp-Session-Id': /mcp-session-id: (\w+)/i.exec(opened.head)[1] };
  await post({ jsonrpc: '2.0', method: 'notifications/initialized' }, session);
  const feedback = (i) => ({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'interactive_feedback', arguments: { summary: `trip ${i}`, timeout: 60 } } });
  const ways = {
    stdio: (i) => mcp.request('tools/call', feedback(i).params).done,
    json: (i) => post(feedback(i), session),
    stream: (i) => post(feedback(i), { ...session, Accept: 'application/json, text/event-stream' }),
  };
  const trips = { stdio: [], json: [], stream: [] };
  for (let i = 0; i < 200; i += 1) {
    for (const [way, call] of Object.entries(ways)) {
      const updated = page.next('session_updated');
      const t = process.hrtime.bigint();
      const done = call(i + 1);
      await updated;
      page.ws.send(JSON.stringify({ type: 'submit_feedback', feedback: `answer ${i}`, images: [], settings: {} }));
      await done;
      trips[way].push(Number(process.hrtime.bigint() - t) / 1e6);
    }
  }
  const stdioTrip = percentile(trips.stdio, 50);
  rows.push(['MCP round trip, stdio', `p50 ${ms(stdioTrip)}`, `p99 ${ms(percentile(trips.stdio, 99))}`]);
  for (const [way, label] of [['json', 'MCP port, JSON answer'], ['stream', 'MCP port, event stream']]) {
    const trip = percentile(trips[way], 50);
    const ratio = trip / stdioTrip;
    rows.push([`MCP round trip, ${label}`, `p50 ${ms(trip)}`, `${ratio.toFixed(2)}x stdio (goal <= 2x: ${ratio <= 2 ? 'MET' : 'MISSED'})`]);
  }

  // 1,000 questions asked as tasks and answered, each kept with its reply until its ttl;
  // then tasks/get round trips against them.
  const rssBeforeTasks = rssKb(server.pid);
  const taskIds = [];
  for (let i = 0; i < 1000; i += 1) {
    const updated = page.next('session_updated');
    const created = await mcp.request('tools/call', { name: 'interactive_feedback', arguments: { summary: `task ${i}`, timeout: 60 }, task: { ttl: 3600000 } }).done;
    taskIds.push(created.result.task.taskId);
    await updated;
    const received = page.next('feedback_received');
    page.ws.send(JSON.stringify({ type: 'submit_feedback', feedback: `answer ${i}: ${'looks good, ship it. '.repeat(10)}`, images: [], settings: {} }));
    await received;
  }
  const rssAfterTasks = rssKb(server.pid);
  const taskGet = [];
  for (let i = 0; i < 2000; i += 1) {
    const t = process.hrtime.bigint();
    const got = await mcp.request('tasks/get', { taskId: taskIds[i % taskIds.length] }).done;
    taskGet.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (got.result.status !== 'completed') throw new Error(`task ${got.result.taskId} is ${got.result.status}`);
  }
  rows.push(['tasks/get round trip (1,000 tasks kept)', `p50 ${ms(percentile(taskGet, 50))}`, `p99 ${ms(percentile(taskGet, 99))}  (target p50 < 1 ms)`]);
  rows.push(['1,000 finished tasks kept with their replies', `+${((rssAfterTasks - rssBeforeTasks) / 1024).toFixed(1)} MB RSS`, `${(rssAfterTasks / 1024).toFixed(1)} MB in all`]);

  // Ten 2 MB images.
  const images = [];
  for (let i = 0; i < 10; i += 1) {
    const bytes = Buffer.alloc(2 * 1024 * 1024, i);
    Buffer.from('89504e470d0a1a0a', 'hex').copy(bytes);
    images.push({ name: `shot-${i}.png`, size: bytes.length, type: 'image/png', data: bytes.toString('base64'), timestamp: Date.now() });
  }
  const frame = maskedTextFrame(JSON.stringify({ type: 'submit_feedback', feedback: 'screens', images, settings: { image_size_limit: 0, enable_base64_detail: false } }));
  const raw = await rawSocket(base);
  const big = [];
  for (let i = 0; i < 7; i += 1) {
    const updated = page.next('session_updated');
    const call = mcp.request('tools/call', { name: 'interactive_feedback', arguments: { summary: 'images', timeout: 60 } });
    await updated;
    mcp.lineAt = null;
    const t = process.hrtime.bigint();
    raw.write(frame);
    const result = await call.done;
    big.push(Number(mcp.lineAt - t) / 1e6);
    if (result.result.content.length !== 11 || result.result.content[10].data !== images[9].data) throw new Error('images lost');
  }
  raw.destroy();
  rows.push([`10 x 2 MB images (${(frame.length / 1e6).toFixed(1)} MB frame): page send -> client has the result line`, `p50 ${ms(percentile(big, 50))}`, `max ${ms(Math.max(...big))}  (target < 200 ms)`]);
  rows.push(['idle RSS after start', `${(idleRss / 1024).toFixed(1)} MB`, 'target < 10 MB']);
  rows.push(['RSS after the image rounds', `${(rssKb(server.pid) / 1024).toFixed(1)} MB`, '']);

  page.ws.close();
  server.stdin.end();
  await new Promise((r) => server.on('exit', r));
  fs.rmSync(dataDir, { recursive: true, force: true });

  const width = [0, 1, 2].map((c) => Math.max(...rows.map((r) => r[c].length)));
  const line = (r) => `| ${r.map((cell, c) => cell.padEnd(width[c])).join(' | ')} |`;
  console.log(line(['measure', 'result', 'detail']));
  console.log(`|${width.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
