'use strict';
// Long work in short tasks: steps run while a task is under budget, then the
// page gets the thread back until the next task.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadWithoutDom } = require('../harness');

test('steps run in tasks of about the budget, yielding between them, until the work says it is done', async () => {
  let clock = 0;
  let yields = 0;
  const { MainThread } = loadWithoutDom(['js/modules/utils/main-thread.js'], {
    performance: { now: () => clock },
    scheduler: { yield: () => { yields += 1; return Promise.resolve(); } },
  });
  const perTask = [];
  let steps = 0;
  await MainThread.runInTasks(() => {
    perTask[yields - 1] = (perTask[yields - 1] || 0) + 1;
    steps += 1;
    clock += 3; // each step takes 3 ms
    return steps < 9;
  });
  assert.equal(steps, 9);
  assert.equal(MainThread.TASK_BUDGET, 8);
  assert.deepEqual(perTask, [3, 3, 3], 'a task stops once it has taken the budget');
});

test('without a scheduler the work still yields; a step that throws ends it with the error', async () => {
  const { MainThread } = loadWithoutDom(['js/modules/utils/main-thread.js'], { setTimeout });
  let steps = 0;
  await MainThread.runInTasks(() => {
    steps += 1;
    return steps < 3;
  });
  assert.equal(steps, 3);
  await assert.rejects(MainThread.runInTasks(() => {
    throw new Error('broken step');
  }), /broken step/);
});
