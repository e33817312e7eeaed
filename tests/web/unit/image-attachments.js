'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-page-setup');

const SCRIPTS = [...S.FOUNDATION, S.UPLOAD, S.IMAGES];

async function withUploads(fn, { options = {}, globals = {} } = {}) {
  const page = await S.markupPage(SCRIPTS, { globals });
  try {
    const manager = new page.Q.FileUploadManager(options);
    manager.initialize();
    await fn(page, manager);
  } finally {
    page.close();
  }
}

// FileReader completes on the page's timers: run them until the reads land.
async function drain(page) {
  for (let i = 0; i < 10; i += 1) {
    await page.advance(5);
    await S.settle(page, 2);
  }
}

function toastTexts(page) {
  return page.toasts().map((t) => t.textContent);
}

function dropOn(page, area, files) {
  const event = new page.window.Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { files } });
  area.dispatchEvent(event);
  return event;
}

function paste(page, items) {
  const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', {
    value: { items: items.map((file) => ({ type: file.type, getAsFile: () => file })) },
  });
  page.document.getElementById('combinedFeedbackText').dispatchEvent(event);
  return event;
}

test.describe('FileUploadManager', () => {
  test('formatFileSize', async () => {
    await withUploads(async (page, manager) => {
      const cases = [[0, '0 Bytes'], [512, '512 Bytes'], [1536, '1.5 KB'], [1048576, '1 MB'],
        [1500000, '1.43 MB'], [1048575, '1024 KB']];
      for (const [bytes, text] of cases) assert.equal(manager.formatFileSize(bytes), text, String(bytes));
    });
  });

  test('a dropped image becomes a record with clean base64 and a preview in every container', async () => {
    await withUploads(async (page, manager) => {
      const area = page.document.getElementById('combinedImageUploadArea');
      const event = dropOn(page, area, [S.imageFile(page.window, 'a.png')]);
      assert.equal(event.defaultPrevented, true);
      await drain(page);
      const [record] = manager.getFiles();
      assert.equal(record.name, 'a.png');
      assert.equal(record.type, 'image/png');
      assert.equal(record.size, 70);
      assert.match(record.data, /^[A-Za-z0-9+/]+={0,2}$/);
      assert.equal(record.data.length % 4, 0);
      assert.equal(Buffer.from(record.data, 'base64').subarray(1, 4).toString(), 'PNG');
      for (const container of page.document.querySelectorAll('.image-preview-container')) {
        const img = container.querySelector('.image-preview-item img');
        assert.equal(img.getAttribute('src'), `data:image/png;base64,${record.data}`);
        assert.equal(img.title, 'a.png (70 Bytes)');
      }
      assert.equal(page.document.querySelector('.image-count').textContent, '(1)');
      assert.ok(area.classList.contains('has-images'));
    });
  });

  test('checking rules: type, size limit and the ten-image limit', async () => {
    const cases = [
      {
        name: 'text files are skipped without a word',
        limit: 0, start: 0,
        files: (w) => [new w.File(['hi'], 'notes.txt', { type: 'text/plain' }), S.imageFile(w, 'ok.png')],
        names: ['ok.png'], toasts: [],
      },
      {
        name: 'an image above the limit is refused, a smaller one accepted',
        limit: 1048576, start: 0,
        files: (w) => [S.sizedFile(w, 'big.png', 2 * 1048576), S.sizedFile(w, 'small.png', 524288)],
        names: ['small.png'], toasts: [/圖片大小超過限制 \(1 MB\): big\.png/],
      },
      {
        name: 'twelve dropped on an empty list: ten join and one warning',
        limit: 0, start: 0,
        files: (w) => Array.from({ length: 12 }, (_, i) => S.imageFile(w, `i${i}.png`)),
        names: Array.from({ length: 10 }, (_, i) => `i${i}.png`), toasts: [/最多只能上傳 10 個檔案/],
      },
    ];
    for (const c of cases) {
      await withUploads(async (page, manager) => {
        manager.processFiles(c.files(page.window));
        await drain(page);
        assert.deepEqual(Array.from(manager.getFiles(), (f) => f.name), c.names, c.name);
        const texts = toastTexts(page);
        assert.equal(texts.length, c.toasts.length, `${c.name}: ${texts}`);
        c.toasts.forEach((re, i) => assert.match(texts[i], re, c.name));
      }, { options: { maxFileSize: c.limit } });
    }
  });

  test('with ten images attached, a pasted eleventh is refused and the paste is still consumed', async () => {
    await withUploads(async (page, manager) => {
      manager.processFiles(Array.from({ length: 10 }, (_, i) => S.imageFile(page.window, `i${i}.png`)));
      await drain(page);
      const event = paste(page, [S.imageFile(page.window, 'eleventh.png')]);
      await drain(page);
      assert.equal(event.defaultPrevented, true);
      assert.equal(manager.getFiles().length, 10);
      assert.ok(!manager.getFiles().some((f) => f.name === 'eleventh.png'));
      assert.match(toastTexts(page).at(-1), /最多只能上傳 10 個檔案/);
    });
  });

  test('a paste of text alone is left to the page', async () => {
    await withUploads(async (page, manager) => {
      const event = paste(page, [{ type: 'text/plain', name: 'x' }]);
      assert.equal(event.defaultPrevented, false);
      assert.equal(manager.getFiles().length, 0);
    });
  });

  test('removing the middle of three renumbers the remove buttons', async () => {
    const removed = [];
    await withUploads(async (page, manager) => {
      manager.processFiles(['a', 'b', 'c'].map((n) => S.imageFile(page.window, `${n}.png`)));
      await drain(page);
      page.document.querySelector('#combinedImageUploadArea .image-remove-btn[data-index="1"]').click();
      assert.deepEqual(Array.from(manager.getFiles(), (f) => f.name), ['a.png', 'c.png']);
      const indexes = [...page.document.querySelectorAll('#combinedImageUploadArea .image-remove-btn')]
        .map((b) => b.getAttribute('data-index'));
      assert.deepEqual(indexes, ['0', '1']);
      assert.deepEqual(removed, [['b.png', 1]]);
    }, { options: { onFileRemove: (record, index) => removed.push([record.name, index]) } });
  });

  test('an image that cannot be read is named and left out; the readable ones of its choice are attached', async () => {
    await withUploads(async (page, manager) => {
      const files = [S.imageFile(page.window, 'first.png'), S.sizedFile(page.window, 'empty.png', 0),
        S.imageFile(page.window, 'last.png')];
      const added = await Promise.all([manager.processFiles(files), drain(page)]).then(([records]) => records);
      assert.deepEqual(Array.from(added, (f) => f.name), ['first.png', 'last.png']);
      assert.deepEqual(Array.from(manager.getFiles(), (f) => f.name), ['first.png', 'last.png']);
      assert.equal(page.document.querySelectorAll('#combinedImageUploadArea .image-preview-item').length, 2);
      assert.deepEqual(toastTexts(page), ['無法讀取這張圖片，未附加：empty.png']);
    });
  });

  test('two clicks on an upload area within 500 ms open the chooser once', async () => {
    await withUploads(async (page) => {
      const area = page.document.getElementById('combinedImageUploadArea');
      const input = area.querySelector('input[type="file"]');
      let opened = 0;
      input.addEventListener('click', (event) => { opened += 1; event.preventDefault(); });
      area.querySelector('.upload-text').click();
      page.clock.tick(100);
      area.querySelector('.upload-text').click();
      page.clock.tick(200);
      assert.equal(opened, 1);
      page.clock.tick(600);
      area.querySelector('.upload-text').click();
      page.clock.tick(100);
      assert.equal(opened, 2);
    });
  });

  test('Enter or Space on the focused upload prompt opens the chooser; keys typed elsewhere do not', async () => {
    await withUploads(async (page) => {
      const area = page.document.getElementById('combinedImageUploadArea');
      const prompt = area.querySelector('.upload-text');
      const input = area.querySelector('input[type="file"]');
      let opened = 0;
      input.addEventListener('click', (event) => { opened += 1; event.preventDefault(); });
      const press = (target, key) => {
        const event = new page.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        page.clock.tick(700);
        return event;
      };
      assert.equal(press(prompt, 'Enter').defaultPrevented, true);
      press(prompt, ' ');
      assert.equal(opened, 2);
      press(prompt, 'a');
      press(area, 'Enter');
      press(page.document.getElementById('combinedFeedbackText'), 'Enter');
      assert.equal(opened, 2);
    });
  });

  test('a chosen file arrives through the change of any file input, and choosing it twice adds it twice', async () => {
    await withUploads(async (page, manager) => {
      const input = page.document.querySelector('#combinedImageUploadArea input[type="file"]');
      for (let i = 0; i < 2; i += 1) {
        const file = S.imageFile(page.window, 'same.png');
        Object.defineProperty(input, 'files', { configurable: true, value: [file] });
        input.dispatchEvent(new page.window.Event('change', { bubbles: true }));
        await drain(page);
      }
      assert.deepEqual(Array.from(manager.getFiles(), (f) => f.name), ['same.png', 'same.png']);
    });
  });
});

