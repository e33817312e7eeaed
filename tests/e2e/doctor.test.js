'use strict';
// `quillmere doctor` in situations a person runs into: each gives the verdict
// that names the cause, and the exit status says whether a window can come up.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { SERVER_BIN, DESKTOP_BIN } = require('./support/launch');
const { leftOutOrFail } = require('../support/requirements');

function doctor(env) {
  const run = spawnSync(env.BIN || SERVER_BIN, ['doctor'], { env, encoding: 'utf8', timeout: 120000 });
  return { status: run.status, out: run.stdout + run.stderr };
}

test('doctor names the cause for each situation', { timeout: 300000 }, async (t) => {
  const noWindow = !process.env.DISPLAY ? 'no X display (run under xvfb-run)'
    : !fs.existsSync(DESKTOP_BIN) ? `no desktop shell at ${DESKTOP_BIN}` : null;
  const allWellLeftOut = leftOutOrFail(t, 'the all-well case', noWindow);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-doctor-'));
  const busy = net.createServer();
  await new Promise((resolve) => busy.listen(0, '127.0.0.1', resolve));
  const takenPort = busy.address().port;
  const spare = net.createServer();
  await new Promise((resolve) => spare.listen(0, '127.0.0.1', resolve));
  const freePort = spare.address().port;
  await new Promise((resolve) => spare.close(resolve));
  // A copy of the server alone in a folder, with a PATH that has no shell either.
  const lonely = path.join(root, 'lonely');
  fs.mkdirSync(lonely);
  fs.copyFileSync(SERVER_BIN, path.join(lonely, 'quillmere'));
  fs.chmodSync(path.join(lonely, 'quillmere'), 0o755);
  const blocker = path.join(root, 'a-file');
  fs.writeFileSync(blocker, 'not a folder');
  const broken = path.join(root, 'broken');
  fs.mkdirSync(broken);
  fs.writeFileSync(path.join(broken, 'settings.json'), '{"half": ');
  const good = path.join(root, 'data');
  // Home folders of the test's own, so the assistants' settings read are these fixtures.
  const emptyHome = path.join(root, 'home');
  fs.mkdirSync(emptyHome);
  const codexHome = path.join(root, 'codex-user');
  fs.mkdirSync(path.join(codexHome, '.codex'), { recursive: true });
  fs.writeFileSync(path.join(codexHome, '.codex', 'config.toml'),
    '[mcp_servers.quillmere]\ncommand = "/usr/bin/quillmere"\nargs = ["mcp"]\n');

  const base = { ...process.env, HOME: emptyHome, QUILLMERE_DATA_DIR: good, QUILLMERE_PORT: '0' };
  const noDisplay = { ...base };
  delete noDisplay.DISPLAY;
  delete noDisplay.WAYLAND_DISPLAY;
  const cases = [
    { name: 'no display', env: noDisplay, status: 1, verdict: /\[FAIL\] display: no display: neither DISPLAY nor WAYLAND_DISPLAY/ },
    { name: 'a taken port', env: { ...base, QUILLMERE_PORT: String(takenPort) },
      verdict: new RegExp(`\\[warn\\] port: 127\\.0\\.0\\.1:${takenPort} is taken by node \\(process ${process.pid}\\)`) },
    { name: 'a QUILLMERE_PORT that is not a port', env: { ...base, QUILLMERE_PORT: '12x' }, status: 1,
      verdict: /\[FAIL\] port: QUILLMERE_PORT=`12x` is not a port number/ },
    { name: 'a free QUILLMERE_PORT', env: { ...base, QUILLMERE_PORT: String(freePort) },
      verdict: new RegExp(`\\[ok\\] {3}port: 127\\.0\\.0\\.1:${freePort} is free`) },
    { name: 'an unwritable data folder', env: { ...base, QUILLMERE_DATA_DIR: path.join(blocker, 'quillmere') }, status: 1,
      verdict: /\[FAIL\] data folder: .*a-file\/quillmere cannot be created/ },
    { name: 'a data file that does not parse', env: { ...base, QUILLMERE_DATA_DIR: broken }, status: 1,
      verdict: /\[FAIL\] data folder: files that do not parse in .*: settings\.json/ },
    { name: 'a client registered with a shorter time-out than a question waits', env: { ...base, HOME: codexHome },
      verdict: /\[warn\] client time-out: Codex, ~\/\.codex\/config\.toml \(\[mcp_servers\.quillmere\]\): cut off after 300 s \(Codex's default\)[^\n]*\n {7}fix: set tool_timeout_sec = 900 under \[mcp_servers\.quillmere\]/ },
    { name: 'no client registration', env: base, verdict: /\[ok\] {3}client time-out: no client settings found to check/ },
    { name: 'a missing shell binary', env: { ...base, BIN: path.join(lonely, 'quillmere'), PATH: '/usr/bin:/bin' }, status: 1,
      verdict: /\[FAIL\] desktop shell: quillmere-desktop is neither beside quillmere .* nor on PATH/ },
  ];
  if (!allWellLeftOut) {
    cases.push({ name: 'all well on X11', env: base, status: 0,
      verdict: /\[ok\] {3}window start: the desktop shell starts on X11/ });
  }
  try {
    for (const c of cases) {
      const { status, out } = doctor(c.env);
      assert.match(out, c.verdict, `${c.name}:\n${out}`);
      if (c.status !== undefined) assert.equal(status, c.status, `${c.name}: exit status\n${out}`);
    }
  } finally {
    busy.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
