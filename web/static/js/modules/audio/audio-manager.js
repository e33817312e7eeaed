/*
 * AudioManager: plays a short sound when a session arrives and once after
 * start-up. Holds the sound settings (mirrored in the settings record), the
 * three synthesised built-in sounds and the user's uploaded ones, and works
 * around the web view's refusal to play before the user has interacted:
 * refused sounds wait in a short queue and the newest plays on the first
 * click, key press or touch. Published as Quillmere.AudioManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const DEFAULT_AUDIO_ID = 'default-beep';
  const MAX_PENDING = 3;
  const ACCEPTED_TYPES = ['audio/mp3', 'audio/wav', 'audio/ogg', 'audio/mpeg'];
  const INTERACTION_EVENTS = ['click', 'keydown', 'touchstart'];
  // The feedback server refuses a settings record larger than this (its body limit for
  // save-settings, kSettingsBody in server/limits.hpp); uploads live inside that record, so one that would overflow it is refused here.
  const SETTINGS_RECORD_LIMIT = 32 * 1024 * 1024;
  const BASE64_PATTERN = /^[A-Za-z0-9+/]+={0,2}$/;

  const BUILT_INS = [
    { id: 'default-beep', name: '經典提示音', frequency: 440, duration: 0.3, amplitude: 0.5 },
    { id: 'notification-ding', name: '通知鈴聲', frequency: 800, duration: 0.4, amplitude: 0.4 },
    { id: 'soft-chime', name: '輕柔鐘聲', frequency: 523, duration: 0.5, amplitude: 0.3 },
  ];

  const SETTING_KEYS = {
    enabled: 'audioNotificationEnabled',
    volume: 'audioNotificationVolume',
    selectedAudioId: 'selectedAudioId',
    customAudios: 'customAudios',
  };

  function defaultSettings() {
    return { enabled: false, volume: 50, selectedAudioId: DEFAULT_AUDIO_ID, customAudios: [] };
  }

  // The page's one translate helper (utils.js), looked up at each call.
  function translate(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function toast(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, type);
  }

  function megabytes(bytes) {
    return Math.round(bytes / (1024 * 1024)) + ' MB';
  }

  /** Why a stored upload cannot be played, or '' when it looks playable. */
  function damageOf(record) {
    if (!record || typeof record !== 'object') return 'not a record';
    if (typeof record.data !== 'string' || !BASE64_PATTERN.test(record.data)) return 'its data is not base64';
    if (typeof record.mimeType !== 'string' || record.mimeType.indexOf('audio/') !== 0) return 'its type is not audio';
    return '';
  }

  // The built-in sounds are synthesised when first played or listed, not
  // while the page starts.
  function buildBuiltIns() {
    const synth = Quillmere.WavSynth;
    return BUILT_INS.map((sound) => {
      let data = null;
      return {
        id: sound.id,
        name: sound.name,
        get data() {
          if (data === null) {
            data = synth ? synth.toBase64(synth.toneWav(sound.frequency, sound.duration, sound.amplitude)) : '';
          }
          return data;
        },
        mimeType: 'audio/wav',
        isDefault: true,
      };
    });
  }

  function AudioManager(options) {
    const opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.onSettingsChange = opts.onSettingsChange || null;
    this.defaultAudios = buildBuiltIns();
    this.currentAudioSettings = defaultSettings();
    this.currentAudio = null;
    this.userHasInteracted = false;
    this.autoplayBlocked = false;
    this.pendingNotifications = [];
    this.startupNotificationPlayed = false;
    this.autoplayMessageShown = false;
    this.interactionHandler = null;
  }

  AudioManager.prototype.initialize = function () {
    this.loadSettings();
    this.watchFirstInteraction();
  };

  AudioManager.prototype.loadSettings = function () {
    const settings = defaultSettings();
    const store = this.settingsManager;
    if (store && typeof store.get === 'function') {
      try {
        Object.keys(SETTING_KEYS).forEach((field) => {
          const value = store.get(SETTING_KEYS[field], settings[field]);
          if (value !== undefined && value !== null) settings[field] = value;
        });
      } catch (error) {
        console.error('❌ audio settings could not be read, using defaults:', error);
      }
    }
    settings.enabled = settings.enabled === true;
    if (!Array.isArray(settings.customAudios)) {
      console.warn('⚠️ stored custom sounds are not a list: ignored');
      settings.customAudios = [];
    }
    settings.customAudios = settings.customAudios.filter((record) => {
      const usable = record && typeof record === 'object' && typeof record.id === 'string';
      if (!usable) console.warn('⚠️ stored custom sound without an id skipped:', record);
      return usable;
    });
    this.currentAudioSettings = settings;
  };

  AudioManager.prototype.watchFirstInteraction = function () {
    const doc = global.document;
    if (!doc || this.interactionHandler) return;
    this.interactionHandler = () => {
      this.userHasInteracted = true;
      INTERACTION_EVENTS.forEach((name) => doc.removeEventListener(name, this.interactionHandler, true));
      this.interactionHandler = null;
      this.playPendingNotifications();
    };
    INTERACTION_EVENTS.forEach((name) => doc.addEventListener(name, this.interactionHandler, true));
  };

  AudioManager.prototype.playNotification = function () {
    if (!this.currentAudioSettings.enabled) return;
    let record = this.getAudioById(this.currentAudioSettings.selectedAudioId);
    const damage = record && !record.isDefault ? damageOf(record) : '';
    if (damage) {
      console.warn('⚠️ sound "' + record.name + '" skipped because ' + damage + '; playing the default');
      record = null;
    }
    this.playOrQueue(record || this.getAudioById(DEFAULT_AUDIO_ID));
  };

  AudioManager.prototype.playStartupNotification = function () {
    if (this.startupNotificationPlayed || !this.currentAudioSettings.enabled) return;
    this.startupNotificationPlayed = true;
    this.playNotification();
  };

  AudioManager.prototype.playOrQueue = function (record) {
    if (this.autoplayBlocked && !this.userHasInteracted) {
      this.queue(record);
      return;
    }
    this.playAudio(record)
      .then(() => this.playPendingNotifications())
      .catch((error) => {
        if (error && error.name === 'NotAllowedError') {
          this.autoplayBlocked = true;
          this.queue(record);
          this.showAutoplayMessage();
        } else {
          console.warn('⚠️ sound "' + record.name + '" could not be played:', error);
        }
      });
  };

  AudioManager.prototype.queue = function (record) {
    if (this.pendingNotifications.length >= MAX_PENDING) this.pendingNotifications.shift();
    this.pendingNotifications.push({ audio: record, timestamp: Date.now() });
  };

  AudioManager.prototype.playPendingNotifications = function () {
    if (this.pendingNotifications.length === 0) return;
    const newest = this.pendingNotifications[this.pendingNotifications.length - 1];
    this.pendingNotifications = [];
    this.playAudio(newest.audio).catch((error) => console.warn('⚠️ queued sound could not be played:', error));
  };

  AudioManager.prototype.showAutoplayMessage = function () {
    if (this.autoplayMessageShown) return;
    this.autoplayMessageShown = true;
    toast(translate('notification.autoplayBlocked', '瀏覽器阻止音效自動播放，請點擊頁面以啟用音效通知'), 'info');
  };

  AudioManager.prototype.playAudio = function (record) {
    return new Promise((resolve, reject) => {
      if (this.currentAudio) {
        this.currentAudio.pause();
        this.currentAudio = null;
      }
      const audio = new global.Audio('data:' + record.mimeType + ';base64,' + record.data);
      audio.volume = this.currentAudioSettings.volume / 100;
      this.currentAudio = audio;
      const started = audio.play();
      if (started && typeof started.then === 'function') started.then(() => resolve(), reject);
      else resolve();
    });
  };

  AudioManager.prototype.getAudioById = function (id) {
    return this.getAllAudios().find((record) => record.id === id) || null;
  };

  AudioManager.prototype.getAllAudios = function () {
    return this.defaultAudios.concat(this.currentAudioSettings.customAudios);
  };

  AudioManager.prototype.addCustomAudio = function (name, file) {
    return new Promise((resolve, reject) => {
      const trimmed = typeof name === 'string' ? name.trim() : '';
      if (!trimmed || !file || file.size === 0) {
        reject(new Error('音效名稱和檔案不能為空'));
        return;
      }
      if (ACCEPTED_TYPES.indexOf(file.type) === -1) {
        reject(new Error('不支援的音效檔案格式'));
        return;
      }
      if (this.getAllAudios().some((record) => record.name === trimmed)) {
        reject(new Error('音效名稱已存在'));
        return;
      }
      if (this.recordSizeWith(file) > SETTINGS_RECORD_LIMIT) {
        reject(new Error(translate('audio.notification.fileTooLarge',
          '音效檔案太大：所有設定（含自訂音效）合計不能超過 {limit}', { limit: megabytes(SETTINGS_RECORD_LIMIT) })));
        return;
      }
      const reader = new global.FileReader();
      reader.onload = () => {
        const text = String(reader.result || '');
        const record = {
          id: 'audio_' + Date.now() + '_' + Math.random().toString(36).slice(2, 11),
          name: trimmed,
          data: text.slice(text.indexOf(',') + 1),
          mimeType: file.type,
          isDefault: false,
          createdAt: new Date().toISOString(),
        };
        this.currentAudioSettings.customAudios.push(record);
        this.saveSettings();
        resolve(record);
      };
      reader.onerror = () => reject(new Error('檔案讀取失敗'));
      reader.readAsDataURL(file);
    });
  };

  /** Bytes of the settings record once this file is stored in it as base64. */
  AudioManager.prototype.recordSizeWith = function (file) {
    const store = this.settingsManager;
    let current = 0;
    try {
      const record = store && typeof store.getAllSettings === 'function' ? store.getAllSettings() : this.currentAudioSettings;
      current = JSON.stringify(record).length;
    } catch (error) {
      console.warn('⚠️ settings record size unknown:', error);
    }
    const RECORD_OVERHEAD = 512; // id, name, type and field names of the new entry
    return current + Math.ceil(file.size / 3) * 4 + RECORD_OVERHEAD;
  };

  AudioManager.prototype.removeCustomAudio = function (id) {
    const list = this.currentAudioSettings.customAudios;
    const index = list.findIndex((record) => record.id === id);
    if (index === -1) throw new Error('找不到指定的音效');
    const removed = list.splice(index, 1)[0];
    if (this.currentAudioSettings.selectedAudioId === id) this.currentAudioSettings.selectedAudioId = DEFAULT_AUDIO_ID;
    this.saveSettings();
    return removed;
  };

  AudioManager.prototype.setVolume = function (volume) {
    const value = Number(volume);
    if (!Number.isFinite(value) || value < 0 || value > 100) throw new Error('音量必須在 0-100 之間');
    this.currentAudioSettings.volume = value;
    this.saveSettings();
  };

  AudioManager.prototype.setEnabled = function (enabled) {
    this.currentAudioSettings.enabled = Boolean(enabled);
    this.saveSettings();
  };

  AudioManager.prototype.setSelectedAudio = function (id) {
    if (!this.getAudioById(id)) throw new Error('找不到指定的音效');
    this.currentAudioSettings.selectedAudioId = id;
    this.saveSettings();
  };

  AudioManager.prototype.getSettings = function () {
    return JSON.parse(JSON.stringify(this.currentAudioSettings));
  };

  AudioManager.prototype.saveSettings = function () {
    const store = this.settingsManager;
    if (store && typeof store.set === 'function') {
      try {
        Object.keys(SETTING_KEYS).forEach((field) => store.set(SETTING_KEYS[field], this.currentAudioSettings[field]));
      } catch (error) {
        console.error('❌ audio settings could not be saved:', error);
      }
    }
    if (typeof this.onSettingsChange === 'function') this.onSettingsChange(this.getSettings());
  };

  AudioManager.SETTINGS_RECORD_LIMIT = SETTINGS_RECORD_LIMIT;
  Quillmere.AudioManager = AudioManager;
})(typeof window !== 'undefined' ? window : globalThis);
