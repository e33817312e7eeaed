'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-page-setup');

const AUDIO = ['js/modules/audio/wav-synth.js', 'js/modules/audio/audio-manager.js'];

/**
 * A stand-in for the page's Audio element: records every element made and answers
 * play() as the current `answer` says ('ok', 'blocked' or 'broken').
 */
function fakeAudio() {
  const made = [];
  const control = { answer: 'ok', made };
  function FakeAudio(src) {
    this.src = src;
    this.volume = 1;
    this.paused = true;
    made.push(this);
  }
  FakeAudio.prototype.play = function () {
    const answer = control.answer;
    if (answer === 'ok') {
      this.paused = false;
      return Promise.resolve();
    }
    const error = new Error(answer);
    error.name = answer === 'blocked' ? 'NotAllowedError' : 'NotSupportedError';
    return Promise.reject(error);
  };
  FakeAudio.prototype.pause = function () {
    this.paused = true;
  };
  control.Audio = FakeAudio;
  return control;
}

/** A settings store that keeps its record in memory and counts the keys written. */
function memoryStore(record = {}) {
  const writes = [];
  return {
    record,
    writes,
    get(key, fallback) {
      return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : fallback;
    },
    set(key, value) {
      record[key] = value;
      writes.push(key);
    },
    getAllSettings() {
      return JSON.parse(JSON.stringify(record));
    },
  };
}

async function withManager(fn, { stored = {}, scripts = [...S.FOUNDATION, ...AUDIO] } = {}) {
  const audio = fakeAudio();
  const page = await S.markupPage(scripts, { globals: { Audio: audio.Audio } });
  try {
    const store = memoryStore(stored);
    const manager = new page.Q.AudioManager({ settingsManager: store });
    manager.initialize();
    await fn({ page, manager, store, audio });
  } finally {
    page.close();
  }
}

// Objects made inside the page belong to its realm: compare their JSON form.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function base64Bytes(text) {
  return Buffer.from(text, 'base64');
}

test.describe('AudioManager built-in sounds', () => {
  const table = [
    ['default-beep', 26504, 13230, 35340, 440, 0.5],
    ['notification-ding', 35324, 17640, 47100, 800, 0.4],
    ['soft-chime', 44144, 22050, 58860, 523, 0.3],
  ];
  test('are WAV files of the documented sizes, header and samples', async () => {
    await withManager(async ({ manager }) => {
      assert.deepEqual(plain(manager.getAllAudios().map((a) => a.id)), table.map((row) => row[0]));
      for (const [id, bytes, samples, base64Length, frequency, amplitude] of table) {
        const record = manager.getAudioById(id);
        assert.equal(record.mimeType, 'audio/wav');
        assert.equal(record.isDefault, true);
        assert.equal(record.data.length, base64Length, id + ' base64 length');
        const wav = base64Bytes(record.data);
        assert.equal(wav.length, bytes, id + ' byte length');
        assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
        assert.equal(wav.readUInt32LE(4), bytes - 8);
        assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
        assert.equal(wav.readUInt16LE(20), 1, 'PCM');
        assert.equal(wav.readUInt16LE(22), 1, 'mono');
        assert.equal(wav.readUInt32LE(24), 44100);
        assert.equal(wav.readUInt32LE(28), 88200);
        assert.equal(wav.readUInt16LE(32), 2);
        assert.equal(wav.readUInt16LE(34), 16);
        assert.equal(wav.toString('ascii', 36, 40), 'data');
        assert.equal(wav.readUInt32LE(40), samples * 2);
        // sample 10: sine at t = 10/44100, faded by 1 - 0.5 t / d, scaled and rounded down
        const duration = samples / 44100;
        const t = 10 / 44100;
        const expected = Math.floor(Math.sin(2 * Math.PI * frequency * t) * amplitude * (1 - (0.5 * t) / duration) * 32767);
        assert.equal(wav.readInt16LE(44 + 20), expected, id + ' sample 10');
        assert.equal(wav.readInt16LE(44), 0, 'starts at zero');
      }
    });
  });
});