// The desktop window: the web view shows the page no clipboard files and no
// dropped files; the shell's bridge hands them over as entries.
test.describe('FileUploadManager in the desktop window', () => {
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  const pngEntry = (name = 'image.png') => ({ name, type: 'image/png', size: 70, data: PNG });

  // Like the shell's bridge, it answers only while the paste or drop is being dispatched.
  function fakeBridge({ clipboard = null, dropped = [] } = {}) {
    const bridge = { calls: [], handling: false };
    const answer = (name, value) => {
      if (!bridge.handling) return Promise.reject(new Error(`${name}: asked after the event`));
      bridge.calls.push(name);
      return Promise.resolve(value);
    };
    bridge.readClipboardImage = () => answer('clipboard', clipboard);
    bridge.takeDroppedFiles = () => answer('dropped', dropped);
    return bridge;
  }

  function dispatchHandled(page, target, event) {
    const bridge = page.window.__QUILLMERE__;
    if (bridge) bridge.handling = true;
    target.dispatchEvent(event);
    if (bridge) bridge.handling = false;
    return event;
  }

  // What WebKitGTK gives the page: a paste event with an empty clipboard.
  function emptyPaste(page, target) {
    const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: { items: [], files: [], types: [] } });
    return dispatchHandled(page, target, event);
  }

  // A file manager's drop as the page sees it there: a URI list it may not read, no files.
  function fileManagerDrop(page, target, uriList = '') {
    const event = new page.window.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', {
      value: { files: [], types: ['text/uri-list', 'text/html'], getData: (t) => (t === 'text/uri-list' ? uriList : '') },
    });
    return dispatchHandled(page, target, event);
  }

  test('a pasted clipboard image is attached byte for byte, and the text pasted beside it is taken out', async () => {
    const bridge = fakeBridge({ clipboard: pngEntry() });
    await withUploads(async (page, manager) => {
      const box = page.document.getElementById('combinedFeedbackText');
      box.value = 'before';
      box.setSelectionRange(6, 6);
      const event = emptyPaste(page, box);
      assert.equal(event.defaultPrevented, false, 'text on the clipboard must still paste');
      box.value = 'before[pasted alt text]'; // what the web view inserts after the handlers ran
      await drain(page);
      assert.deepEqual(bridge.calls, ['clipboard']);
      const [record] = manager.getFiles();
      assert.deepEqual([record.name, record.type, record.size, record.data], ['image.png', 'image/png', 70, PNG]);
      assert.equal(page.document.querySelectorAll('#combinedImageUploadArea .image-preview-item').length, 1);
      assert.equal(box.value, 'before');
      assert.equal(box.selectionStart, 6);
    }, { globals: { __QUILLMERE__: bridge } });
  });

  test('a paste with no image on the clipboard keeps its text and shows nothing', async () => {
    const bridge = fakeBridge({ clipboard: null });
    await withUploads(async (page, manager) => {
      const box = page.document.getElementById('combinedFeedbackText');
      emptyPaste(page, box);
      box.value = 'pasted words';
      await drain(page);
      assert.deepEqual(bridge.calls, ['clipboard']);
      assert.equal(manager.getFiles().length, 0);
      assert.equal(box.value, 'pasted words');
      assert.deepEqual(toastTexts(page), []);
    }, { globals: { __QUILLMERE__: bridge } });
  });

  test('a clipboard image goes through the same checks as a pasted file', async () => {
    const cases = [
      { name: 'the page size limit', limit: 50, start: 0, toast: /圖片大小超過限制 \(50 Bytes\): image\.png/ },
      { name: 'the ten-image limit', limit: 0, start: 10, toast: /最多只能上傳 10 個檔案/ },
    ];
    for (const c of cases) {
      await withUploads(async (page, manager) => {
        manager.processFiles(Array.from({ length: c.start }, (_, i) => S.imageFile(page.window, `i${i}.png`)));
        await drain(page);
        emptyPaste(page, page.document.getElementById('combinedFeedbackText'));
        await drain(page);
        assert.equal(manager.getFiles().length, c.start, c.name);
        assert.match(toastTexts(page).at(-1), c.toast, c.name);
      }, { options: { maxFileSize: c.limit }, globals: { __QUILLMERE__: fakeBridge({ clipboard: pngEntry() }) } });
    }
  });

  test('files dropped from a file manager on the upload area or the reply box are attached; refusals are reported', async () => {
    const dropped = [
      pngEntry('shot.png'),
      { name: 'huge.png', type: 'image/png', size: 30 * 1048576, error: 'too_large', limit: 20 * 1048576 },
      { name: 'locked.png', type: 'image/png', size: 0, error: 'unreadable', message: 'cannot open /x/locked.png' },
    ];
    for (const targetId of ['combinedImageUploadArea', 'combinedFeedbackText']) {
      const bridge = fakeBridge({ dropped });
      await withUploads(async (page, manager) => {
        const event = fileManagerDrop(page, page.document.getElementById(targetId));
        assert.equal(event.defaultPrevented, true, targetId);
        await drain(page);
        assert.deepEqual(bridge.calls, ['dropped'], targetId);
        assert.deepEqual(Array.from(manager.getFiles(), (f) => [f.name, f.data]), [['shot.png', PNG]], targetId);
        const texts = toastTexts(page);
        assert.equal(texts.length, 2, texts.join(' / '));
        assert.match(texts[0], /圖片大小超過限制 \(20 MB\): huge\.png/);
        assert.equal(texts[1], '無法讀取這張圖片，未附加：locked.png');
      }, { globals: { __QUILLMERE__: bridge } });
    }
  });

  test('a link dragged onto the reply box stays text; in a browser the reply box takes dropped image files', async () => {
    const bridge = fakeBridge({ dropped: [pngEntry()] });
    await withUploads(async (page) => {
      const event = fileManagerDrop(page, page.document.getElementById('combinedFeedbackText'), 'https://example.test/');
      assert.equal(event.defaultPrevented, false);
      await drain(page);
      assert.deepEqual(bridge.calls, []);
    }, { globals: { __QUILLMERE__: bridge } });

    await withUploads(async (page, manager) => {
      const box = page.document.getElementById('combinedFeedbackText');
      const event = dropOn(page, box, [S.imageFile(page.window, 'from-browser.png')]);
      assert.equal(event.defaultPrevented, true);
      await drain(page);
      assert.deepEqual(Array.from(manager.getFiles(), (f) => f.name), ['from-browser.png']);
    });
  });
});

test.describe('ImageHandler', () => {
  test('settings controls update the handler and the owner is told', async () => {
    const page = await S.markupPage(SCRIPTS);
    try {
      let told = 0;
      const handler = new page.Q.ImageHandler({ imageSizeLimit: 0, onSettingsChange: () => { told += 1; } });
      handler.init();
      handler.reinitialize('combined-horizontal'); // rebinding must not double the handlers
      const select = page.document.getElementById('settingsImageSizeLimit');
      select.value = '1048576';
      select.dispatchEvent(new page.window.Event('change'));
      const box = page.document.getElementById('settingsEnableBase64Detail');
      box.checked = true;
      box.dispatchEvent(new page.window.Event('change'));
      assert.equal(told, 2);
      assert.equal(handler.imageSizeLimit, 1048576);
      assert.equal(handler.fileUploadManager.maxFileSize, 1048576);
      assert.equal(handler.enableBase64Detail, true);

      handler.updateSettings({});
      assert.equal(handler.imageSizeLimit, 0);
      assert.equal(select.value, '0');
      assert.equal(box.checked, false);
      handler.cleanup();
    } finally {
      page.close();
    }
  });
});
