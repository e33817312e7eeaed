'use strict';
// Three questions waiting in the real desktop window: what the person types for
// each stays with it while they move between them, and each reply goes to its
// own call.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');
const D = require('./support/desktop');
const { openPage } = require('./server_harness.js');
const { skipOrFail } = require('../support/requirements');

test('switching between three waiting questions in the desktop window keeps what was typed for each', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, D.missing({ windowManager: true }))) return;
  const stopWindowManager = await D.startWindowManager();
  const { server, tag, serverPid, stop } = await D.startDesktopServer(S.startMcp);
  const project = (name) => `${server.project}-${name}`;
  // The window's title, as the shell traces it: the project shown, after the count of waiting questions.
  const shownTitle = () => [...server.log.text.matchAll(/\[trace \+\d+\] title (.*)/g)].pop()?.[1] ?? '';
  const shows = (name) => D.until(() => shownTitle().endsWith(`Quillmere - project-${name}`), `project-${name} in the window`, 30000);
  const savedText = async (name) => {
    const { draft } = await (await fetch(`${server.base}/api/draft?project=${encodeURIComponent(project(name))}`)).json();
    return draft ? draft.text : null;
  };
  let windowId = null;
  const type = async (name, text) => {
    D.xdotool('windowactivate', '--sync', windowId);
    D.xdotool('key', '--clearmodifiers', 'ctrl+i');
    D.xdotool('type', '--delay', '30', text);
    await D.until(async () => (await savedText(name)) === text, `the draft of project-${name}`, 30000);
  };
  const send = () => {
    D.xdotool('windowactivate', '--sync', windowId);
    D.xdotool('key', '--clearmodifiers', 'ctrl+Return');
  };
  let chooser = null;
  try {
    const calls = {};
    for (const name of ['one', 'two', 'three']) {
      calls[name] = server.ask(`Which way for ${name}?`, { project: project(name) });
      if (!windowId) windowId = await D.shellWindow(tag, serverPid);
    }
    await shows('one');
    await D.until(() => shownTitle().startsWith('(3) '), 'the count of waiting questions in the title', 30000);
    await type('one', 'typed for one');

    // The person picks the third from the inbox (here through a second page,
    // which moves every page to it, the window included).
    chooser = await openPage(server.base);
    const { questions } = await (await fetch(`${server.base}/api/inbox`)).json();
    const idOf = (name) => questions.find((q) => q.project_directory === project(name)).session_id;
    chooser.send({ type: 'show_session', session_id: idOf('three') });
    await shows('three');
    await type('three', 'typed for three');

    chooser.send({ type: 'show_session', session_id: idOf('one') });
    await shows('one');
    await D.until(async () => {
      send();
      return Promise.race([calls.one.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 500))]);
    }, 'the reply to one', 30000);
    assert.equal(S.textOf(await calls.one), 'typed for one', 'the text typed for one came back with it');

    // The next waiting question comes up by itself; the third still has its text.
    await shows('two');
    chooser.send({ type: 'show_session', session_id: idOf('three') });
    await shows('three');
    await D.until(async () => {
      send();
      return Promise.race([calls.three.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 500))]);
    }, 'the reply to three', 30000);
    assert.equal(S.textOf(await calls.three), 'typed for three');

    await shows('two');
    await type('two', 'typed for two');
    send();
    assert.equal(S.textOf(await calls.two), 'typed for two');
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${server.log.text.slice(-4000)}`;
    throw error;
  } finally {
    if (chooser) await chooser.close();
    await stop();
    await stopWindowManager();
  }
});
