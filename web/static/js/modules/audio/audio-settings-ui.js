/*
 * AudioSettingsUI: the sound card of the settings tab. It holds no settings
 * of its own: every change goes to the AudioManager, and the card redraws
 * from the manager's settings after each save. Published as
 * Quillmere.AudioSettingsUI.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const BUILT_IN_KEYS = {
    'default-beep': 'audio.notification.defaultBeep',
    'notification-ding': 'audio.notification.notificationDing',
    'soft-chime': 'audio.notification.softChime',
  };
  const NAME_MAX_LENGTH = 50;
  const FOCUS_DELAY = 100;

  const CARD_MARKUP = `
    <div class="settings-card audio-settings-card">
      <div class="settings-card-header">
        <h3 class="settings-card-title" data-i18n="audio.notification.title">🔊 音效通知設定</h3>
      </div>
      <div class="settings-card-body">
        <p class="audio-management-description" data-i18n="audio.notification.description">設定會話更新時的音效通知</p>
        <div class="setting-row">
          <div class="setting-info">
            <div class="setting-label" data-i18n="audio.notification.enabled"></div>
            <div class="setting-description" data-i18n="audio.notification.enabledDesc"></div>
          </div>
          <button type="button" id="audioNotificationEnabled" class="toggle-btn" data-i18n-aria-label="aria.toggleAudioNotification" aria-label="切換音效通知">
            <span class="toggle-slider"></span>
          </button>
        </div>
        <div class="audio-field">
          <label class="input-label" for="audioVolumeSlider" data-i18n="audio.notification.volume">音量</label>
          <div class="audio-volume-row">
            <input type="range" id="audioVolumeSlider" class="audio-volume-slider" min="0" max="100" value="50">
            <span id="audioVolumeValue" class="audio-volume-value">50%</span>
          </div>
        </div>
        <div class="audio-field">
          <label class="input-label" for="audioSelect" data-i18n="audio.notification.selectAudio">選擇音效</label>
          <div class="audio-select-row">
            <select id="audioSelect" class="audio-select"></select>
            <button type="button" id="audioTestButton" class="btn btn-secondary audio-test-btn" data-i18n="audio.notification.testPlay">測試播放</button>
          </div>
        </div>
        <div class="audio-field">
          <label class="input-label" for="audioUploadInput" data-i18n="audio.notification.uploadCustom">上傳自訂音效</label>
          <input type="file" id="audioUploadInput" class="audio-upload-input" accept="audio/mp3,audio/wav,audio/ogg" hidden>
          <div class="audio-upload-row">
            <button type="button" id="audioUploadButton" class="btn btn-primary audio-upload-btn">📁 <span data-i18n="audio.notification.chooseFile">選擇檔案</span></button>
            <span class="audio-upload-hint" data-i18n="audio.notification.supportedFormats">支援 MP3、WAV、OGG 格式</span>
          </div>
        </div>
        <div class="audio-field">
          <span class="input-label" data-i18n="audio.notification.customAudios">自訂音效</span>
          <div id="audioCustomList" class="audio-custom-list"></div>
        </div>
      </div>
    </div>`;

  const NAME_DIALOG_MARKUP = `
    <div class="audio-name-modal" role="dialog" aria-modal="true" aria-labelledby="audioNameModalTitle">
      <div class="audio-name-modal-header">
        <h4 id="audioNameModalTitle" data-i18n="audio.notification.enterAudioName">輸入音效名稱</h4>
        <button type="button" id="audioNameModalClose" class="audio-name-modal-close" data-i18n-aria-label="buttons.close" aria-label="關閉">×</button>
      </div>
      <div class="audio-name-modal-body">
        <label class="input-label" for="audioNameInput" data-i18n="audio.notification.audioName">音效名稱:</label>
        <input type="text" id="audioNameInput" class="audio-name-input text-input" maxlength="${NAME_MAX_LENGTH}"
               data-i18n-placeholder="audio.notification.audioNamePlaceholder" placeholder="請輸入音效名稱...">
        <p class="audio-name-hint" data-i18n="audio.notification.audioNameHint">留空將使用預設檔案名稱</p>
      </div>
      <div class="audio-name-modal-footer">
        <button type="button" id="audioNameModalCancel" class="btn btn-secondary" data-i18n="buttons.cancel">取消</button>
        <button type="button" id="audioNameModalConfirm" class="btn btn-primary" data-i18n="buttons.ok">確定</button>
      </div>
    </div>`;

  function toast(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, type);
  }

  // The page's escapers (utils.js): one for element text, one for attribute values.
  function escapeHtml(text) {
    return Quillmere.Utils.escapeHtml(String(text));
  }

  function escapeAttribute(text) {
    return Quillmere.Utils.escapeAttribute(text);
  }

  /** The file name without its last extension ("bell.mp3" → "bell", ".mp3" → ""). */
  function nameWithoutExtension(fileName) {
    const dot = fileName.lastIndexOf('.');
    if (dot === -1 || /[./\\]/.test(fileName.slice(dot + 1))) return fileName;
    return fileName.slice(0, dot);
  }

  function AudioSettingsUI(options) {
    const opts = options || {};
    this.container = opts.container || null;
    this.audioManager = opts.audioManager || null;
    this.t = typeof opts.t === 'function' ? opts.t : (key, fallback) => fallback;
    this.enabledToggle = null;
    this.volumeSlider = null;
    this.volumeValue = null;
    this.audioSelect = null;
    this.testButton = null;
    this.uploadButton = null;
    this.uploadInput = null;
    this.audioList = null;
  }

  /** The translated text of a key, or the default when there is none. */
  AudioSettingsUI.prototype.text = function (key, fallback) {
    const text = this.t(key, fallback);
    return text && text !== key ? text : fallback;
  };

  AudioSettingsUI.prototype.initialize = function () {
    if (!this.container || !this.audioManager) {
      console.error('❌ audio settings panel needs its container and the audio manager');
      return;
    }
    this.container.insertAdjacentHTML('beforeend', CARD_MARKUP);
    const find = (id) => this.container.querySelector('#' + id);
    this.enabledToggle = find('audioNotificationEnabled');
    this.volumeSlider = find('audioVolumeSlider');
    this.volumeValue = find('audioVolumeValue');
    this.audioSelect = find('audioSelect');
    this.testButton = find('audioTestButton');
    this.uploadButton = find('audioUploadButton');
    this.uploadInput = find('audioUploadInput');
    this.audioList = find('audioCustomList');
    this.audioManager.onSettingsChange = () => this.refreshUI();
    this.bindEvents();
    this.refreshUI();
    this.applyTranslations(this.container);
  };

  AudioSettingsUI.prototype.bindEvents = function () {
    const manager = this.audioManager;
    this.enabledToggle.addEventListener('click', () => {
      try {
        manager.setEnabled(!this.enabledToggle.classList.contains('active'));
        this.updateControlsState();
        toast(this.text('audio.notification.enabledChanged', '音效通知設定已更新'), 'success');
      } catch (error) {
        toast(error.message, 'error');
        this.enabledToggle.classList.toggle('active', manager.getSettings().enabled);
      }
    });
    this.volumeSlider.addEventListener('input', () => {
      const volume = parseInt(this.volumeSlider.value, 10);
      try {
        manager.setVolume(volume);
        this.volumeValue.textContent = volume + '%';
      } catch (error) {
        toast(error.message, 'error');
      }
    });
    this.audioSelect.addEventListener('change', () => {
      try {
        manager.setSelectedAudio(this.audioSelect.value);
        toast(this.text('audio.notification.audioSelected', '音效已選擇'), 'success');
      } catch (error) {
        toast(error.message, 'error');
        this.audioSelect.value = manager.getSettings().selectedAudioId;
      }
    });
    this.testButton.addEventListener('click', () => this.testSelected());
    this.uploadButton.addEventListener('click', () => this.uploadInput.click());
    this.uploadInput.addEventListener('change', () => {
      const file = this.uploadInput.files && this.uploadInput.files[0];
      if (file) this.startUpload(file);
    });
    this.audioList.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-audio-id]');
      if (!button) return;
      const id = button.getAttribute('data-audio-id');
      if (button.classList.contains('audio-play-btn')) this.play(id);
      else if (button.classList.contains('audio-delete-btn')) this.deleteAudio(id);
    });
  };

  AudioSettingsUI.prototype.play = function (id) {
    const record = this.audioManager.getAudioById(id);
    if (!record) {
      toast(this.text('audio.notification.audioNotFound', '找不到選擇的音效'), 'error');
      return false;
    }
    this.audioManager.playAudio(record).catch((error) => {
      console.warn('⚠️ sound "' + record.name + '" could not be played:', error);
      toast((error && error.message) || String(error), 'error');
    });
    return true;
  };

  AudioSettingsUI.prototype.testSelected = function () {
    if (this.play(this.audioSelect.value)) {
      toast(this.text('audio.notification.testPlaying', '正在播放測試音效'), 'success');
    }
  };

  AudioSettingsUI.prototype.refreshUI = function () {
    if (!this.enabledToggle) return;
    const settings = this.audioManager.getSettings();
    this.enabledToggle.classList.toggle('active', settings.enabled);
    this.enabledToggle.setAttribute('aria-pressed', String(settings.enabled));
    this.volumeSlider.value = String(settings.volume);
    this.volumeValue.textContent = settings.volume + '%';
    this.refreshAudioSelect();
    this.refreshCustomAudioList();
    this.updateControlsState();
  };

  AudioSettingsUI.prototype.builtInLabel = function (id, name) {
    return this.text(BUILT_IN_KEYS[id], name) + ' (' + this.text('audio.notification.default', '預設') + ')';
  };

  AudioSettingsUI.prototype.refreshAudioSelect = function () {
    const settings = this.audioManager.getSettings();
    const doc = this.audioSelect.ownerDocument;
    this.audioSelect.textContent = '';
    this.audioManager.getAllAudios().forEach((record) => {
      const option = doc.createElement('option');
      option.value = record.id;
      if (record.isDefault) {
        option.textContent = this.builtInLabel(record.id, record.name);
        option.setAttribute('data-audio-id', record.id);
        option.setAttribute('data-is-default', 'true');
        option.setAttribute('data-translation-key', BUILT_IN_KEYS[record.id]);
      } else {
        option.textContent = record.name;
      }
      option.selected = record.id === settings.selectedAudioId;
      this.audioSelect.appendChild(option);
    });
  };

  AudioSettingsUI.prototype.refreshCustomAudioList = function () {
    const uploads = this.audioManager.getSettings().customAudios;
    if (uploads.length === 0) {
      this.audioList.innerHTML = '<div class="audio-empty-state"><span class="audio-empty-icon">🎵</span><span>' +
        escapeHtml(this.text('audio.notification.noCustomAudios', '尚未上傳任何自訂音效')) + '</span></div>';
      return;
    }
    const created = this.text('audio.notification.created', '建立於');
    const format = this.text('audio.notification.format', '格式');
    const play = this.text('audio.notification.play', '播放');
    const remove = this.text('audio.notification.delete', '刪除');
    this.audioList.innerHTML = uploads.map((record) => {
      const id = escapeAttribute(record.id);
      const date = record.createdAt ? new Date(record.createdAt).toLocaleDateString() : '';
      const button = (className, label, icon) => '<button type="button" class="btn btn-sm ' + className + '"' +
        ' title="' + escapeAttribute(label) + '" aria-label="' + escapeAttribute(label + ' ' + record.name) + '"' +
        ' data-audio-id="' + id + '">' + icon + '</button>';
      return '<div class="audio-custom-item" data-audio-id="' + id + '">' +
        '<div class="audio-custom-info">' +
        '<div class="audio-custom-name">' + escapeHtml(record.name) + '</div>' +
        '<div class="audio-custom-meta">' + escapeHtml(created + ': ' + date + ' | ' + format + ': ' + record.mimeType) + '</div>' +
        '</div>' +
        '<div class="audio-custom-actions">' +
        button('btn-secondary audio-play-btn', play, '▶️') +
        button('btn-danger audio-delete-btn', remove, '🗑️') +
        '</div></div>';
    }).join('');
  };

  AudioSettingsUI.prototype.updateControlsState = function () {
    const on = this.enabledToggle.classList.contains('active');
    [this.volumeSlider, this.audioSelect, this.testButton, this.uploadButton].forEach((control) => {
      control.disabled = !on;
    });
  };

  AudioSettingsUI.prototype.startUpload = function (file) {
    const defaultName = nameWithoutExtension(file.name || '');
    this.openNameDialog(defaultName, (name) => this.upload(name, file));
  };

  AudioSettingsUI.prototype.upload = function (name, file) {
    const trimmed = name.trim();
    if (!trimmed) {
      toast(this.text('audio.notification.nameRequired', '音效名稱不能為空'), 'error');
      return Promise.resolve(null);
    }
    this.setUploadBusy(true);
    return this.audioManager.addCustomAudio(trimmed, file)
      .then((record) => {
        toast(this.text('audio.notification.uploadSuccess', '音效上傳成功: ') + record.name, 'success');
        this.refreshAudioSelect();
        this.refreshCustomAudioList();
        this.uploadInput.value = '';
        return record;
      })
      .catch((error) => {
        toast((error && error.message) || String(error), 'error');
        return null;
      })
      .finally(() => this.setUploadBusy(false));
  };

  AudioSettingsUI.prototype.setUploadBusy = function (busy) {
    this.uploadButton.disabled = busy || !this.enabledToggle.classList.contains('active');
    const label = busy
      ? escapeHtml(this.text('audio.notification.uploading', '上傳中...'))
      : '<span data-i18n="audio.notification.chooseFile">' + escapeHtml(this.text('audio.notification.chooseFile', '選擇檔案')) + '</span>';
    this.uploadButton.innerHTML = (busy ? '⏳ ' : '📁 ') + label;
  };

  AudioSettingsUI.prototype.deleteAudio = function (id) {
    const record = this.audioManager.getAudioById(id);
    if (!record) return;
    const question = this.text('audio.notification.deleteConfirm', '確定要刪除音效 "{name}" 嗎？').replace('{name}', () => record.name);
    if (!global.confirm(question)) return;
    try {
      this.audioManager.removeCustomAudio(id);
      toast(this.text('audio.notification.deleteSuccess', '音效已刪除'), 'success');
      this.refreshAudioSelect();
      this.refreshCustomAudioList();
    } catch (error) {
      toast(error.message, 'error');
    }
  };

  AudioSettingsUI.prototype.openNameDialog = function (defaultName, onConfirm) {
    const doc = this.container.ownerDocument;
    const existing = doc.getElementById('audioNameModalOverlay');
    if (existing) existing.remove();
    const overlay = doc.createElement('div');
    overlay.id = 'audioNameModalOverlay';
    overlay.className = 'audio-name-modal-overlay';
    overlay.innerHTML = NAME_DIALOG_MARKUP;
    doc.body.appendChild(overlay);
    this.applyTranslations(overlay);

    const input = overlay.querySelector('#audioNameInput');
    input.value = defaultName;
    const close = () => overlay.remove();
    const confirm = () => {
      const name = input.value.trim() || defaultName;
      close();
      onConfirm(name);
    };
    overlay.querySelector('#audioNameModalClose').addEventListener('click', close);
    overlay.querySelector('#audioNameModalCancel').addEventListener('click', close);
    overlay.querySelector('#audioNameModalConfirm').addEventListener('click', confirm);
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) close();
    });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        confirm();
      } else if (event.key === 'Escape') {
        close();
      }
    });
    setTimeout(() => {
      // Someone already typing in the dialog keeps what they typed (select()
      // would have the next key replace it).
      if (overlay.contains(global.document.activeElement)) return;
      input.focus();
      input.select();
    }, FOCUS_DELAY);
    return overlay;
  };

  /** Fill every marked text, placeholder and aria label under root from the translations. */
  AudioSettingsUI.prototype.applyTranslations = function (root) {
    const targets = [
      ['data-i18n', (el, text) => { el.textContent = text; }],
      ['data-i18n-placeholder', (el, text) => { el.placeholder = text; }],
      ['data-i18n-aria-label', (el, text) => { el.setAttribute('aria-label', text); }],
    ];
    targets.forEach(([attribute, apply]) => {
      root.querySelectorAll('[' + attribute + ']').forEach((el) => {
        const key = el.getAttribute(attribute);
        const text = this.t(key);
        if (text && text !== key) apply(el, text);
      });
    });
  };

  AudioSettingsUI.prototype.updateTranslations = function () {
    if (!this.container || !this.audioSelect) return;
    this.applyTranslations(this.container);
    this.audioSelect.querySelectorAll('option[data-is-default="true"]').forEach((option) => {
      const id = option.getAttribute('data-audio-id');
      const name = (this.audioManager.getAudioById(id) || {}).name || id;
      option.textContent = this.builtInLabel(id, name);
    });
  };

  AudioSettingsUI.nameWithoutExtension = nameWithoutExtension;
  Quillmere.AudioSettingsUI = AudioSettingsUI;
})(typeof window !== 'undefined' ? window : globalThis);