test.describe('AudioManager playback', () => {
  test('plays the selected sound as a data URL at the set volume; disabled plays nothing', async () => {
    await withManager(async ({ page, manager, audio }) => {
      manager.playNotification();
      manager.playStartupNotification();
      assert.equal(audio.made.length, 0);
      assert.equal(manager.startupNotificationPlayed, false, 'a disabled start-up does not count');

      manager.setEnabled(true);
      manager.setVolume(30);
      manager.setSelectedAudio('soft-chime');
      manager.playStartupNotification();
      manager.playStartupNotification();
      await S.settle(page);
      assert.equal(audio.made.length, 1, 'start-up sound once per page life');
      const played = audio.made[0];
      assert.equal(played.src, 'data:audio/wav;base64,' + manager.getAudioById('soft-chime').data);
      assert.equal(played.volume, 0.3);

      manager.playNotification();
      assert.equal(played.paused, true, 'a new sound stops the one playing');
      assert.equal(audio.made.length, 2);
    }, { stored: {} });
  });

  test('a selection that no longer exists plays the default beep', async () => {
    await withManager(async ({ manager, audio }) => {
      manager.playNotification();
      assert.equal(audio.made[0].src, 'data:audio/wav;base64,' + manager.getAudioById('default-beep').data);
    }, { stored: { audioNotificationEnabled: true, selectedAudioId: 'audio_gone' } });
  });

  test('a damaged stored sound is skipped with a warning and the others keep working', async () => {
    const damaged = { id: 'audio_1_x', name: 'broken', data: '%%not base64%%', mimeType: 'audio/wav', isDefault: false };
    const good = { id: 'audio_2_y', name: 'good', data: 'UklGRg==', mimeType: 'audio/ogg', isDefault: false };
    await withManager(async ({ page, manager, audio }) => {
      manager.playNotification();
      assert.match(page.consoleText('warn'), /broken/);
      assert.equal(audio.made[0].src, 'data:audio/wav;base64,' + manager.getAudioById('default-beep').data);
      manager.setSelectedAudio('audio_2_y');
      manager.playNotification();
      assert.equal(audio.made[1].src, 'data:audio/ogg;base64,UklGRg==');
      assert.equal(manager.getAllAudios().length, 5, 'the damaged record is still listed, so it can be deleted');
    }, { stored: { audioNotificationEnabled: true, selectedAudioId: 'audio_1_x', customAudios: [damaged, good, 'junk'] } });
  });

  test('while autoplay is blocked sounds queue (at most three) and the first interaction plays only the newest', async () => {
    await withManager(async ({ page, manager, audio }) => {
      audio.answer = 'blocked';
      manager.setSelectedAudio('default-beep');
      manager.playNotification();
      await S.settle(page);
      assert.equal(manager.autoplayBlocked, true);
      assert.equal(page.toasts().length, 1, 'the blocked-playback message');

      for (const id of ['notification-ding', 'soft-chime', 'default-beep']) {
        manager.setSelectedAudio(id);
        manager.playNotification();
      }
      await S.settle(page);
      assert.equal(audio.made.length, 1, 'nothing more is attempted while blocked');
      assert.deepEqual(plain(manager.pendingNotifications.map((p) => p.audio.id)), ['notification-ding', 'soft-chime', 'default-beep']);
      assert.equal(page.toasts().length, 1, 'the message is shown once');

      audio.answer = 'ok';
      page.document.body.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
      await S.settle(page);
      assert.equal(audio.made.length, 2);
      assert.equal(audio.made[1].src, 'data:audio/wav;base64,' + manager.getAudioById('default-beep').data);
      assert.equal(manager.pendingNotifications.length, 0);

      manager.playNotification();
      await S.settle(page);
      assert.equal(audio.made.length, 3, 'after the interaction sounds play directly again');
    }, { stored: { audioNotificationEnabled: true } });
  });
});

