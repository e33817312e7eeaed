#!/usr/bin/env node
'use strict';
/*
 * The inbox's cost when many questions wait: 100 questions of 100 kB each wait,
 * pages open (one, then five), and one question is answered. Prints one table:
 *   - what each page receives for that one answer (its WebSocket frames, and
 *     the current session the page fetches when the next question comes up,
 *     as the real page does)                                          ≤ 300 kB
 *   - the server's peak memory over the whole run (VmHWM)               < 50 MB
 *   - reported beside them: what a page receives when it opens on the waiting
 *     questions, the peak from the answer on (it starts at what the server
 *     still holds), and, with one page open while the questions are asked,
 *     what that page receives meanwhile and the server's peak
 *
 * Usage: node bench/inbox/run.js      (after scripts/build; QUILLMERE_BIN_DIR=<dir> for another build)
 * Exit status 1 when a figure misses its goal.
 */
const fs = require('node:fs');
const WebSocket = require('ws');
const { startRawMcp } = require('../page/raw-mcp');

const QUESTIONS = 100;
const SUMMARY_BYTES = 100 * 1000;
const PAGE_COUNTS = [1, 5];
const ANSWER_GOAL = 300 * 1000;
const PEAK_GOAL = 50 * 1024 * 1024;

function summary(i) {
  const head = `Question ${i}: please review the changes below.\n\n`;
  const line = `- changed module_${i}.js so that its parser keeps the token list it was given\n`;
  return (head + line.repeat(Math.ceil(SUMMARY_BYTES / line.length))).slice(0, SUMMARY_BYTES);
}

function statusKb(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)[1]);
}

