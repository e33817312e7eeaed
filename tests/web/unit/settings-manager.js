'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadWithoutDom } = require('../harness');
const S = require('./feedback-page-setup');

const SCRIPTS = [...S.FOUNDATION, ...S.SETTINGS];

// Objects made inside the page belong to its realm: compare their JSON form.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function saveRoute() {
  return { body: { status: 'success' } };
}

async function withSettings(fn, { load = { body: {} }, save = saveRoute, globals = {}, options = {}, scripts = SCRIPTS } = {}) {
  const page = await S.markupPage(scripts, {
    globals,
    routes: { 'GET /api/load-settings': load, 'POST /api/save-settings': save },
  });
  try {
    const store = new page.Q.SettingsManager(options);
    await fn(page, store);
  } finally {
    page.close();
  }
}

function saves(page) {
  return page.fetch.callsTo('POST /api/save-settings');
}

function change(page, id, value) {
  const element = page.document.getElementById(id);
  if (typeof value === 'boolean') element.checked = value;
  else element.value = value;
  element.dispatchEvent(new page.window.Event('change', { bubbles: true }));
  return element;
}

test.describe('SettingsManager loading', () => {
  const cases = [
    ['an empty record leaves every default', { body: {} }, { layoutMode: 'combined-vertical', autoSubmitTimeout: 30 }],
    ['a stored record is merged over the defaults and keeps unknown keys',
      { body: { layoutMode: 'combined-horizontal', futureKey: { a: 1 } } },
      { layoutMode: 'combined-horizontal', futureKey: { a: 1 }, sessionTimeoutSeconds: 3600 }],
    ['a server error gives the defaults', { status: 500, body: { error: 'x' } }, { layoutMode: 'combined-vertical' }],
    ['a lost connection gives the defaults', { networkError: true }, { imageSizeLimit: 0 }],
    ['a body that is not JSON gives the defaults', { body: 'not json' }, { userMessagePrivacyLevel: 'full' }],
  ];
  for (const [name, load, expected] of cases) {
    test(name, async () => {
      await withSettings(async (page, store) => {
        const record = await store.loadSettings();
        for (const [key, value] of Object.entries(expected)) assert.deepEqual(plain(record[key]), value, key);
        assert.equal(page.fetch.calls[0].query.get('lang'), 'zh-TW');
      }, { load });
    });
  }

  test('an unknown key is written back with the next save', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.set('autoClose', true);
      await page.flush();
      const body = saves(page)[0].json();
      assert.deepEqual(body.promptSettings, { prompts: [] });
      assert.equal(body.autoClose, true);
    }, { load: { body: { promptSettings: { prompts: [] } } } });
  });

  test('get tells a stored null from a missing key', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      assert.equal(store.get('autoSubmitPromptId', 'fallback'), null);
      assert.equal(store.get('neverStored', 'fallback'), 'fallback');
      assert.equal(store.get('sessionTimeoutSeconds'), 3600);
    }, { load: { body: { autoSubmitPromptId: null } } });
  });
});

