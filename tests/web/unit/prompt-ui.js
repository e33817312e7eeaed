'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('../harness');
const S = require('./feedback-page-setup');

/** The served page, started, with a fake settings store on the server side, its settings tab opened. */
async function startPage(settings = {}, { confirm = () => true } = {}) {
  const server = S.settingsStore(settings);
  const page = await S.servedPage({ globals: { confirm }, routes: server.routes });
  await page.advance(50);
  await S.settle(page);
  page.socket().open();
  page.socket().receive({ type: 'connection_established' });
  await page.advance(200);
  await S.settle(page);
  page.document.querySelector('.tab-button[data-tab="settings"]').click();
  return { page, app: page.window.feedbackApp, server };
}

const $ = (page, selector) => page.document.querySelector(selector);
const $$ = (page, selector) => Array.from(page.document.querySelectorAll(selector));
const toastTexts = (page) => page.toasts().map((t) => t.textContent);

/** Opens the add dialog, types, saves; lets the fade and focus timers run. */
async function addThroughDialog(page, name, content) {
  $(page, '#promptAddBtn').click();
  await page.advance(150);
  $(page, '#promptName').value = name;
  $(page, '#promptContent').value = content;
  $(page, '.modal-save-btn').click();
  await page.advance(350);
}

test.describe('prompt dialog', () => {
  test('add: focus, empty fields and duplicates keep it open with the typed text; a good save closes it', async () => {
    const { page, app } = await startPage();
    try {
      $(page, '#promptAddBtn').click();
      await page.advance(150);
      const dialog = $(page, '#promptModal');
      assert.ok(dialog.classList.contains('show'));
      assert.equal($(page, '.modal-title').textContent, '新增提示詞');
      assert.equal(page.document.activeElement, $(page, '#promptName'));
      $(page, '#promptName').value = '   ';
      $(page, '#promptContent').value = 'text';
      $(page, '.modal-save-btn').click();
      assert.ok(toastTexts(page).includes('請填寫所有必填欄位'));
      assert.ok($(page, '#promptModal'), 'still open');

      $(page, '#promptName').value = 'Fix';
      $(page, '.modal-save-btn').click();
      await page.advance(350);
      assert.equal($(page, '#promptModal'), null);
      assert.ok(toastTexts(page).includes('提示詞已新增'));

      $(page, '#promptAddBtn').click();
      await page.advance(150);
      $(page, '#promptName').value = 'Fix';
      $(page, '#promptContent').value = 'second';
      $(page, '.modal-save-btn').click();
      assert.ok(toastTexts(page).includes('提示詞名稱已存在'));
      assert.equal($(page, '#promptContent').value, 'second', 'the typed text stays');
      assert.equal(app.promptManager.getAllPrompts().length, 1);

      page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      assert.ok($(page, '.modal-overlay').classList.contains('hide'));
      await page.advance(350);
      assert.equal($(page, '.modal-overlay'), null);
      assert.equal(app.promptManager.getAllPrompts().length, 1, 'Escape saves nothing');
    } finally {
      page.close();
    }
  });

  test('a person already typing in the dialog keeps their place when the opening focus comes due', async () => {
    const { page } = await startPage();
    try {
      $(page, '#promptAddBtn').click();
      $(page, '#promptContent').focus();
      await page.advance(150);
      assert.equal(page.document.activeElement, $(page, '#promptContent'));
    } finally {
      page.close();
    }
  });

  test('names and contents are shown as text everywhere', async () => {
    const { page, app } = await startPage();
    try {
      const name = '<b onmouseover="alert(1)">bold</b>';
      const content = '<img src=x onerror="alert(2)">';
      await addThroughDialog(page, name, content);
      app.promptManager.usePrompt(app.promptManager.getAllPrompts()[0].id);
      $(page, '.select-prompt-btn').click();
      await page.advance(150);
      const places = [
        $(page, '.prompt-settings-name'), $(page, '.prompt-settings-content'),
        $(page, '.prompt-item-name'), $(page, '.prompt-item-content'),
        $$(page, '#autoSubmitPromptSelect option')[1],
      ];
      for (const place of places) {
        assert.equal(place.querySelector('b, img'), null, place.className);
        assert.match(place.textContent, /<(b|img) /);
      }
      assert.equal($(page, '.select-prompt-btn').title, '選擇常用提示詞 (1 個可用)');
      assert.equal($(page, '.last-prompt-btn').title, '使用上次提示詞：' + name);
    } finally {
      page.close();
    }
  });
});