// Starts the peak (VmHWM) again from the current resident size.
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Resolves once the server's log holds `count` lines matching `pattern` (it
// logs each question it opens), without asking the server for anything.
function waitForLog(server, pattern, count) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server logged ${(server.log.text.match(pattern) || []).length} of ${count} lines`)), 120000);
    const look = () => {
      if ((server.log.text.match(pattern) || []).length < count) return;
      clearTimeout(timer);
      server.child.stderr.off('data', look);
      resolve();
    };
    server.child.stderr.on('data', look);
    look();
  });
}

/*
 * One page as the server sees it: a WebSocket that keeps the inbox the way the
 * page does (a whole list, or the changes to the one it holds) and counts every
 * byte it receives, its fetches of the current session included.
 */
class Page {
  constructor(base) {
    this.base = base;
    this.bytes = 0;
    this.inbox = [];
    this.shown = null;
    this.fetches = [];
    this.waiters = [];
    this.ws = new WebSocket(`${base.replace('http', 'ws')}/ws?lang=en`, { headers: { Origin: base }, maxPayload: 1 << 30 });
    this.ws.on('message', (data) => this.receive(data));
    this.open = new Promise((resolve, reject) => {
      this.ws.once('open', () => {
        this.ws.send(JSON.stringify({ type: 'follow_inbox' }));
        resolve();
      });
      this.ws.once('error', reject);
    });
  }

  receive(data) {
    this.bytes += data.length;
    const message = JSON.parse(data.toString());
    if (message.type === 'inbox_update') {
      this.inbox = message.questions.map((q) => q.session_id);
    } else if (message.type === 'inbox_changed') {
      const removed = new Set(message.removed);
      this.inbox = this.inbox.filter((id) => !removed.has(id)).concat(message.added.map((q) => q.session_id));
    } else if (message.type === 'session_updated' && message.action === 'session_shown') {
      this.shown = message.session_info.session_id;
      this.fetches.push(this.fetchCurrentSession());
    }
    this.waiters = this.waiters.filter((waiter) => !waiter(message));
  }

  async fetchCurrentSession() {
    const answer = await fetch(`${this.base}/api/current-session`);
    this.bytes += (await answer.arrayBuffer()).byteLength;
  }

  // Resolves once `check` holds, tried after every message.
  until(check, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`a page waited 120 s for ${what}; its inbox holds ${this.inbox.length}`)), 120000);
      const waiter = () => {
        if (!check()) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      if (!waiter()) this.waiters.push(waiter);
    });
  }

  // Everything the server sent before this has arrived once its answer is here.
  async settle() {
    this.stamps = (this.stamps || 0) + 1; // a whole number: the server's JSON reader may round a fraction
    const stamp = this.stamps;
    const answered = new Promise((resolve) => this.waiters.push((m) => m.type === 'heartbeat_response' && m.timestamp === stamp && (resolve(), true)));
    this.ws.send(JSON.stringify({ type: 'heartbeat', timestamp: stamp }));
    await answered;
    await Promise.all(this.fetches);
  }
}

async function measure(pageCount, { openWhileAsking = false } = {}) {
  const server = await startRawMcp({ env: { QUILLMERE_LOG: 'info' } });
  let pages = [];
  try {
    const openPages = async () => {
      const pages = Array.from({ length: pageCount }, () => new Page(server.base));
      await Promise.all(pages.map((p) => p.open));
      return pages;
    };
    if (openWhileAsking) pages = await openPages();
    const calls = [];
    for (let i = 0; i < QUESTIONS; i += 1) calls.push(server.ask(summary(i)));
    await waitForLog(server, / opened for /g, QUESTIONS);
    if (!openWhileAsking) pages = await openPages();
    await Promise.all(pages.map((p) => p.until(() => p.inbox.length === QUESTIONS, `${QUESTIONS} waiting questions`)));
    await Promise.all(pages.map((p) => p.settle()));
    const opening = Math.max(...pages.map((p) => p.bytes));
    const askingPeak = statusKb(server.pid, 'VmHWM');
    if (openWhileAsking) return { opening, peak: askingPeak * 1024 };
    resetPeak(server.pid);

    const [first] = pages;
    const answered = first.inbox[0];
    const before = pages.map((p) => p.bytes);
    first.ws.send(JSON.stringify({ type: 'submit_feedback', session_id: answered, feedback: 'looks good', images: [], settings: {} }));
    const result = await calls[0];
    if (result.content[0].text !== 'looks good') throw new Error(`the assistant got ${JSON.stringify(result.content[0])}`);
    await Promise.all(
      pages.map((p) => p.until(() => p.inbox.length === QUESTIONS - 1 && !p.inbox.includes(answered) && p.shown === p.inbox[0], 'the answered question gone and the next one shown')),
    );
    await Promise.all(pages.map((p) => p.settle()));
    const answer = pages.map((p, i) => p.bytes - before[i]);
    const answerPeak = statusKb(server.pid, 'VmHWM');
    return {
      opening,
      answer: Math.max(...answer),
      answerAll: answer.reduce((a, b) => a + b, 0),
      peak: Math.max(askingPeak, answerPeak) * 1024,
      answerPeak: answerPeak * 1024,
    };
  } finally {
    for (const p of pages) p.ws.close();
    await server.close();
  }
}

const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
const MB = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const MiB = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
const verdict = (met) => (met ? 'MET' : 'MISSED');

async function main() {
  const rows = [];
  let missed = false;
  const waiting = `${QUESTIONS} × ${SUMMARY_BYTES / 1000} kB waiting`;
  for (const pageCount of PAGE_COUNTS) {
    const m = await measure(pageCount);
    const label = `${waiting}, ${pageCount} page${pageCount > 1 ? 's' : ''}`;
    missed ||= m.answer > ANSWER_GOAL || m.peak >= PEAK_GOAL;
    rows.push([`${label}: one answer, bytes to a page`, kB(m.answer), `goal ≤ ${kB(ANSWER_GOAL)}: ${verdict(m.answer <= ANSWER_GOAL)}; ${MB(m.answerAll)} to all pages`]);
    rows.push([`${label}: server peak memory (VmHWM)`, MiB(m.peak), `goal < ${MiB(PEAK_GOAL)}: ${verdict(m.peak < PEAK_GOAL)}; ${MiB(m.answerPeak)} from the answer on`]);
    rows.push([`${label}: bytes to a page that opens on them`, MB(m.opening), '']);
  }
  const asked = await measure(1, { openWhileAsking: true });
  rows.push([`${QUESTIONS} × ${SUMMARY_BYTES / 1000} kB asked, 1 page open: bytes to it meanwhile`, MB(asked.opening), '']);
  rows.push([`${QUESTIONS} × ${SUMMARY_BYTES / 1000} kB asked, 1 page open: server peak memory`, MiB(asked.peak), '']);
  const width = [0, 1, 2].map((c) => Math.max(...rows.map((r) => r[c].length)));
  const line = (r) => `| ${r.map((cell, c) => cell.padEnd(width[c])).join(' | ')} |`;
  console.log(line(['measure', 'result', 'detail']));
  console.log(`|${width.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
  process.exitCode = missed ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