test.describe('SettingsManager saving', () => {
  test('every change saves the whole record and tells the owner; changes made together share one save', async () => {
    const seen = [];
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.set('layoutMode', 'combined-horizontal');
      store.setMultiple({ imageSizeLimit: 1048576, enableBase64Detail: true });
      await page.flush();
      const bodies = saves(page).map((c) => c.json());
      assert.equal(bodies.length, 1);
      assert.equal(bodies[0].layoutMode, 'combined-horizontal');
      assert.equal(bodies[0].imageSizeLimit, 1048576);
      assert.equal(saves(page)[0].headers['content-type'], 'application/json');
      assert.deepEqual(seen, ['combined-horizontal', 'combined-horizontal']);
    }, { options: { onSettingsChange: (s) => seen.push(s.layoutMode) } });
  });

  test('one save is on its way at a time, so the server stores the newest record last', async () => {
    const answers = [];
    const stored = [];
    const slowSave = (call) => new Promise((resolve) => {
      answers.push(() => {
        stored.push(call.json());
        resolve({ body: { status: 'success' } });
      });
    });
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.set('audioNotificationVolume', 70);
      const first = store.lastSave;
      await page.flush();
      store.set('audioNotificationEnabled', true);
      store.set('selectedAudioId', 'soft-chime');
      await page.flush();
      assert.equal(saves(page).length, 1, 'the later changes wait for the save on its way');
      answers.shift()();
      assert.equal(await first, true);
      await page.flush();
      assert.equal(saves(page).length, 2, 'then one save carries them both');
      answers.shift()();
      await store.lastSave;
      assert.deepEqual(stored.map((r) => [r.audioNotificationVolume, r.audioNotificationEnabled, r.selectedAudioId]), [
        [70, false, 'default-beep'],
        [70, true, 'soft-chime'],
      ]);
    }, { save: slowSave });
  });

  test('a save the server refuses or never gets is told to the person; a stored one is not', async () => {
    const notSaved = '設定未能保存，這次變更只在這個視窗中有效';
    const cases = [
      ['refused with HTTP 500', { status: 500, body: { error: 'settings file not written' } }, [notSaved]],
      ['refused with HTTP 400', { status: 400, body: { status: 'error', message: 'not a settings record' } }, [notSaved]],
      ['an answer that is not JSON', { status: 502, body: 'Bad Gateway' }, [notSaved]],
      ['a lost connection', { networkError: true }, [notSaved]],
      ['stored', { body: { status: 'success' } }, []],
    ];
    for (const [what, save, toasts] of cases) {
      await withSettings(async (page, store) => {
        await store.loadSettings();
        store.set('autoClose', true);
        await page.flush();
        assert.deepEqual(page.toasts().map((t) => t.textContent), toasts, what);
        assert.equal(store.get('autoClose'), true, `${what}: the page keeps the change`);
      }, { save });
    }
  });

  test('reset drops keys outside the defaults', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.resetSettings();
      await page.flush();
      const body = saves(page)[0].json();
      assert.equal('promptSettings' in body, false);
      assert.equal(body.layoutMode, 'combined-vertical');
    }, { load: { body: { promptSettings: { prompts: [1] }, layoutMode: 'combined-horizontal' } } });
  });
});

