'use strict';
// Images in the real desktop window, as a person attaches them: a screenshot on
// the X clipboard pasted with Ctrl+V, and a file picked in the toolkit's file
// chooser, all with the keyboard; the MCP client gets them byte for byte.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const S = require('./feedback-support');
const { missing, startDesktopServer, xdotool, until, visibleWindows, shellWindowOf } = require('./support/desktop');
const { skipOrFail } = require('../support/requirements');

/** Puts `content` (bytes or text) on the clipboard as `type`; xclip stays behind to serve it. */
function setClipboard(type, content) {
  execFileSync('xclip', ['-selection', 'clipboard', '-t', type], { input: content, stdio: ['pipe', 'ignore', 'ignore'], timeout: 20000 });
}

function count(text, pattern) {
  return (text.match(new RegExp(pattern.source, 'g')) || []).length;
}

test('a screenshot pasted and a file chosen in the desktop window reach the MCP client byte for byte', { timeout: 240000 }, async (t) => {
  if (skipOrFail(t, missing({ clipboard: true }))) return;
  const { server, tag, serverPid, stop } = await startDesktopServer(S.startMcp);
  const screenshot = S.pngOfSize(6000, 3);
  const chosen = S.pngOfSize(4000, 9);
  const chosenPath = path.join(server.dataDir, 'chosen.png');
  fs.writeFileSync(chosenPath, chosen);
  const log = () => server.log.text;
  const area = () => (log().match(/#combinedImageUploadArea=[^|]*/g) || []).at(-1) || '';
  try {
    const call = server.ask('Paste a **screenshot**, please', { project: `${server.project}-images` });
    await until(() => /\[trace \+\d+\] title Quillmere - project-images/.test(log()), 'the window title');
    const { windowId, pid: shellPid } = await shellWindowOf(tag, serverPid);
    await until(() => /#connectionText=已連接/.test(log()), 'the page to connect');

    xdotool('windowfocus', '--sync', windowId);
    xdotool('mousemove', '--window', windowId, '300', '300', 'click', '1');
    const key = (...keys) => xdotool('key', '--window', windowId, '--clearmodifiers', ...keys);
    key('ctrl+i');
    xdotool('type', '--window', windowId, '--delay', '30', 'see ');

    // Text on the clipboard pastes as text; the shell finds no image there.
    setClipboard('UTF8_STRING', 'the pasted words');
    key('ctrl+v');
    await until(() => count(log(), /\] clipboard no image/) === 1, 'the text paste to be answered');

    // Nothing usable: no image and no text. Nothing is attached.
    setClipboard('application/x-quillmere-test', 'opaque bytes');
    key('ctrl+v');
    await until(() => count(log(), /\] clipboard no image/) === 2, 'the unusable paste to be answered');

    // A screenshot, as a screenshot tool leaves it.
    setClipboard('image/png', screenshot);
    key('ctrl+v');
    await until(() => /\] clipboard image 6000 bytes/.test(log()), 'the clipboard image to be read');
    await until(() => /image\.png/.test(area()), 'the pasted image to be shown');
    assert.doesNotMatch(area(), /\.png[^|]*\.png/, 'only the screenshot is attached');

    // The file chooser, from the upload area (next after the reply box), with the keyboard.
    key('Tab');
    key('Return');
    const dialog = await until(() => visibleWindows(shellPid).find((id) => id !== windowId), 'the file chooser');
    xdotool('windowfocus', '--sync', dialog);
    // Typing a path that starts with "/" opens the chooser's location entry. On a
    // busy machine a key can be lost while the entry opens or completes, so a
    // chooser still open after Return gets the whole path again (after any message
    // about a mistyped path is dismissed).
    const sendKeys = (id, command, ...args) => {
      try {
        xdotool(command, '--window', id, ...args);
      } catch {
        // the window closed just now
      }
    };
    for (let tries = 0; visibleWindows(shellPid).includes(dialog); tries += 1) {
      assert.ok(tries < 5, 'the file chooser did not take the typed path');
      for (const id of visibleWindows(shellPid).filter((w) => w !== windowId && w !== dialog)) sendKeys(id, 'key', 'Return');
      if (tries > 0) sendKeys(dialog, 'key', 'ctrl+a');
      sendKeys(dialog, 'type', '--delay', '20', chosenPath);
      sendKeys(dialog, 'key', 'Return');
      await until(() => !visibleWindows(shellPid).includes(dialog), 'the file chooser to close', 5000).catch(() => {});
    }
    await until(() => /chosen\.png/.test(area()), 'the chosen image to be shown');

    xdotool('windowfocus', '--sync', windowId);
    key('ctrl+i');
    key('ctrl+Return');
    const result = await call;
    assert.equal(S.textOf(result), 'see the pasted words');
    const images = S.imagesOf(result);
    assert.equal(images.length, 2);
    assert.deepEqual(Buffer.from(images[0].data, 'base64'), screenshot);
    assert.deepEqual(Buffer.from(images[1].data, 'base64'), chosen);
    assert.ok(images.every((i) => i.mimeType === 'image/png'));
  } catch (error) {
    error.message += `\n--- server and shell log ---\n${log().slice(-4000)}`;
    throw error;
  } finally {
    await stop();
  }
});
