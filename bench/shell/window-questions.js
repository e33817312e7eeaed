#!/usr/bin/env node
'use strict';
/*
 * Question -> desktop window shown, with the real server under openbox on the
 * display in DISPLAY (bench/shell/run starts a private Xvfb and runs this).
 * "Shown" is the moment the window is mapped: the shell's `window` trace line
 * arriving on the server's standard error; the clock starts just before the
 * MCP client sends the tool call. Per run:
 *   first      the first question of a server: a new shell starts
 *   closed     the next question after the person closed (hid) the window
 *   prewarmed  the first question of a server started with QUILLMERE_PREWARM=1
 * and the PSS of every process of the hidden window (the shell and its WebKit
 * processes), two seconds after it was hidden, and of the prewarmed one before
 * its first question.
 *
 * Usage: node bench/shell/window-questions.js [--runs N]
 * Prints one JSON object on stdout: { first, closed, prewarmed } in ms and
 * { hiddenPss, prewarmedPss } as { pss, llvm } in KiB, one value per run (a
 * warm-up run first, not counted).
 */
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const S = require('../../tests/e2e/feedback-support');
const D = require('../../tests/e2e/support/desktop');

const { answerShown, windowTitle: title } = D;

const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 5;
const SETTLE_MS = 2000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Arrival times (performance.now()) of the shell's `window` trace lines (the window mapped) on `stream`. */
function watchMaps(stream) {
  const times = [];
  let pending = '';
  stream.on('data', (chunk) => {
    const now = performance.now();
    pending += chunk.toString();
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) if (/^\[trace \+\d+\] window /.test(line)) times.push(now);
  });
  return {
    /** The first map at or after `since`. */
    after: (since) => D.until(() => times.find((t) => t >= since), 'the window to be shown', 30000),
  };
}

function childrenOf() {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(fs.readFileSync(`/proc/${entry}/stat`, 'latin1').split(') ')[1].split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone
    }
  }
  return children;
}

/**
 * Summed PSS in KiB of `root` and every process below it, and the share of it
 * in libLLVM (mapped by Mesa's software GL driver on a machine without a GPU).
 */
function memoryOf(root) {
  const children = childrenOf();
  const memory = { pss: 0, llvm: 0 };
  for (const todo = [root]; todo.length > 0; ) {
    const pid = todo.pop();
    todo.push(...(children.get(pid) || []));
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps`, 'latin1');
    } catch {
      continue; // gone
    }
    let inLlvm = false;
    for (const line of text.split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) {
        inLlvm = line.includes('libLLVM');
      } else if (line.startsWith('Pss:')) {
        const kib = Number(line.split(/\s+/)[1]);
        memory.pss += kib;
        if (inLlvm) memory.llvm += kib;
      }
    }
  }
  return memory;
}

/** A server that brings up the desktop window, with `env`; the shell's map times watched. */
async function start(env = {}) {
  // The page copies built into the server, as installed.
  const startMcp = (options) => S.startMcp({ ...options, fromDisk: false });
  const started = await D.startDesktopServer(startMcp, env);
  return { ...started, maps: watchMaps(started.server.transport.stderr) };
}

/** The first question (a new shell), then the next after the person closed the window; the hidden window's memory. */
async function firstAndClosed() {
  const { server, tag, serverPid, stop, maps } = await start();
  try {
    let askedAt = performance.now();
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const firstMs = (await maps.after(askedAt)) - askedAt;
    const one = await D.shellWindowOf(tag, serverPid);
    await D.until(() => title(one.windowId) === 'Quillmere - project-alpha', 'the page in the window');
    D.xdotool('windowactivate', '--sync', one.windowId);
    D.xdotool('key', '--clearmodifiers', 'alt+F4');
    await D.until(() => D.visibleWindows(one.pid).length === 0, 'the window to hide', 30000);
    await sleep(SETTLE_MS);
    const hiddenPss = memoryOf(one.pid);
    await answerShown(server.base, 'answered');
    await first;
    await sleep(500);

    askedAt = performance.now();
    const second = server.ask('Second question', { project: `${server.project}-beta` });
    const closedMs = (await maps.after(askedAt)) - askedAt;
    const shells = D.taggedProcesses(tag).filter((pid) => pid !== serverPid && D.commandLine(pid).includes('--served'));
    if (shells.length !== 1 || shells[0] !== one.pid) throw new Error(`the hidden shell was not the one shown: ${shells}`);
    await answerShown(server.base, 'answered');
    await second;
    return { firstMs, closedMs, hiddenPss };
  } finally {
    await stop();
  }
}

/** The first question of a server that started its window hidden; the prewarmed window's memory. */
async function prewarmed() {
  const { server, tag, serverPid, stop, maps } = await start({ QUILLMERE_PREWARM: '1' });
  try {
    await D.until(() => /page \d+ connected \(1 open\)/.test(server.log.text), 'the prewarmed page to connect', 30000);
    await sleep(SETTLE_MS);
    const shell = D.taggedProcesses(tag).find((pid) => pid !== serverPid && D.commandLine(pid).includes('--served'));
    const prewarmedPss = memoryOf(shell);
    const askedAt = performance.now();
    const first = server.ask('First question', { project: `${server.project}-alpha` });
    const prewarmedMs = (await maps.after(askedAt)) - askedAt;
    await answerShown(server.base, 'answered');
    await first;
    return { prewarmedMs, prewarmedPss };
  } finally {
    await stop();
  }
}

async function main() {
  const why = D.missing({ windowManager: true });
  if (why) throw new Error(`cannot measure the window here: ${why}`);
  const stopWindowManager = await D.startWindowManager();
  const out = { first: [], closed: [], prewarmed: [], hiddenPss: [], prewarmedPss: [] };
  try {
    for (let run = 0; run <= RUNS; run += 1) {
      const a = await firstAndClosed();
      const b = await prewarmed();
      process.stderr.write(
        `window run ${run}${run === 0 ? ' (warm-up)' : ''}: first ${a.firstMs.toFixed(0)} ms, after closing ` +
          `${a.closedMs.toFixed(0)} ms, prewarmed ${b.prewarmedMs.toFixed(0)} ms; hidden PSS ` +
          `${(a.hiddenPss.pss / 1024).toFixed(0)} MiB, prewarmed ${(b.prewarmedPss.pss / 1024).toFixed(0)} MiB\n`,
      );
      if (run === 0) continue;
      out.first.push(a.firstMs);
      out.closed.push(a.closedMs);
      out.prewarmed.push(b.prewarmedMs);
      out.hiddenPss.push(a.hiddenPss);
      out.prewarmedPss.push(b.prewarmedPss);
    }
  } finally {
    stopWindowManager();
  }
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
