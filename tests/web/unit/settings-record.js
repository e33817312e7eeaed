'use strict';
// The settings record and its rules with plain records: no window, no DOM.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadWithoutDom } = require('../harness');

const RECORD = 'js/modules/settings/settings-record.js';

// A realm with only a fetch that answers loads with `stored` and keeps every save.
function recordRealm(stored = {}) {
  const saves = [];
  const fetch = async (url, init = {}) => {
    if (url.startsWith('/api/save-settings')) {
      saves.push(JSON.parse(init.body));
      return { ok: true, status: 200, json: async () => ({ status: 'success' }) };
    }
    return { ok: true, status: 200, json: async () => JSON.parse(JSON.stringify(stored)) };
  };
  const Q = loadWithoutDom([RECORD], { fetch, setTimeout });
  return { SettingsManager: Q.SettingsManager, saves };
}

// Values made in the bare realm: compare their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));

test.describe('settings record without a DOM', () => {
  test('defaults, then a stored record over them; get tells a stored value from a default', async () => {
    const { SettingsManager } = recordRealm({ layoutMode: 'combined-horizontal', autoSubmitPromptId: null, later: 1 });
    const record = new SettingsManager();
    assert.equal(record.get('layoutMode'), 'combined-vertical');
    assert.equal(record.get('sessionTimeoutEnabled'), false);
    assert.equal(record.get('sessionTimeoutSeconds'), 3600);
    assert.equal(record.get('autoSubmitTimeout'), 30);
    assert.equal(record.get('language'), 'zh-TW', 'no translator: the page default');
    await record.loadSettings();
    assert.equal(record.get('layoutMode'), 'combined-horizontal');
    assert.equal(record.get('later'), 1, 'an unknown key is kept');
    assert.equal(record.get('autoSubmitPromptId', 'fallback'), null, 'a stored null is a value');
    assert.equal(record.get('neverStored', 'fallback'), 'fallback');
  });

  test('a change saves the whole record; a copy handed out cannot change it', async () => {
    const seen = [];
    const { SettingsManager, saves } = recordRealm({ later: 1 });
    const record = new SettingsManager({ onSettingsChange: (s) => seen.push(s.autoClose) });
    await record.loadSettings();
    record.set('autoClose', true);
    record.setMultiple({ imageSizeLimit: 1024, enableBase64Detail: true });
    const copy = record.getAllSettings();
    copy.autoClose = false;
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(saves.length, 1, 'changes made together share one save');
    assert.equal(saves[0].autoClose, true);
    assert.equal(saves[0].imageSizeLimit, 1024);
    assert.equal(saves[0].later, 1);
    assert.deepEqual(seen, [true, true]);
    assert.equal(record.get('autoClose'), true);
    record.resetSettings();
    assert.equal(record.get('later', 'gone'), 'gone', 'a reset keeps only the defaults');
  });

  test('auto-submit rules', () => {
    const { SettingsManager } = recordRealm();
    const cases = [
      // enabled, timeout, prompt → stored { enabled, timeout, prompt } or the refusal
      [false, '', 'p1', { autoSubmitEnabled: false, autoSubmitTimeout: 30, autoSubmitPromptId: null }],
      [true, '0', 'p1', { autoSubmitEnabled: true, autoSubmitTimeout: 30, autoSubmitPromptId: 'p1' }],
      [true, '45', 'p1', { autoSubmitEnabled: true, autoSubmitTimeout: 45, autoSubmitPromptId: 'p1' }],
      [true, 86400, 'p1', { autoSubmitEnabled: true, autoSubmitTimeout: 86400, autoSubmitPromptId: 'p1' }],
      [true, -5, 'p1', /必須大於等於 1 秒/],
      [false, 86401, null, /不能超過 24 小時/],
      [true, 30, '', /必須選擇一個提示詞/],
    ];
    for (const [enabled, timeout, prompt, expected] of cases) {
      const record = new SettingsManager();
      const what = `${enabled} ${timeout} ${prompt}`;
      if (expected instanceof RegExp) {
        assert.throws(() => record.setAutoSubmitSettings(enabled, timeout, prompt), expected, what);
        assert.equal(record.get('autoSubmitTimeout'), 30, `${what}: nothing stored`);
        continue;
      }
      assert.deepEqual(plain(record.setAutoSubmitSettings(enabled, timeout, prompt)), expected, what);
      assert.deepEqual(plain(record.getAutoSubmitSettings()), {
        enabled: expected.autoSubmitEnabled, timeout: expected.autoSubmitTimeout, promptId: expected.autoSubmitPromptId,
      }, what);
    }
  });

  test('session time-out: seconds kept between five minutes and a day, handed over as the channel takes them', () => {
    const { SettingsManager } = recordRealm();
    const cases = [['10', 300], ['299', 300], ['300', 300], ['1200', 1200], ['86400', 86400], ['100000', 86400], ['abc', 300], ['', 300]];
    for (const [typed, stored] of cases) {
      const record = new SettingsManager();
      assert.equal(record.setSessionTimeoutSeconds(typed), stored, typed);
      assert.equal(record.get('sessionTimeoutSeconds'), stored, typed);
    }
    const record = new SettingsManager();
    record.set('sessionTimeoutEnabled', true);
    record.setSessionTimeoutSeconds('900');
    assert.deepEqual(plain(record.getTimeoutSettings()), { enabled: true, seconds: 900 });
  });
});
