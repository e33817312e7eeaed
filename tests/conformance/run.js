'use strict';
// Runs the MCP conformance suite (its CLI is the first argument) against the MCP
// port of a real `quillmere serve`, through a forwarder that adds the bearer
// token, and judges each scenario against baseline.json. The suite's full
// output, its per-scenario checks and the server's log are kept in
// test-results/conformance/. Exits 1 on an unexpected verdict.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startBearerForwarder } = require('./bearer-forwarder');
const { judge } = require('./verdicts');

const REPO = path.resolve(__dirname, '..', '..');
const SERVER_BIN = path.join(process.env.QUILLMERE_BIN_DIR || path.join(REPO, 'build', 'bin'), 'quillmere');
const RESULTS = path.join(REPO, 'test-results', 'conformance');
// The whole suite takes well under a minute; a scenario that hangs must not hold the run.
const SUITE_TIME_LIMIT_MS = 5 * 60 * 1000;
const START_TIME_LIMIT_MS = 30 * 1000;

// Resolves with the MCP port once the server's log names it.
function mcpPort(child, log) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "mcp on" line within ${START_TIME_LIMIT_MS / 1000} s:\n${log.text}`)), START_TIME_LIMIT_MS);
    child.stderr.on('data', () => {
      const match = /mcp on http:\/\/127\.0\.0\.1:(\d+)\/mcp/.exec(log.text);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`quillmere exited (${code ?? signal}) before opening the MCP port:\n${log.text}`));
    });
  });
}

async function startServer(dataDir) {
  if (!fs.existsSync(SERVER_BIN)) throw new Error(`${SERVER_BIN} is missing: build it first (scripts/build) or set QUILLMERE_BIN_DIR`);
  const env = { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0' };
  const child = spawn(SERVER_BIN, ['serve', '--mcp-port', '0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const log = { text: '' };
  child.stderr.on('data', (chunk) => {
    log.text += chunk.toString();
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const port = await mcpPort(child, log);
  return {
    port,
    log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// Runs every scenario of the suite, the pending ones too (resumable event streams are
// among them); resolves with its output.
function runSuite(cli, url, outputDir) {
  return new Promise((resolve, reject) => {
    const suite = spawn(process.execPath, [cli, 'server', '--suite', 'all', '--url', url, '-o', outputDir], {
      env: { ...process.env, NO_COLOR: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    suite.stdout.on('data', (chunk) => (output += chunk));
    suite.stderr.on('data', (chunk) => (output += chunk));
    const timer = setTimeout(() => {
      suite.kill('SIGKILL');
      reject(new Error(`the suite did not finish within ${SUITE_TIME_LIMIT_MS / 1000} s:\n${output.slice(-4000)}`));
    }, SUITE_TIME_LIMIT_MS);
    // The suite exits 1 when any check fails; the verdicts below decide instead.
    suite.on('exit', () => {
      clearTimeout(timer);
      resolve(output);
    });
  });
}

// Each scenario the suite ran, with the checks it saved; one that saved none failed.
function collect(output, outputDir) {
  const scenarios = [...output.matchAll(/^=== Running scenario: (\S+) ===$/gm)].map((match) => match[1]);
  const saved = fs.readdirSync(outputDir);
  return scenarios.map((scenario) => {
    const dir = saved.find((name) => new RegExp(`^server-${scenario}-\\d{4}-\\d\\d-\\d\\dT`).test(name));
    const file = dir && path.join(outputDir, dir, 'checks.json');
    if (file && fs.existsSync(file)) return { scenario, checks: JSON.parse(fs.readFileSync(file, 'utf8')) };
    return { scenario, checks: [{ id: 'run', status: 'FAILURE', errorMessage: 'the suite saved no checks (see suite.log)' }] };
  });
}

async function main() {
  const [cli] = process.argv.slice(2);
  if (!cli) throw new Error('usage: run.js <path of the conformance CLI>');
  const baseline = JSON.parse(fs.readFileSync(path.join(__dirname, 'baseline.json'), 'utf8'));
  fs.rmSync(RESULTS, { recursive: true, force: true });
  fs.mkdirSync(RESULTS, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-conformance-'));
  let server;
  let forwarder;
  try {
    server = await startServer(dataDir);
    const token = fs.readFileSync(path.join(dataDir, 'mcp-token'), 'utf8').trim();
    forwarder = await startBearerForwarder(server.port, token);
    const output = await runSuite(cli, `http://127.0.0.1:${forwarder.port}/mcp`, RESULTS);
    fs.writeFileSync(path.join(RESULTS, 'suite.log'), output);
    const results = collect(output, RESULTS);
    if (results.length === 0) throw new Error(`the suite ran no scenario:\n${output.slice(-4000)}`);
    const { ok, lines } = judge(results, baseline.expected);
    for (const line of lines) console.log(line);
    console.log(`conformance: ${results.length} scenarios, ${ok ? 'every verdict as expected' : 'unexpected verdicts above'} (details in ${path.relative(REPO, RESULTS)}/)`);
    return ok;
  } finally {
    await forwarder?.close();
    await server?.stop();
    if (server) fs.writeFileSync(path.join(RESULTS, 'server.log'), server.log.text);
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().then(
  (ok) => process.exit(ok ? 0 : 1),
  (error) => {
    console.error(`conformance: ${error.stack || error}`);
    process.exit(1);
  },
);
