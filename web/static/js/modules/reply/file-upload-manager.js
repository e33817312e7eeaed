/*
 * FileUploadManager: the list of attached images. Clicks, drops, file
 * choices and pastes are caught by handlers on the document, so upload areas
 * and previews may be redrawn freely. Each accepted file is read as base64
 * and kept as an image record; every preview container shows the whole list.
 * A record also holds its File (not enumerable, so it stays out of JSON and
 * copies): the reply can send the bytes themselves, and the preview shows an
 * object URL of the file instead of a data URL of the base64 text.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const BASE64_PATTERN = /^[A-Za-z0-9+/]+={0,2}$/;
  const CLICK_GUARD_MS = 500;
  const UNITS = ['Bytes', 'KB', 'MB', 'GB'];

  // The page's one translate helper (utils.js), looked up at each call.
  function translate(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function notify(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, type);
    } else {
      global.alert(text);
    }
  }

  // Inside the desktop window the web view keeps the clipboard's image and the
  // files a file manager drops from the page; the desktop shell hands them over.
  function desktopBridge() {
    const bridge = global.__QUILLMERE__;
    return bridge && typeof bridge.readClipboardImage === 'function' ? bridge : null;
  }

  // The shell's entry {name, type, data} as the File a browser would have given.
  function entryToFile(entry) {
    const binary = global.atob(entry.data);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) {
      bytes[i] = binary.charCodeAt(i);
    }
    return new global.File([bytes], entry.name, { type: entry.type });
  }

  // A drop whose URI list is hidden from the page or names local files: what a
  // file manager drops into the desktop window.
  function carriesLocalFiles(transfer) {
    if (!transfer || !transfer.types || Array.from(transfer.types).indexOf('text/uri-list') === -1) {
      return false;
    }
    const uris = String(transfer.getData('text/uri-list') || '')
      .split(/\r?\n/)
      .filter((line) => line && line[0] !== '#');
    return uris.every((uri) => /^file:/i.test(uri));
  }

  function textControlState(target) {
    const isText = target &&
      (target.tagName === 'TEXTAREA' || (target.tagName === 'INPUT' && typeof target.selectionStart === 'number'));
    if (!isText) {
      return null;
    }
    return { element: target, value: target.value, start: target.selectionStart, end: target.selectionEnd };
  }

  function FileUploadManager(options) {
    const opts = options || {};
    this.maxFileSize = opts.maxFileSize || 0;
    // The images one reply may carry (kReplyImages in server/limits.hpp).
    this.maxFiles = opts.maxFiles || 10;
    this.files = [];
    this.isInitialized = false;
    this.lastClickTime = 0;
    this.isProcessingClick = false;
    this.onFileAdd = typeof opts.onFileAdd === 'function' ? opts.onFileAdd : null;
    this.onFileRemove = typeof opts.onFileRemove === 'function' ? opts.onFileRemove : null;
    this.onSettingsChange = typeof opts.onSettingsChange === 'function' ? opts.onSettingsChange : null;

    // Created once, so unbinding before binding never doubles them.
    this.handlers = {
      click: (event) => this.handleDelegated(event),
      dragover: (event) => this.handleDelegated(event),
      dragleave: (event) => this.handleDelegated(event),
      drop: (event) => this.handleDelegated(event),
      change: (event) => this.handleDelegated(event),
      keydown: (event) => this.handleDelegated(event),
      paste: (event) => this.handlePaste(event),
    };
  }

  FileUploadManager.prototype.initialize = function () {
    if (this.isInitialized) {
      console.warn('⚠️ file upload manager already initialised');
      return;
    }
    this.unbind();
    Object.keys(this.handlers).forEach((name) => {
      global.document.addEventListener(name, this.handlers[name]);
    });
    this.isInitialized = true;
    this.updateAllPreviews();
  };

  FileUploadManager.prototype.unbind = function () {
    Object.keys(this.handlers).forEach((name) => {
      global.document.removeEventListener(name, this.handlers[name]);
    });
  };

  FileUploadManager.prototype.handleDelegated = function (event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') {
      return;
    }

    const removeButton = target.closest('.image-remove-btn');
    if (removeButton && event.type === 'click') {
      event.preventDefault();
      event.stopPropagation();
      this.removeAt(removeButton.getAttribute('data-index'));
      return;
    }

    if (event.type === 'change') {
      if (target.tagName === 'INPUT' && target.type === 'file' && target.files && target.files.length > 0) {
        this.processFiles(Array.from(target.files));
      }
      return;
    }

    const area = target.closest('.image-upload-area');
    if (!area) {
      if (target.closest('.feedback-textarea')) {
        this.handleReplyBoxDrag(event);
      }
      return;
    }

    switch (event.type) {
      case 'click':
        if ((target.tagName === 'INPUT' && target.type === 'file') ||
            target.closest('.image-preview-item')) {
          return;
        }
        this.handleAreaClick(event, area);
        break;
      case 'keydown':
        // The area's prompt is a focusable button: Enter or Space opens the chooser as a click does.
        if (target.matches('.upload-text') && (event.key === 'Enter' || event.key === ' ')) {
          this.handleAreaClick(event, area);
        }
        break;
      case 'dragover':
        event.preventDefault();
        area.classList.add('dragover');
        break;
      case 'dragleave': {
        event.preventDefault();
        const next = event.relatedTarget;
        if (!next || !area.contains(next)) {
          area.classList.remove('dragover');
        }
        break;
      }
      case 'drop': {
        event.preventDefault();
        area.classList.remove('dragover');
        const files = event.dataTransfer && event.dataTransfer.files;
        if (files && files.length > 0) {
          this.processFiles(Array.from(files));
        } else if (desktopBridge()) {
          this.dropFromShell(desktopBridge());
        }
        break;
      }
      default:
        break;
    }
  };

  // Images dropped on the reply box are attached; text dropped there is left
  // to the box.
  FileUploadManager.prototype.handleReplyBoxDrag = function (event) {
    const transfer = event.dataTransfer;
    const types = transfer && transfer.types ? Array.from(transfer.types) : [];
    if (event.type === 'dragover' && types.indexOf('Files') !== -1) {
      event.preventDefault();
    }
    if (event.type !== 'drop') {
      return;
    }
    if (transfer && transfer.files && transfer.files.length > 0) {
      event.preventDefault();
      this.processFiles(Array.from(transfer.files));
    } else if (desktopBridge() && carriesLocalFiles(transfer)) {
      event.preventDefault();
      this.dropFromShell(desktopBridge());
    }
  };

  FileUploadManager.prototype.dropFromShell = function (bridge) {
    // Asked at once: the shell answers only while the drop is being handled.
    return new Promise((resolve) => resolve(bridge.takeDroppedFiles()))
      .then((entries) => this.acceptShellEntries(entries || []))
      .catch((error) => this.reportShellFailure('dropped files', error));
  };

  // Called while the paste is handled, before the web view pastes any text.
  FileUploadManager.prototype.pasteFromShell = function (bridge, target) {
    const typedInto = textControlState(target);
    return new Promise((resolve) => resolve(bridge.readClipboardImage()))
      .then((entry) => {
        if (!entry) {
          return [];
        }
        // A browser pastes an image without the text beside it on the clipboard;
        // the web view has pasted that text already, so it is taken back out.
        if (typedInto && typedInto.element.value !== typedInto.value) {
          typedInto.element.value = typedInto.value;
          typedInto.element.setSelectionRange(typedInto.start, typedInto.end);
          typedInto.element.dispatchEvent(new global.Event('input', { bubbles: true }));
        }
        return this.acceptShellEntries([entry]);
      })
      .catch((error) => this.reportShellFailure('the clipboard', error));
  };

  // Entries the shell would not read arrive with an error, reported as the
  // page reports the same problem with a file of its own.
  FileUploadManager.prototype.acceptShellEntries = function (entries) {
    const files = [];
    for (const entry of entries) {
      if (entry.error === 'too_large') {
        const limitBytes = this.maxFileSize > 0 ? Math.min(this.maxFileSize, entry.limit) : entry.limit;
        const limit = this.formatFileSize(limitBytes);
        notify(
          translate('fileUpload.fileSizeExceeded', '圖片大小超過限制 (' + limit + '): ' + entry.name,
            { limit, filename: entry.name }),
          'warning'
        );
      } else if (entry.error) {
        this.reportUnreadable(entry.name, new Error('the desktop shell could not read it: ' + entry.message));
      } else {
        try {
          files.push(entryToFile(entry));
        } catch (error) {
          this.reportUnreadable(entry.name, new Error('its data from the desktop shell is not base64'));
        }
      }
    }
    return this.processFiles(files);
  };

  FileUploadManager.prototype.reportShellFailure = function (what, error) {
    console.error('❌ the desktop shell could not hand over ' + what + ':', error);
    notify(this.describeReadFailure(error), 'error');
    return [];
  };

  FileUploadManager.prototype.handleAreaClick = function (event, area) {
    event.preventDefault();
    event.stopPropagation();
    const now = Date.now();
    if (this.isProcessingClick || now - this.lastClickTime < CLICK_GUARD_MS) {
      return;
    }
    this.lastClickTime = now;
    this.isProcessingClick = true;
    const input = area.querySelector('input[type="file"]');
    if (!input) {
      this.isProcessingClick = false;
      return;
    }
    input.value = ''; // lets the same file be chosen twice in a row
    setTimeout(() => {
      input.click();
      setTimeout(() => {
        this.isProcessingClick = false;
      }, 100);
    }, 50);
  };

  FileUploadManager.prototype.handlePaste = function (event) {
    const data = event.clipboardData;
    const files = [];
    Array.from((data && data.items) || []).forEach((item) => {
      if (item.type && item.type.indexOf('image') !== -1) {
        const file = item.getAsFile();
        if (file) {
          files.push(file);
        }
      }
    });
    if (files.length > 0) {
      event.preventDefault();
      this.processFiles(files);
    } else if (desktopBridge()) {
      this.pasteFromShell(desktopBridge(), event.target);
    }
  };

  FileUploadManager.prototype.processFiles = function (files) {
    const accepted = [];
    for (const file of files || []) {
      if (!file || typeof file.type !== 'string' || !file.type.startsWith('image/')) {
        continue;
      }
      if (this.maxFileSize > 0 && file.size > this.maxFileSize) {
        const limit = this.formatFileSize(this.maxFileSize);
        notify(
          translate('fileUpload.fileSizeExceeded', '圖片大小超過限制 (' + limit + '): ' + file.name,
            { limit, filename: file.name }),
          'warning'
        );
        continue;
      }
      if (this.files.length + accepted.length >= this.maxFiles) {
        notify(
          translate('fileUpload.maxFilesExceeded', '最多只能上傳 ' + this.maxFiles + ' 個檔案',
            { maxFiles: this.maxFiles }),
          'warning'
        );
        break;
      }
      accepted.push(file);
    }
    if (accepted.length === 0) {
      return Promise.resolve([]);
    }
    return this.addFiles(accepted);
  };

  FileUploadManager.prototype.readAsBase64 = function (file) {
    return new Promise((resolve, reject) => {
      const reader = new global.FileReader();
      reader.onload = () => {
        const result = reader.result;
        let cause = null;
        let base64 = '';
        if (typeof result !== 'string') {
          cause = 'FileReader result is invalid';
        } else if (result.indexOf(',') === -1) {
          cause = 'Invalid data URL format';
        } else {
          base64 = result.slice(result.indexOf(',') + 1);
          if (!base64) {
            cause = 'Empty base64 data';
          } else if (!BASE64_PATTERN.test(base64)) {
            cause = 'Invalid base64 format';
          }
        }
        if (cause) {
          reject(new Error('Base64 conversion failed for ' + file.name + ': ' + cause));
        } else {
          resolve(base64);
        }
      };
      reader.onerror = () => {
        const message = reader.error ? reader.error.message : 'unknown error';
        reject(new Error('FileReader error for ' + file.name + ': ' + message));
      };
      reader.readAsDataURL(file);
    });
  };

  // Each file is read on its own: one that cannot be read is named and left
  // out, and the others of the same choice or drop are still attached.
  FileUploadManager.prototype.addFiles = function (files) {
    const reads = files.map((file) => this.readAsBase64(file).then(
      (data) => {
        const problem = this.checkBase64(data);
        return problem ? { file, error: new Error(problem) } : { file, data };
      },
      (error) => ({ file, error })
    ));
    return Promise.all(reads).then((results) => {
      const added = [];
      results.forEach(({ file, data, error }) => {
        if (error) {
          this.reportUnreadable(file.name, error);
          return;
        }
        const record = {
          name: file.name,
          size: file.size,
          type: file.type,
          data,
          timestamp: Date.now(),
        };
        Object.defineProperty(record, 'file', { value: file, configurable: true });
        this.files.push(record);
        added.push(record);
        if (this.onFileAdd) {
          this.onFileAdd(record);
        }
      });
      this.updateAllPreviews();
      return added;
    });
  };

  FileUploadManager.prototype.reportUnreadable = function (name, error) {
    console.error('❌ image ' + name + ' could not be read:', error);
    notify(
      translate('fileUpload.unreadable', '無法讀取這張圖片，未附加：' + name, { filename: name }),
      'error'
    );
  };

  FileUploadManager.prototype.checkBase64 = function (data) {
    if (typeof data !== 'string') {
      return 'the read gave no text';
    }
    const trimmed = data.trim();
    if (!trimmed) {
      return 'the file is empty';
    }
    if (!BASE64_PATTERN.test(trimmed)) {
      return 'the read is not base64';
    }
    if (trimmed.length % 4 !== 0) {
      return 'the base64 text has a broken length';
    }
    return null;
  };

  FileUploadManager.prototype.describeReadFailure = function (error) {
    const description = error && error.message;
    let fallback;
    if (!description) {
      fallback = '檔案處理失敗，請重試';
    } else if (description.indexOf('base64') !== -1) {
      fallback = '圖片格式無效或損壞，請嘗試其他圖片';
    } else if (description.indexOf('FileReader') !== -1) {
      fallback = '檔案讀取失敗，請檢查檔案是否完整';
    } else {
      fallback = '檔案處理失敗: ' + description;
    }
    return translate('fileUpload.processingFailed', fallback);
  };

  FileUploadManager.prototype.removeAt = function (indexText) {
    if (!/^\d+$/.test(String(indexText))) {
      return;
    }
    const index = Number(indexText);
    if (index >= this.files.length) {
      return;
    }
    const record = this.files.splice(index, 1)[0];
    this.releasePreview(record);
    this.updateAllPreviews();
    if (this.onFileRemove) {
      this.onFileRemove(record, index);
    }
  };

  FileUploadManager.prototype.getFiles = function () {
    return this.files.slice();
  };

  FileUploadManager.prototype.clearFiles = function () {
    this.files.forEach((record) => this.releasePreview(record));
    this.files = [];
    this.updateAllPreviews();
  };

  FileUploadManager.prototype.updateSettings = function (settings) {
    this.maxFileSize = (settings && settings.imageSizeLimit) || 0;
  };

  FileUploadManager.prototype.formatFileSize = function (bytes) {
    if (!bytes) {
      return '0 Bytes';
    }
    const index = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
    const value = Math.round((bytes / Math.pow(1024, index)) * 100) / 100;
    return value + ' ' + UNITS[index];
  };

  FileUploadManager.prototype.buildPreviewItem = function (record, index) {
    const doc = global.document;
    const size = this.formatFileSize(record.size);
    const item = doc.createElement('div');
    item.className = 'image-preview-item';

    const img = doc.createElement('img');
    img.src = this.previewUrl(record);
    img.alt = record.name;
    img.title = record.name + ' (' + size + ')';
    item.appendChild(img);

    const info = doc.createElement('div');
    info.className = 'image-info';
    const name = doc.createElement('div');
    name.className = 'image-name';
    name.textContent = record.name;
    const sizeText = doc.createElement('div');
    sizeText.className = 'image-size';
    sizeText.textContent = size;
    info.appendChild(name);
    info.appendChild(sizeText);
    item.appendChild(info);

    const remove = doc.createElement('button');
    remove.type = 'button';
    remove.className = 'image-remove-btn';
    remove.textContent = '×';
    remove.title = '移除圖片';
    remove.setAttribute('data-index', String(index));
    remove.setAttribute('aria-label', '移除圖片 ' + record.name);
    item.appendChild(remove);
    return item;
  };

  // One object URL per record, made on first drawing and released when the
  // record leaves the list; a data URL where object URLs are not available.
  FileUploadManager.prototype.previewUrl = function (record) {
    const urls = global.URL;
    if (!record.file || !urls || typeof urls.createObjectURL !== 'function') {
      return 'data:' + record.type + ';base64,' + record.data;
    }
    if (!record.previewUrl) {
      Object.defineProperty(record, 'previewUrl', {
        value: urls.createObjectURL(record.file), configurable: true, writable: true,
      });
    }
    return record.previewUrl;
  };

  FileUploadManager.prototype.releasePreview = function (record) {
    if (record && record.previewUrl) {
      global.URL.revokeObjectURL(record.previewUrl);
      record.previewUrl = null;
    }
  };

  FileUploadManager.prototype.updateAllPreviews = function () {
    const doc = global.document;
    doc.querySelectorAll('.image-preview-container').forEach((container) => {
      container.textContent = '';
      this.files.forEach((record, index) => container.appendChild(this.buildPreviewItem(record, index)));
    });
    const count = this.files.length;
    doc.querySelectorAll('.image-count').forEach((element) => {
      element.textContent = count > 0 ? '(' + count + ')' : '';
    });
    doc.querySelectorAll('.image-upload-area').forEach((area) => {
      area.classList.toggle('has-images', count > 0);
    });
  };

  FileUploadManager.prototype.cleanup = function () {
    this.unbind();
    this.files.forEach((record) => this.releasePreview(record));
    this.files = [];
    this.isInitialized = false;
  };

  Quillmere.FileUploadManager = FileUploadManager;
})(typeof window !== 'undefined' ? window : globalThis);
