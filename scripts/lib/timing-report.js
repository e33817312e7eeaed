'use strict';
// Prints what scripts/test noted in its timing folder: each stage's wall time and
// result, then the ten slowest test files (node:test files, and CTest's tests,
// which are single test cases or scripts).
const fs = require('node:fs');
const path = require('node:path');

const SLOWEST = 10;
const dir = process.argv[2];
const root = path.resolve(__dirname, '..', '..');

function lines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t'));
}

function clock(seconds) {
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m${String(whole % 60).padStart(2, '0')}s`;
}

const files = fs.readdirSync(dir);
const stages = files.includes('stages.tsv') ? lines(path.join(dir, 'stages.tsv')) : [];
const tests = [];
for (const name of files) {
  const file = path.join(dir, name);
  if (/^node-.*\.tsv$/.test(name)) {
    for (const [ms, testFile, result] of lines(file)) tests.push({ seconds: ms / 1000, name: path.relative(root, testFile), result });
  } else if (/^ctest-.*\.xml$/.test(name)) {
    // <testcase name="..." classname="..." time="1.23" status="run|fail|disabled|notrun">
    const tree = name.slice('ctest-'.length, -'.xml'.length);
    for (const [attributes] of fs.readFileSync(file, 'utf8').matchAll(/<testcase\b[^>]*>/g)) {
      const attribute = (key) => (new RegExp(`\\b${key}="([^"]*)"`).exec(attributes) || [])[1];
      tests.push({ seconds: Number(attribute('time')), name: `${tree}: ${attribute('name')}`, result: attribute('status') });
    }
  }
}

const width = Math.max(5, ...stages.map(([name]) => name.length));
console.log('== wall time per stage');
console.log(`${'stage'.padEnd(width)}  ${'time'.padStart(7)}  result`);
let total = 0;
for (const [name, seconds, status] of stages) {
  total += Number(seconds);
  console.log(`${name.padEnd(width)}  ${clock(Number(seconds)).padStart(7)}  ${status === '0' ? 'ok' : `failed (${status})`}`);
}
console.log(`${'total'.padEnd(width)}  ${clock(total).padStart(7)}`);

console.log(`== the ${SLOWEST} slowest test files`);
for (const test of tests.sort((a, b) => b.seconds - a.seconds).slice(0, SLOWEST)) {
  console.log(`${clock(test.seconds).padStart(7)}  ${test.name}${test.result === 'pass' || test.result === 'run' ? '' : ` (${test.result})`}`);
}
