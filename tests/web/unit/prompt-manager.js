'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPage, plain } = require('../harness');

const SCRIPT = 'js/modules/prompt/prompt-manager.js';
const DAY = 86400000;

/** A page with the prompt library and a settings store that records every write. */
async function libraryPage(stored) {
  const page = await createPage({ scripts: [SCRIPT] });
  const record = stored === undefined ? {} : { promptSettings: stored };
  const writes = [];
  const settingsManager = {
    get: (key, fallback) => (Object.prototype.hasOwnProperty.call(record, key) ? record[key] : fallback),
    set: (key, value) => {
      record[key] = value;
      writes.push([key, JSON.parse(JSON.stringify(value))]);
      return settingsManager;
    },
  };
  const manager = new page.Q.Prompt.PromptManager({ settingsManager }).init();
  return { page, manager, writes, record };
}

function errorMessage(fn) {
  try {
    fn();
  } catch (error) {
    return error.message;
  }
  return null;
}

test.describe('PromptManager', () => {
  test('names: trimmed, required, unique by exact comparison', async () => {
    const { page, manager, writes } = await libraryPage();
    try {
      const fix = manager.addPrompt('  Fix ', '\n do it \n');
      assert.deepEqual([fix.name, fix.content, fix.isAutoSubmit, fix.lastUsedAt], ['Fix', 'do it', false, null]);
      assert.equal(fix.createdAt, new page.window.Date().toISOString());
      assert.match(fix.id, /^prompt_1_\d{13}$/);
      const cases = [
        [() => manager.addPrompt('Fix', 'again'), '提示詞名稱已存在'],
        [() => manager.addPrompt('   ', 'text'), '提示詞名稱和內容不能為空'],
        [() => manager.addPrompt('Name', ' \n '), '提示詞名稱和內容不能為空'],
        [() => manager.addPrompt(undefined, 'text'), '提示詞名稱和內容不能為空'],
        [() => manager.updatePrompt('prompt_9_0', 'X', 'y'), '找不到指定的提示詞'],
        [() => manager.deletePrompt('prompt_9_0'), '找不到指定的提示詞'],
        [() => manager.usePrompt('prompt_9_0'), '找不到指定的提示詞'],
      ];
      const before = writes.length;
      for (const [call, text] of cases) assert.equal(errorMessage(call), text);
      assert.equal(writes.length, before, 'a refused change writes nothing');

      const lower = manager.addPrompt('fix', 'lower case is another name');
      assert.equal(errorMessage(() => manager.updatePrompt(lower.id, 'Fix', 'x')), '提示詞名稱已存在');
      assert.equal(manager.updatePrompt(fix.id, 'Fix', 'new text').content, 'new text', 'renaming to its own name works');
      assert.equal(manager.getPromptByName('Fix').id, fix.id);
      assert.equal(manager.getPromptByName('FIX'), null);
      assert.deepEqual(writes.at(-1), ['promptSettings', plain(manager.promptSettings)]);
    } finally {
      page.close();
    }
  });

  test('ids are never reused and deleting the last-used prompt forgets it', async () => {
    const { page, manager } = await libraryPage();
    try {
      const ids = ['a', 'b', 'c'].map((name) => manager.addPrompt(name, name).id);
      manager.usePrompt(ids[2]);
      assert.equal(manager.getLastUsedPrompt().name, 'c');
      manager.deletePrompt(ids[2]);
      assert.equal(manager.getLastUsedPrompt(), null);
      assert.match(manager.addPrompt('d', 'd').id, /^prompt_4_/);
      assert.deepEqual(plain(manager.getStatistics()), { total: 3, used: 0, unused: 3, lastUsed: null });
      manager.resetAllPrompts();
      assert.deepEqual(plain(manager.promptSettings), { prompts: [], lastUsedPromptId: null, promptCounter: 0 });
      assert.match(manager.addPrompt('e', 'e').id, /^prompt_1_/);
    } finally {
      page.close();
    }
  });

  test('usage order: marked first, then used by recency, then unused by creation, newest first', async () => {
    const { page, manager } = await libraryPage();
    try {
      const clock = page.clock;
      const c = manager.addPrompt('C', 'c'); // created last week
      clock.tick(6 * DAY);
      const a = manager.addPrompt('A', 'a');
      manager.usePrompt(a.id); // used yesterday
      clock.tick(DAY);
      manager.addPrompt('B', 'b'); // created today, never used
      const d = manager.addPrompt('D', 'd');
      manager.setAutoSubmitPrompt(d.id);
      assert.deepEqual(plain(manager.getPromptsSortedByUsage().map((p) => p.name)), ['D', 'A', 'B', 'C']);
      assert.equal(c.lastUsedAt, null);

      // equal times keep the creation order
      const same = await libraryPage();
      try {
        ['x', 'y', 'z'].forEach((n) => same.manager.addPrompt(n, n));
        assert.deepEqual(plain(same.manager.getPromptsSortedByUsage().map((p) => p.name)), ['x', 'y', 'z']);
      } finally {
        same.page.close();
      }
    } finally {
      page.close();
    }
  });

  test('one auto-submit mark; an unknown id clears every mark', async () => {
    const { page, manager } = await libraryPage();
    try {
      const a = manager.addPrompt('A', 'a');
      const b = manager.addPrompt('B', 'b');
      manager.setAutoSubmitPrompt(a.id);
      manager.setAutoSubmitPrompt(b.id);
      assert.deepEqual(plain(manager.getAllPrompts().filter((p) => p.isAutoSubmit).map((p) => p.name)), ['B']);
      assert.equal(manager.getAutoSubmitPrompt().id, b.id);
      assert.equal(errorMessage(() => manager.setAutoSubmitPrompt('nope')), '找不到指定的提示詞');
      assert.equal(manager.getAutoSubmitPrompt(), null);
      manager.setAutoSubmitPrompt(a.id);
      manager.clearAutoSubmitPrompt();
      assert.equal(manager.getAutoSubmitPrompt(), null);
    } finally {
      page.close();
    }
  });

  test('listeners: use tells only the last-used list, every other change only the prompt list', async () => {
    const { page, manager } = await libraryPage();
    try {
      const heard = [];
      manager.addPromptsChangeCallback(() => {
        throw new Error('a broken listener');
      });
      manager.addPromptsChangeCallback((list) => heard.push(['prompts', list.length]));
      manager.addLastUsedChangeCallback((prompt) => heard.push(['used', prompt.name]));
      manager.addPromptsChangeCallback('not a function');
      const a = manager.addPrompt('A', 'a');
      manager.updatePrompt(a.id, 'A2', 'a');
      manager.usePrompt(a.id);
      manager.setAutoSubmitPrompt(a.id);
      manager.clearAutoSubmitPrompt();
      manager.deletePrompt(a.id);
      manager.resetAllPrompts();
      assert.deepEqual(heard, [
        ['prompts', 1], ['prompts', 1], ['used', 'A2'], ['prompts', 1], ['prompts', 1], ['prompts', 0], ['prompts', 0],
      ]);
      assert.match(page.consoleText('error'), /a broken listener/);
    } finally {
      page.close();
    }
  });

  test('loading keeps what is usable of a stored record and never throws', async () => {
    const prompt = { id: 'prompt_7_1', name: 'Kept', content: 'k', createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: null };
    const cases = [
      [undefined, { prompts: [], lastUsedPromptId: null, promptCounter: 0 }],
      [null, { prompts: [], lastUsedPromptId: null, promptCounter: 0 }],
      ['garbage', { prompts: [], lastUsedPromptId: null, promptCounter: 0 }],
      [[1, 2], { prompts: [], lastUsedPromptId: null, promptCounter: 0 }],
      [{ prompts: 'x', lastUsedPromptId: '', promptCounter: '3' }, { prompts: [], lastUsedPromptId: null, promptCounter: 0 }],
      [{ prompts: [prompt, null, { name: 'no id' }], lastUsedPromptId: 'prompt_7_1', promptCounter: 7 },
        { prompts: [prompt], lastUsedPromptId: 'prompt_7_1', promptCounter: 7 }],
    ];
    for (const [stored, expected] of cases) {
      const { page, manager, writes } = await libraryPage(stored);
      try {
        assert.deepEqual(plain(manager.promptSettings), expected, JSON.stringify(stored));
        assert.equal(writes.length, 0, 'loading writes nothing back');
        assert.equal(manager.getAutoSubmitPrompt(), null, 'a record without the mark counts as unmarked');
        assert.match(manager.addPrompt('New', 'n').id, new RegExp(`^prompt_${expected.promptCounter + 1}_`));
      } finally {
        page.close();
      }
    }
  });

  test('without a settings store the library lives in memory and warns at each save', async () => {
    const page = await createPage({ scripts: [SCRIPT] });
    try {
      const manager = new page.Q.Prompt.PromptManager().init();
      manager.addPrompt('A', 'a');
      assert.equal(manager.saveToSettings(), false);
      assert.equal(manager.getAllPrompts().length, 1);
      assert.match(page.consoleText('warn'), /in memory only/);
    } finally {
      page.close();
    }
  });
});