test.describe('SettingsManager settings tab', () => {
  test('session time-out seconds are clamped and announced on the channel', async () => {
    const sent = [];
    await withSettings(async (page, store) => {
      page.Q.app = { webSocketManager: { send: (m) => { sent.push(m); return true; } } };
      await store.loadSettings();
      store.applyToUI();
      store.setupEventListeners();
      const cases = [['10', 300], ['100000', 86400], ['abc', 300], ['1200', 1200]];
      for (const [typed, stored] of cases) {
        const field = change(page, 'sessionTimeoutSeconds', typed);
        assert.equal(field.value, String(stored), typed);
        assert.equal(store.get('sessionTimeoutSeconds'), stored, typed);
      }
      change(page, 'sessionTimeoutEnabled', true);
      assert.deepEqual(plain(sent.at(-1)), { type: 'update_timeout_settings', settings: { enabled: true, seconds: 1200 } });
      assert.deepEqual(plain(sent[0].settings), { enabled: false, seconds: 300 });
    });
  });

  test('auto-submit time: blank or zero means 30, below one is refused', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.applyToUI();
      store.setupEventListeners();
      change(page, 'autoSubmitTimeout', '0');
      assert.equal(store.get('autoSubmitTimeout'), 30);
      change(page, 'autoSubmitTimeout', '45');
      assert.equal(store.get('autoSubmitTimeout'), 45);
      const field = change(page, 'autoSubmitTimeout', '-5');
      assert.equal(store.get('autoSubmitTimeout'), 45);
      assert.equal(field.value, '45');
      assert.match(page.toasts().at(-1).textContent, /自動提交時間必須大於等於 1 秒/);
      assert.throws(() => store.setAutoSubmitSettings(false, 90000, null), /不能超過 24 小時/);
      assert.throws(() => store.setAutoSubmitSettings(true, 30, ''), /必須選擇一個提示詞/);
    });
  });

  test('switching auto-submit on without a prompt warns and changes nothing', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.setupEventListeners();
      page.document.getElementById('autoSubmitToggle').click();
      assert.equal(store.get('autoSubmitEnabled'), false);
      assert.equal(saves(page).length, 0);
      assert.match(page.toasts().at(-1).textContent, /請先選擇一個提示詞/);
    });
  });

  test('choosing the empty prompt switches auto-submit off', async () => {
    const states = [];
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.setupEventListeners();
      change(page, 'autoSubmitPromptSelect', '');
      assert.equal(store.get('autoSubmitEnabled'), false);
      assert.equal(store.get('autoSubmitPromptId'), null);
      assert.deepEqual(states, [false]);
      assert.equal(page.document.getElementById('autoSubmitStatus').className, 'auto-submit-status-btn disabled');
    }, {
      load: { body: { autoSubmitEnabled: true, autoSubmitPromptId: 'p1' } },
      options: { onAutoSubmitStateChange: (enabled) => states.push(enabled) },
    });
  });

  test('the tab shows the stored record', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.applyToUI();
      const doc = page.document;
      assert.equal(doc.querySelector('input[name="layoutMode"]:checked').value, 'combined-horizontal');
      assert.equal(doc.body.getAttribute('class'), 'layout-combined-horizontal');
      assert.equal(doc.getElementById('settingsImageSizeLimit').value, '5242880');
      assert.equal(doc.getElementById('settingsEnableBase64Detail').checked, true);
      assert.equal(doc.getElementById('sessionHistoryRetentionHours').value, '168');
      assert.equal(doc.getElementById('autoCloseToggle').classList.contains('active'), true);
      const status = doc.getElementById('autoSubmitStatus');
      assert.equal(status.className, 'auto-submit-status-btn enabled');
      assert.equal(status.querySelector('.button-text').textContent, '已啟用 (45秒)');
    }, {
      load: {
        body: {
          layoutMode: 'combined-horizontal', imageSizeLimit: 5242880, enableBase64Detail: true,
          sessionHistoryRetentionHours: 168, autoClose: true,
          autoSubmitEnabled: true, autoSubmitPromptId: 'p1', autoSubmitTimeout: 45,
        },
      },
    });
  });

  test('a layout radio and the image controls store their values', async () => {
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.setupEventListeners();
      const radio = page.document.querySelector('input[name="layoutMode"][value="combined-horizontal"]');
      radio.checked = true;
      radio.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      change(page, 'settingsImageSizeLimit', '1048576');
      change(page, 'settingsEnableBase64Detail', true);
      await page.flush();
      const last = saves(page).at(-1).json();
      assert.equal(last.layoutMode, 'combined-horizontal');
      assert.equal(last.imageSizeLimit, 1048576);
      assert.equal(last.enableBase64Detail, true);
    });
  });

  test('reset asks first and restores the tab', async () => {
    let answer = false;
    await withSettings(async (page, store) => {
      await store.loadSettings();
      store.setupEventListeners();
      page.document.getElementById('resetSettingsBtn').click();
      assert.equal(store.get('layoutMode'), 'combined-horizontal');
      answer = true;
      page.document.getElementById('resetSettingsBtn').click();
      assert.equal(store.get('layoutMode'), 'combined-vertical');
      assert.equal(page.document.body.getAttribute('class'), 'layout-combined-vertical');
    }, {
      load: { body: { layoutMode: 'combined-horizontal' } },
      globals: { confirm: () => answer },
    });
  });
});

test('settings panels are built once, in order, at the first opening; one that fails leaves the others', () => {
  const errors = [];
  const Q = loadWithoutDom(['js/modules/settings/settings-panels.js'], { console: { error: (...args) => errors.push(args.join(' ')) } });
  const panels = new Q.SettingsPanels();
  const built = [];
  panels.add('first', () => built.push('first'));
  panels.add('broken', () => {
    throw new Error('no container');
  });
  panels.add('last', () => built.push('last'));
  assert.deepEqual(built, []);
  assert.equal(panels.open(), true);
  assert.deepEqual(built, ['first', 'last']);
  assert.match(errors.join('\n'), /broken settings panel .*no container/);
  assert.equal(panels.open(), false);
  panels.add('late', () => built.push('late'));
  assert.deepEqual(built, ['first', 'last', 'late']);
});
