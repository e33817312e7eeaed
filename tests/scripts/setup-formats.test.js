'use strict';
// `quillmere setup` as a person runs it: the built binary prints each client's
// registration, and the TOML one (Codex) must be what a real TOML parser reads
// back, whatever the binary's path and the session's variables hold.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parse: parseToml } = require('smol-toml');

const BUILD_DIR = process.env.QUILLMERE_BUILD_DIR || 'build';
const BINARY = path.resolve(__dirname, '..', '..', BUILD_DIR, 'bin', 'quillmere');

function builtBinary() {
  assert.ok(
    fs.existsSync(BINARY),
    `no quillmere binary at ${BINARY}: build it first (scripts/build) so the setup output can be checked`,
  );
  return BINARY;
}

// The binary names itself by its own path, so a copy in an awkward folder shows
// whether that path survives the quoting.
function awkwardCopy(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quill "mere\\ tools\' '));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'quillmere');
  fs.copyFileSync(builtBinary(), copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

test('the Codex table parses as TOML with the path, the environment and the tool time-out', (t) => {
  const binary = awkwardCopy(t);
  const session = {
    DISPLAY: ':0 "quoted" \\back',
    WAYLAND_DISPLAY: 'wayland-1\ttab\u0001ctl',
    XDG_RUNTIME_DIR: '/run/user/1000/café',
  };
  const text = execFileSync(binary, ['setup', 'codex'], {
    encoding: 'utf8',
    env: { PATH: process.env.PATH, ...session },
  });
  // The notes are TOML comments, so the whole output parses as printed.
  const server = parseToml(text).mcp_servers.quillmere;
  assert.equal(server.command, binary);
  assert.deepEqual(server.args, ['mcp']);
  // The parser's tables have no prototype; compare the entries.
  // QUILLMERE_CLIENT_DEADLINE: a wait longer than the tool time-out still answers before it.
  assert.deepEqual({ ...server.env }, { QUILLMERE_UI: 'desktop', ...session, QUILLMERE_CLIENT_DEADLINE: '810' });
  assert.ok(server.tool_timeout_sec > 600, `tool_timeout_sec ${server.tool_timeout_sec} must outlast the 600 s question`);
  assert.match(text, /^# .*~\/\.codex\/config\.toml/m, 'names the file the table goes into');
});

test('setup --help lists every client it can print, and an unknown client is refused with the list', (t) => {
  const binary = builtBinary();
  // `setup remote` makes the MCP token in the data folder: a folder of the test's own.
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-setup-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const help = spawnSync(binary, ['setup', '--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0, help.stderr);
  const clients = help.stdout
    .split('\n')
    .filter((line) => /^ {2}\S/.test(line))
    .map((line) => line.trim().split(/\s+/)[0]);
  assert.ok(clients.includes('codex') && clients.includes('claude-code'), help.stdout);
  for (const client of clients) {
    const run = spawnSync(binary, ['setup', client], {
      encoding: 'utf8',
      env: { ...process.env, QUILLMERE_DATA_DIR: dataDir },
    });
    assert.equal(run.status, 0, `setup ${client}: ${run.stderr}`);
    assert.ok(run.stdout.includes('quillmere'), `setup ${client} printed: ${run.stdout}`);
  }
  const bare = spawnSync(binary, ['setup'], { encoding: 'utf8' });
  assert.equal(bare.stdout, help.stdout, 'setup alone prints the same list');

  const unknown = spawnSync(binary, ['setup', 'emacs'], { encoding: 'utf8' });
  assert.equal(unknown.status, 64);
  assert.equal(unknown.stdout, '');
  assert.match(unknown.stderr, /unknown client `emacs`/);
  for (const client of clients) assert.ok(unknown.stderr.includes(`  ${client} `), `${client} missing from the refusal`);
});