test.describe('prompt quick buttons', () => {
  const cases = [
    ['empty box', '', 0, 'P', 1],
    ['only blanks and line breaks', '  \n\t\n', 3, 'P', 1],
    ['cursor at the end of text', 'abc', 3, 'abc\n\nP', 6],
    ['cursor after a line break', 'abc\n', 4, 'abc\nP', 5],
    ['cursor in the middle', 'abcdef', 3, 'abc\n\nPdef', 6],
    ['cursor at the start', 'abc', 0, 'Pabc', 1],
  ];
  for (const [name, value, cursor, expected, caret] of cases) {
    test(`inserting into ${name}`, async () => {
      const { page, app } = await startPage();
      try {
        const box = $(page, '#combinedFeedbackText');
        box.value = value;
        box.setSelectionRange(cursor, cursor);
        const events = [];
        page.document.body.addEventListener('input', (e) => events.push(e.target.id));
        page.window.Quillmere.Prompt.PromptInputButtons.insertAtCursor(box, 'P');
        assert.equal(box.value, expected);
        assert.equal(box.selectionStart, caret);
        assert.deepEqual(events, ['combinedFeedbackText'], 'one bubbling input event');
        assert.equal(page.document.activeElement, box);
        assert.ok(app.promptInputButtons.isInitialized);
      } finally {
        page.close();
      }
    });
  }

  test('disabled until there is a prompt / a used prompt; pick and last-used insert and record the use', async () => {
    const { page, app, server } = await startPage();
    try {
      const pick = $(page, '.select-prompt-btn');
      const last = $(page, '.last-prompt-btn');
      assert.deepEqual([pick.disabled, last.disabled], [true, true]);
      assert.equal(pick.title, '尚無常用提示詞');
      await addThroughDialog(page, 'Older', 'older text');
      page.clock.tick(1000);
      await addThroughDialog(page, 'Newer', 'newer text');
      assert.deepEqual([pick.disabled, last.disabled], [false, true]);

      const box = $(page, '#combinedFeedbackText');
      box.value = 'abc';
      box.setSelectionRange(3, 3);
      pick.click();
      await page.advance(150);
      assert.ok($(page, '.modal-container').classList.contains('modal-large'));
      assert.deepEqual(plain($$(page, '.prompt-item-name').map((n) => n.textContent)), ['Newer', 'Older'], 'usage order');
      $$(page, '.prompt-item')[1].click();
      await page.advance(350);
      await S.settle(page);
      assert.equal(box.value, 'abc\n\nolder text');
      assert.ok(toastTexts(page).includes('已套用提示詞：Older'));
      assert.equal(last.disabled, false);
      assert.equal(server.stored.promptSettings.lastUsedPromptId, app.promptManager.getPromptByName('Older').id);

      box.value = '';
      last.click();
      assert.equal(box.value, 'older text');
      assert.ok(toastTexts(page).includes('已套用上次使用的提示詞'));
    } finally {
      page.close();
    }
  });
});

