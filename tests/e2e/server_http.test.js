'use strict';
// The HTTP routes, the door check and the storage of `quillmere serve`, against the real binary.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startServer, openPage, Page, api, tempDataDir } = require('./server_harness.js');

// A raw request, so Host and Origin can be anything.
function rawRequest(port, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

test('the door refuses foreign hosts, foreign origins and non-JSON posts', async () => {
  const server = await startServer();
  const { port } = server;
  const own = `http://127.0.0.1:${port}`;
  try {
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      { name: 'DNS rebinding host', req: { headers: { Host: `evil.example:${port}` } }, status: 403 },
      { name: 'loopback host, another (forwarded) port', req: { path: '/health', headers: { Host: `127.0.0.1:${port + 1}` } }, status: 200 },
      { name: 'cross-site JSON post', req: { method: 'POST', path: '/api/save-settings', headers: { ...json, Origin: 'http://evil.example' }, body: '{}' }, status: 403 },
      { name: 'post without origin', req: { method: 'POST', path: '/api/save-settings', headers: json, body: '{}' }, status: 403 },
      { name: 'cross-site form post', req: { method: 'POST', path: '/api/save-settings', headers: { Origin: 'http://evil.example', 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'a=1' }, status: 403 },
      { name: 'text/plain post from the own origin', req: { method: 'POST', path: '/api/save-settings', headers: { Origin: own, 'Content-Type': 'text/plain' }, body: '{}' }, status: 415 },
      { name: 'localhost name is fine', req: { path: '/health', headers: { Host: `localhost:${port}` } }, status: 200 },
    ];
    for (const c of cases) {
      const res = await rawRequest(port, c.req);
      assert.equal(res.status, c.status, c.name);
    }
    // Nothing refused was stored.
    assert.deepEqual(await (await api(server.base, '/api/load-settings')).json(), {});
    // The log travels on another pipe than the answers: it may come a moment later.
    await server.log.waitFor(/refused POST \/api\/save-settings/);

    const evil = new Page(server.base, { origin: 'http://evil.example' });
    await assert.rejects(evil.opened, /403/);
  } finally {
    await server.stop();
  }
});

test('health, page, static files and translations', async () => {
  const server = await startServer();
  try {
    const health = await api(server.base, '/health');
    assert.equal(health.status, 200);
    assert.equal(health.headers.get('access-control-allow-origin'), '*');

    const page = await api(server.base, '/');
    assert.equal(page.status, 200);
    const policy = page.headers.get('content-security-policy');
    assert.match(policy, /script-src 'self'(;|$)/);
    assert.ok(!/script-src[^;]*unsafe-inline/.test(policy));
    assert.ok(!(await page.text()).includes('{{session_id}}'), 'placeholders are filled even without a session');

    const icon = await rawRequest(server.port, { path: '/static/icon-192.png', headers: { 'Accept-Encoding': 'identity' } });
    assert.equal(icon.status, 200);
    assert.equal(icon.headers['content-type'], 'image/png');
    const brotli = await rawRequest(server.port, { path: '/static/icon-192.png', headers: { 'Accept-Encoding': 'gzip, br' } });
    assert.equal(brotli.headers['content-encoding'], 'br');

    // Page files carry a validator: an unchanged file is answered 304 without a body,
    // per encoding; a stale or foreign tag gets the whole file.
    for (const [target, encoding] of [['/static/js/app.js', 'br'], ['/static/js/app.js', 'identity'], ['/api/translations', 'identity']]) {
      const first = await rawRequest(server.port, { path: target, headers: { 'Accept-Encoding': encoding } });
      const tag = first.headers.etag;
      assert.match(tag || '', /^"[^"]+"$/, `${target} (${encoding}) has an entity tag`);
      const again = await rawRequest(server.port, { path: target, headers: { 'Accept-Encoding': encoding, 'If-None-Match': `"other", ${tag}` } });
      assert.equal(again.status, 304, `${target} (${encoding}) unchanged`);
      assert.equal(again.text, '');
      assert.equal(again.headers['content-length'], undefined, 'a 304 claims no length');
      assert.equal(again.headers.etag, tag);
      const stale = await rawRequest(server.port, { path: target, headers: { 'Accept-Encoding': encoding, 'If-None-Match': '"stale"' } });
      assert.equal(stale.status, 200);
      assert.equal(stale.text, first.text, `${target} (${encoding}) sent whole for a stale tag`);
    }
    const plainTag = (await rawRequest(server.port, { path: '/static/js/app.js', headers: { 'Accept-Encoding': 'identity' } })).headers.etag;
    const brotliTag = (await rawRequest(server.port, { path: '/static/js/app.js', headers: { 'Accept-Encoding': 'br' } })).headers.etag;
    assert.notEqual(plainTag, brotliTag, 'the plain and the compressed body are told apart');

    for (const target of ['/static/../templates/feedback.html', '/static/%2e%2e/x', '/static/no-such-file.js']) {
      const res = await rawRequest(server.port, { path: target });
      assert.equal(res.status, 404, target);
    }

    const tables = await (await api(server.base, '/api/translations')).json();
    assert.deepEqual(Object.keys(tables).sort(), ['en', 'zh-CN', 'zh-TW']);
    for (const table of Object.values(tables)) assert.equal(typeof table, 'object');
  } finally {
    await server.stop();
  }
});

test('settings, log level and history are stored, refused when malformed, and survive a restart', async () => {
  const dataDir = tempDataDir();
  let server = await startServer(['serve'], {}, dataDir);
  try {
    const settings = { layoutMode: 'combined-horizontal', promptSettings: { prompts: [{ id: 'p1', name: '好' }] } };
    const saved = await (await api(server.base, '/api/save-settings?lang=en', { method: 'POST', body: settings })).json();
    assert.equal(saved.status, 'success');

    const bad = [
      ['/api/save-settings', '{"truncated":', 400],
      ['/api/save-settings', '[1,2]', 400],
      ['/api/save-session-history', '{"sessions":"nope"}', 400],
      ['/api/log-level', '{"logLevel":9}', 400],
      ['/api/log-level', '{"logLevel":"INFO"}', 400],
    ];
    for (const [target, body, status] of bad) {
      const res = await api(server.base, target, { method: 'POST', body });
      assert.equal(res.status, status, `${target} ${body}`);
      assert.equal((await res.json()).status, 'error');
    }
    const level = await (await api(server.base, '/api/log-level', { method: 'POST', body: { logLevel: 3 } })).json();
    assert.equal(level.logLevel, 3);
    assert.equal(level.messageCode, 'settings.logLevelUpdated');

    // A recent record: the server keeps the history for the retention period only.
    const history = { sessions: [{ session_id: 's1', status: 'completed', created_at: Math.floor(Date.now() / 1000) - 60, user_messages: [] }], lastCleanup: 1 };
    assert.equal((await api(server.base, '/api/save-session-history?lang=en', { method: 'POST', body: history })).status, 200);

    // Over the size limit: a clear 413 before the body is read, nothing replaced.
    const huge = await rawRequest(server.port, {
      method: 'POST',
      path: '/api/save-settings',
      headers: { 'Content-Type': 'application/json', Origin: server.base, 'Content-Length': String(40 * 1024 * 1024) },
    }).catch((e) => ({ status: e.code }));
    assert.equal(huge.status, 413);
  } finally {
    server.child.kill('SIGTERM');
    await server.exited;
  }
  server = await startServer(['serve'], {}, dataDir);
  try {
    const settings = await (await api(server.base, '/api/load-settings')).json();
    assert.equal(settings.layoutMode, 'combined-horizontal');
    assert.equal(settings.promptSettings.prompts[0].name, '好');
    assert.equal((await (await api(server.base, '/api/log-level')).json()).logLevel, 3);
    const stored = await (await api(server.base, '/api/load-session-history')).json();
    assert.equal(stored.sessions[0].session_id, 's1');
    const all = await (await api(server.base, '/api/all-sessions?lang=en')).json();
    assert.ok(all.sessions.some((s) => s.session_id === 's1'));
  } finally {
    await server.stop();
  }
});

test('a settings file that does not parse is kept aside and the defaults are served', async () => {
  const dataDir = tempDataDir();
  fs.writeFileSync(path.join(dataDir, 'settings.json'), '{"layoutMode": "combined-hori');
  const server = await startServer(['serve'], {}, dataDir);
  try {
    assert.deepEqual(await (await api(server.base, '/api/load-settings')).json(), {});
    const aside = fs.readdirSync(dataDir).filter((f) => f.startsWith('settings.json.corrupt-'));
    assert.equal(aside.length, 1);
    assert.equal(fs.readFileSync(path.join(dataDir, aside[0]), 'utf8'), '{"layoutMode": "combined-hori');
    assert.match(server.log.text, /does not parse/);
  } finally {
    await server.stop();
  }
});

test('session routes without a session, and add-user-message during one', async () => {
  const server = await startServer(['serve']);
  try {
    assert.equal((await api(server.base, '/api/current-session')).status, 404);
    assert.equal((await api(server.base, '/api/add-user-message', { method: 'POST', body: { content: 'x' } })).status, 409);
    assert.deepEqual(await (await api(server.base, '/api/all-sessions')).json(), { sessions: [] });
  } finally {
    await server.stop();
  }
  const demo = await startServer(['serve', '--demo']);
  try {
    const message = { content: 'hello', images: [], submission_method: 'manual', type: 'feedback', timestamp: 5 };
    const res = await api(demo.base, '/api/add-user-message?lang=en', { method: 'POST', body: message });
    assert.equal(res.status, 200);
    const current = await (await api(demo.base, '/api/current-session')).json();
    assert.equal(current.status, 'waiting');
    assert.deepEqual(current.user_messages, [message]);
  } finally {
    await demo.stop();
  }
});

test('quillmere ask prints the reply, and exits non-zero on time-out', async () => {
  const asked = await startServer(['ask', 'Is the plan right?', '--project', '/tmp', '--timeout', '60']);
  try {
    const page = await openPage(asked.base);
    page.send({ type: 'get_status' });
    const status = await page.next((m) => m.type === 'status_update' && m.status_info.session_id);
    assert.equal(status.status_info.summary, 'Is the plan right?');
    page.send({ type: 'submit_feedback', feedback: 'Yes, go ahead', images: [] });
    assert.deepEqual(await asked.exited, { code: 0, signal: null });
    assert.equal(asked.log.stdout, 'Yes, go ahead\n');
  } finally {
    await asked.stop();
  }
  const silent = await startServer(['ask', 'Anyone?', '--timeout', '1']);
  try {
    assert.equal((await silent.exited).code, 2);
    assert.equal(silent.log.stdout, '');
  } finally {
    await silent.stop();
  }
});

test('a taken port makes the server move to the next free one and say so', async () => {
  const net = require('node:net');
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  const taken = blocker.address().port;
  const server = await startServer(['serve'], { QUILLMERE_PORT: String(taken) });
  try {
    assert.ok(server.port > taken && server.port <= taken + 100, `moved from ${taken} to ${server.port}`);
    assert.match(server.log.text, new RegExp(`port ${taken} is taken`));
    assert.equal((await api(server.base, '/health')).status, 200);
  } finally {
    await server.stop();
    blocker.close();
  }
});

test('--help and --version answer without starting a server', () => {
  const { execFileSync } = require('node:child_process');
  const { serverBin } = require('./server_harness.js');
  const help = execFileSync(serverBin, ['--help'], { encoding: 'utf8' });
  for (const word of ['quillmere mcp', 'quillmere serve', 'quillmere ask', 'QUILLMERE_DATA_DIR', 'QUILLMERE_UI']) {
    assert.ok(help.includes(word), word);
  }
  assert.match(execFileSync(serverBin, ['--version'], { encoding: 'utf8' }), /^quillmere \d+\.\d+\.\d+/);
  assert.throws(() => execFileSync(serverBin, ['serve', '--port', 'abc'], { stdio: 'pipe' }), (e) => e.status === 64);
});

test('bad requests get their standard status and the page is still served', async () => {
  const server = await startServer();
  const net = require('node:net');
  const exchange = (bytes) => new Promise((resolve) => {
    const socket = net.connect(server.port, '127.0.0.1', () => socket.write(bytes));
    let text = '';
    socket.on('data', (c) => (text += c));
    socket.on('close', () => resolve((/^HTTP\/1\.1 (\d+)/.exec(text) || [null, 'no answer'])[1]));
    socket.on('error', () => {});
  });
  const host = `Host: 127.0.0.1:${server.port}`;
  try {
    const cases = [
      ['garbage request line', 'HELLO\r\n\r\n', '400'],
      ['header line without a colon', `GET / HTTP/1.1\r\n${host}\r\nno colon\r\n\r\n`, '400'],
      ['headers over the limit', `GET / HTTP/1.1\r\n${host}\r\nX-Big: ${'a'.repeat(70000)}\r\n\r\n`, '431'],
    ];
    const got = [];
    for (const [name, bytes] of cases) got.push([name, await exchange(bytes)]);
    assert.deepEqual(got, cases.map(([name, , status]) => [name, status]));
    assert.equal((await fetch(`${server.base}/`)).status, 200);
  } finally {
    await server.stop();
  }
});

// The server refuses the frame by its header, then reads what the page still sends,
// so its close frame is not lost to a reset of a connection closed on unread data.
test('a WebSocket message over the limit is refused with 1009, and the page learns why', async () => {
  const server = await startServer();
  try {
    const page = new Page(server.base);
    await page.opened;
    page.ws.on('error', () => {});
    page.ws.send(Buffer.alloc(330 * 1024 * 1024, 0x20));
    assert.equal((await page.closed).code, 1009);
    assert.equal((await fetch(`${server.base}/`)).status, 200);
  } finally {
    await server.stop();
  }
});