test.describe('AudioManager settings and uploads', () => {
  test('setters check their values and save the four keys in order', async () => {
    await withManager(async ({ manager, store }) => {
      manager.setVolume(0);
      manager.setVolume(100);
      assert.throws(() => manager.setVolume(101), /音量必須在 0-100 之間/);
      assert.equal(manager.getSettings().volume, 100);
      assert.throws(() => manager.setSelectedAudio('nope'), /找不到指定的音效/);
      assert.throws(() => manager.removeCustomAudio('default-beep'), /找不到指定的音效/);
      assert.deepEqual(store.writes.slice(0, 4), ['audioNotificationEnabled', 'audioNotificationVolume', 'selectedAudioId', 'customAudios']);
      assert.equal(store.record.audioNotificationVolume, 100);
    });
  });

  const refusals = [
    ['an empty name', '  ', 'bell.mp3', 'audio/mpeg', 10, /音效名稱和檔案不能為空/],
    ['an empty file', 'bell', 'bell.mp3', 'audio/mpeg', 0, /音效名稱和檔案不能為空/],
    ['a file that is not audio', 'bell', 'bell.txt', 'text/plain', 10, /不支援的音效檔案格式/],
    ['audio/x-wav', 'bell', 'bell.wav', 'audio/x-wav', 10, /不支援的音效檔案格式/],
    ['a built-in name', '經典提示音', 'bell.wav', 'audio/wav', 10, /音效名稱已存在/],
  ];
  for (const [name, soundName, fileName, type, size, message] of refusals) {
    test('an upload with ' + name + ' is refused and changes nothing', async () => {
      await withManager(async ({ page, manager, store }) => {
        const file = S.sizedFile(page.window, fileName, size, type);
        await assert.rejects(manager.addCustomAudio(soundName, file), message);
        assert.equal(manager.getAllAudios().length, 3);
        assert.equal(store.writes.length, 0);
      });
    });
  }

  test('an upload is stored base64 in the settings record; a duplicate name is then refused', async () => {
    await withManager(async ({ page, manager, store }) => {
      const file = new page.window.File([Buffer.from('RIFF1234')], 'bell.wav', { type: 'audio/wav' });
      const record = await manager.addCustomAudio('  bell ', file);
      assert.match(record.id, /^audio_\d+_[0-9a-z]{1,9}$/);
      assert.equal(record.name, 'bell');
      assert.equal(record.data, Buffer.from('RIFF1234').toString('base64'));
      assert.equal(record.isDefault, false);
      assert.equal(record.createdAt, new Date(Date.UTC(2026, 0, 2, 3, 4, 5)).toISOString());
      assert.equal(store.record.customAudios.length, 1);
      await assert.rejects(manager.addCustomAudio('bell', file), /音效名稱已存在/);

      manager.setSelectedAudio(record.id);
      manager.removeCustomAudio(record.id);
      assert.equal(store.record.selectedAudioId, 'default-beep', 'deleting the selected sound selects the default');
      assert.equal(store.record.customAudios.length, 0);
    });
  });

  test('a file that would push the settings record over the server limit is refused naming the limit', async () => {
    const kept = { id: 'audio_1_k', name: 'kept', data: 'UklGRg==', mimeType: 'audio/wav', isDefault: false };
    await withManager(async ({ page, manager, store }) => {
      const limit = page.Q.AudioManager.SETTINGS_RECORD_LIMIT;
      const file = S.sizedFile(page.window, 'huge.wav', Math.ceil((limit * 3) / 4), 'audio/wav');
      await assert.rejects(manager.addCustomAudio('huge', file), /32 MB/);
      assert.equal(store.writes.length, 0, 'nothing saved');
      assert.deepEqual(plain(manager.getSettings().customAudios.map((a) => a.name)), ['kept']);
    }, { stored: { customAudios: [kept] } });
  });
});
