'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-page-setup');

const SCRIPTS = [
  ...S.FOUNDATION,
  'js/modules/audio/wav-synth.js',
  'js/modules/audio/audio-manager.js',
  'js/modules/audio/audio-settings-ui.js',
];

async function withPanel(fn, { stored = {}, confirm = () => true } = {}) {
  const played = [];
  function FakeAudio(src) {
    this.src = src;
    played.push(this);
  }
  FakeAudio.prototype.play = () => Promise.resolve();
  FakeAudio.prototype.pause = () => {};
  const page = await S.markupPage(SCRIPTS, { globals: { Audio: FakeAudio, confirm } });
  try {
    const record = { ...stored };
    const store = {
      get: (key, fallback) => (key in record ? record[key] : fallback),
      set: (key, value) => { record[key] = value; },
      getAllSettings: () => JSON.parse(JSON.stringify(record)),
    };
    const manager = new page.Q.AudioManager({ settingsManager: store });
    manager.initialize();
    const panel = new page.Q.AudioSettingsUI({
      container: page.document.getElementById('audioManagementContainer'),
      audioManager: manager,
      t: (key, fallback) => (fallback !== undefined ? fallback : key),
    });
    panel.initialize();
    await fn({ page, panel, manager, record, played, $: (sel) => page.document.querySelector(sel) });
  } finally {
    page.close();
  }
}

function chooseFile(page, input, file) {
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new page.window.Event('change'));
}

test.describe('AudioSettingsUI', () => {
  test('draws the card from the settings; the switch gates the controls but not the play buttons', async () => {
    const upload = { id: 'audio_1_a', name: '<b>bell</b>', data: 'UklGRg==', mimeType: 'audio/wav', isDefault: false, createdAt: '2026-01-01T00:00:00.000Z' };
    await withPanel(async ({ page, $, record, played }) => {
      const options = [...$('#audioSelect').options].map((o) => o.textContent);
      assert.deepEqual(options, ['經典提示音 (預設)', '通知鈴聲 (預設)', '輕柔鐘聲 (預設)', '<b>bell</b>']);
      for (const id of ['#audioVolumeSlider', '#audioSelect', '#audioTestButton', '#audioUploadButton']) {
        assert.equal($(id).disabled, true, id + ' disabled while sounds are off');
      }
      assert.equal($('.audio-custom-name').textContent, '<b>bell</b>', 'names are shown as text');
      $('.audio-play-btn').click();
      assert.equal(played.at(-1).src, 'data:audio/wav;base64,UklGRg==');

      $('#audioNotificationEnabled').click();
      assert.equal(record.audioNotificationEnabled, true);
      assert.equal($('#audioNotificationEnabled').classList.contains('active'), true);
      assert.equal($('#audioSelect').disabled, false);

      const slider = $('#audioVolumeSlider');
      for (const value of ['55', '60']) {
        slider.value = value;
        slider.dispatchEvent(new page.window.Event('input'));
        assert.equal(record.audioNotificationVolume, Number(value), 'stored at every step of the drag');
      }
      assert.equal($('#audioVolumeValue').textContent, '60%');

      $('.audio-delete-btn').click();
      assert.equal(record.customAudios.length, 0);
      assert.ok($('.audio-empty-state'), 'empty list after deleting');
    }, { stored: { customAudios: [upload] } });
  });

  test('names with quotes, < and & keep their buttons\' labels whole and show as typed', async () => {
    const names = ['chime "quoted"', "it's <b>loud</b> & clear", 'a&amp;b "<i>"'];
    const uploads = names.map((name, i) => ({
      id: `audio_${i}_a`, name, data: 'UklGRg==', mimeType: 'audio/wav', isDefault: false, createdAt: '2026-01-01T00:00:00.000Z',
    }));
    await withPanel(async ({ page, record }) => {
      const items = [...page.document.querySelectorAll('.audio-custom-item')];
      const drawn = items.map((item) => [
        item.querySelector('.audio-custom-name').textContent,
        item.querySelector('.audio-play-btn').getAttribute('aria-label'),
        item.querySelector('.audio-delete-btn').getAttribute('aria-label'),
        item.querySelector('.audio-delete-btn').getAttribute('data-audio-id'),
      ]);
      assert.deepEqual(drawn, names.map((name, i) => [name, `播放 ${name}`, `刪除 ${name}`, `audio_${i}_a`]));
      items[1].querySelector('.audio-delete-btn').click();
      assert.deepEqual(record.customAudios.map((a) => a.name), [names[0], names[2]]);
    }, { stored: { customAudios: uploads } });
  });

  const names = [
    ['bell.mp3 proposes bell; an emptied input uses it', 'bell.mp3', '', 'bell'],
    ['a typed name wins', 'bell.mp3', '  Door  ', 'Door'],
  ];
  for (const [title, fileName, typed, stored] of names) {
    test('upload: ' + title, async () => {
      await withPanel(async ({ page, $, manager }) => {
        chooseFile(page, $('#audioUploadInput'), new page.window.File([Buffer.from('ID3x')], fileName, { type: 'audio/mpeg' }));
        assert.equal($('#audioNameInput').value, 'bell');
        $('#audioNameInput').value = typed;
        $('#audioNameModalConfirm').click();
        assert.equal($('#audioNameModalOverlay'), null, 'dialog closed');
        await S.settle(page);
        assert.deepEqual(JSON.parse(JSON.stringify(manager.getSettings().customAudios.map((a) => a.name))), [stored]);
        assert.equal([...$('#audioSelect').options].at(-1).textContent, stored);
      }, { stored: { audioNotificationEnabled: true } });
    });
  }

  test('upload refusals are shown and change nothing; Escape cancels', async () => {
    await withPanel(async ({ page, $, manager }) => {
      chooseFile(page, $('#audioUploadInput'), new page.window.File([Buffer.from('x')], '.mp3', { type: 'audio/mpeg' }));
      assert.equal($('#audioNameInput').value, '');
      $('#audioNameModalConfirm').click();
      assert.match(page.toasts().at(-1).textContent, /音效名稱不能為空/);

      chooseFile(page, $('#audioUploadInput'), new page.window.File([Buffer.from('x')], '經典提示音.wav', { type: 'audio/wav' }));
      $('#audioNameModalConfirm').click();
      await S.settle(page);
      assert.match(page.toasts().at(-1).textContent, /音效名稱已存在/);
      assert.equal($('#audioUploadButton').disabled, false, 'button usable again');

      chooseFile(page, $('#audioUploadInput'), new page.window.File([Buffer.from('x')], 'a.wav', { type: 'audio/wav' }));
      $('#audioNameInput').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape' }));
      assert.equal($('#audioNameModalOverlay'), null);
      await S.settle(page);
      assert.equal(manager.getSettings().customAudios.length, 0);
    }, { stored: { audioNotificationEnabled: true } });
  });
});
