/*
 * MainThread: long work done in short tasks, so the page keeps painting and
 * answering input: a task goes on while it has taken less than TASK_BUDGET
 * ms, then yields to the browser (scheduler.yield where there is one, else a
 * message port, which is not clamped to 4 ms the way nested timers are);
 * work that can wait runs once the browser is idle. Published as Quillmere.MainThread.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // Work goes on in one task while it has taken less than this, in ms; one
  // more step may follow, so a task stays well under the 50 ms after which
  // input waits noticeably, also on a busy machine where a step takes
  // several times as long.
  const TASK_BUDGET = 8;

  function now() {
    return global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now();
  }

  function yieldToBrowser(callback) {
    const scheduler = global.scheduler;
    if (scheduler && typeof scheduler.yield === 'function') {
      scheduler.yield().then(callback);
      return;
    }
    if (typeof global.MessageChannel !== 'function') {
      global.setTimeout(callback, 0);
      return;
    }
    const channel = new global.MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      callback();
    };
    channel.port2.postMessage(null);
  }

  /**
   * Calls step() in tasks of about TASK_BUDGET ms, yielding between them,
   * until it returns false; the first call comes after a yield. Resolves
   * when it is done. A step that throws ends the work (the promise rejects).
   */
  function runInTasks(step) {
    return new Promise((resolve, reject) => {
      const task = () => {
        const started = now();
        try {
          let more = true;
          while (more && now() - started < TASK_BUDGET) {
            more = step();
          }
          if (more) {
            yieldToBrowser(task);
          } else {
            resolve();
          }
        } catch (error) {
          reject(error);
        }
      };
      yieldToBrowser(task);
    });
  }

  /**
   * Calls callback once the browser is idle, at the latest `limit` ms later
   * (at once, in a task of its own, where there are no idle callbacks).
   * Returns the function that cancels it.
   */
  function whenIdle(callback, limit) {
    if (typeof global.requestIdleCallback === 'function') {
      const handle = global.requestIdleCallback(callback, { timeout: limit });
      return () => global.cancelIdleCallback(handle);
    }
    const timer = global.setTimeout(callback, 0);
    return () => global.clearTimeout(timer);
  }

  Quillmere.MainThread = {
    TASK_BUDGET: TASK_BUDGET,
    now: now,
    yieldToBrowser: yieldToBrowser,
    runInTasks: runInTasks,
    whenIdle: whenIdle,
  };
})(typeof window !== 'undefined' ? window : globalThis);