test.describe('prompt settings list', () => {
  test('marking, re-marking, unmarking and deleting keep the mark, the select and the settings in line', async () => {
    const { page, app, server } = await startPage();
    try {
      assert.ok($(page, '#promptSettingsList .empty-state'));
      await addThroughDialog(page, 'A', 'a');
      await addThroughDialog(page, 'B', 'b');
      const button = (name, cls) => $(page, `.prompt-settings-item[data-prompt-id="${app.promptManager.getPromptByName(name).id}"] .${cls}`);
      const select = $(page, '#autoSubmitPromptSelect');

      button('A', 'auto-submit-btn').click();
      button('B', 'auto-submit-btn').click();
      await S.settle(page);
      const b = app.promptManager.getPromptByName('B');
      assert.deepEqual(plain($$(page, '.prompt-settings-item.auto-submit-prompt').map((i) => i.getAttribute('data-prompt-id'))), [b.id]);
      assert.equal(select.value, b.id);
      assert.equal(select.options[0].value, '', 'the none choice stays first');
      assert.deepEqual([server.stored.autoSubmitPromptId, server.stored.autoSubmitEnabled], [b.id, true]);
      assert.ok(toastTexts(page).includes('已設定為自動提交提示詞：B'));
      assert.equal(app.autoSubmitManager.isEnabled, true, 'marking switches auto-submit on');
      assert.equal(button('B', 'auto-submit-btn').textContent, '⏸️');
      assert.ok($(page, '.prompt-settings-item.auto-submit-prompt .auto-submit-badge'));

      button('B', 'auto-submit-btn').click();
      await S.settle(page);
      assert.deepEqual([server.stored.autoSubmitPromptId, server.stored.autoSubmitEnabled], [null, false]);
      assert.equal(app.autoSubmitManager.isEnabled, false);

      button('A', 'auto-submit-btn').click();
      let asked = null;
      page.window.confirm = (text) => {
        asked = text;
        return true;
      };
      button('A', 'delete-btn').click();
      await S.settle(page);
      assert.equal(asked, '確定要刪除此提示詞嗎？\n\nA');
      assert.equal(app.promptManager.getAutoSubmitPrompt(), null);
      assert.equal(server.stored.autoSubmitPromptId, null);
      assert.equal(server.stored.autoSubmitEnabled, true, 'deleting leaves the switch as it was');
      assert.equal(select.options.length, 2);

      button('B', 'edit-btn').click();
      await page.advance(150);
      assert.equal($(page, '.modal-title').textContent, '編輯提示詞');
      assert.equal($(page, '#promptName').value, 'B');
      $(page, '#promptContent').value = 'b, edited';
      $(page, '.modal-save-btn').click();
      await page.advance(350);
      assert.equal(app.promptManager.getPromptByName('B').content, 'b, edited');
      assert.ok(toastTexts(page).includes('提示詞已更新'));
    } finally {
      page.close();
    }
  });

  test('a declined confirmation deletes nothing; the list follows the language', async () => {
    const { page, app } = await startPage({}, { confirm: () => false });
    try {
      await addThroughDialog(page, 'Keep', 'k');
      $(page, '.prompt-settings-item .delete-btn').click();
      assert.equal(app.promptManager.getAllPrompts().length, 1);
      page.window.i18nManager.setLanguage('en');
      assert.equal($(page, '.prompt-settings-item .edit-btn').textContent, 'Edit');
      assert.equal($(page, '.prompt-management-title').textContent, '📝 Saved prompts');
      assert.equal($(page, '.select-prompt-btn .button-text').textContent, 'Prompts');
    } finally {
      page.close();
    }
  });

  test('the controller builds the prompt group only when every constructor is published', async () => {
    const scripts = S.pageScripts().filter((name) => !/prompt-modal\.js$/.test(name));
    const page = await S.servedPage({ scripts });
    try {
      await page.advance(50);
      await S.settle(page);
      page.socket().open();
      page.socket().receive({ type: 'connection_established' });
      await page.advance(200);
      await S.settle(page);
      const app = page.window.feedbackApp;
      assert.equal(app.isInitialized, true);
      assert.deepEqual([app.promptManager, app.promptModal, app.promptSettingsUI, app.promptInputButtons], [null, null, null, null]);
      assert.match(page.consoleText('warn'), /prompt components not published/);
    } finally {
      page.close();
    }
  });
});
