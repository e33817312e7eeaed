/*
 * ImageHandler: owns the page's FileUploadManager and the two image
 * settings (size limit, base64 compatibility flag), keeping them in step
 * with the settings tab's controls.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  function ImageHandler(options) {
    const opts = options || {};
    this.imageSizeLimit = opts.imageSizeLimit || 0;
    this.enableBase64Detail = Boolean(opts.enableBase64Detail);
    this.layoutMode = opts.layoutMode || 'combined-vertical';
    this.onSettingsChange = typeof opts.onSettingsChange === 'function' ? opts.onSettingsChange : null;
    // Told after an image was added or removed by the person (not on clearing).
    this.onImagesChange = typeof opts.onImagesChange === 'function' ? opts.onImagesChange : null;

    const Manager = Quillmere.FileUploadManager;
    const imagesChanged = () => {
      if (this.onImagesChange) {
        this.onImagesChange();
      }
    };
    this.fileUploadManager = new Manager({
      maxFileSize: this.imageSizeLimit,
      onFileAdd: imagesChanged,
      onFileRemove: imagesChanged,
    });

    this.sizeLimitSelect = null;
    this.base64Checkbox = null;
    this.sizeLimitHandler = () => {
      const value = parseInt(this.sizeLimitSelect.value, 10);
      this.imageSizeLimit = Number.isNaN(value) ? 0 : value;
      this.fileUploadManager.updateSettings({ imageSizeLimit: this.imageSizeLimit });
      if (this.onSettingsChange) {
        this.onSettingsChange();
      }
    };
    this.base64Handler = () => {
      this.enableBase64Detail = Boolean(this.base64Checkbox.checked);
      if (this.onSettingsChange) {
        this.onSettingsChange();
      }
    };
  }

  ImageHandler.prototype.bindSettingsControls = function () {
    this.unbindSettingsControls();
    const doc = global.document;
    this.sizeLimitSelect = doc.getElementById('settingsImageSizeLimit');
    this.base64Checkbox = doc.getElementById('settingsEnableBase64Detail');
    if (this.sizeLimitSelect) {
      this.sizeLimitSelect.addEventListener('change', this.sizeLimitHandler);
    }
    if (this.base64Checkbox) {
      this.base64Checkbox.addEventListener('change', this.base64Handler);
    }
  };

  ImageHandler.prototype.unbindSettingsControls = function () {
    if (this.sizeLimitSelect) {
      this.sizeLimitSelect.removeEventListener('change', this.sizeLimitHandler);
    }
    if (this.base64Checkbox) {
      this.base64Checkbox.removeEventListener('change', this.base64Handler);
    }
    this.sizeLimitSelect = null;
    this.base64Checkbox = null;
  };

  ImageHandler.prototype.init = function () {
    this.bindSettingsControls();
    this.fileUploadManager.initialize();
  };

  ImageHandler.prototype.getImages = function () {
    return this.fileUploadManager.getFiles();
  };

  ImageHandler.prototype.clearImages = function () {
    this.fileUploadManager.clearFiles();
  };

  // Puts back image records kept with a saved draft, up to the list's limit.
  ImageHandler.prototype.restoreImages = function (records) {
    const manager = this.fileUploadManager;
    const room = Math.max(0, manager.maxFiles - manager.files.length);
    (records || []).slice(0, room).forEach((record) => manager.files.push(record));
    manager.updateAllPreviews();
  };

  ImageHandler.prototype.reinitialize = function (layoutMode) {
    if (layoutMode) {
      this.layoutMode = layoutMode;
    }
    this.bindSettingsControls();
  };

  ImageHandler.prototype.updateSettings = function (settings) {
    const s = settings || {};
    this.imageSizeLimit = s.imageSizeLimit || 0;
    this.enableBase64Detail = Boolean(s.enableBase64Detail);
    this.fileUploadManager.updateSettings({ imageSizeLimit: this.imageSizeLimit });
    const doc = global.document;
    const select = doc.getElementById('settingsImageSizeLimit');
    if (select) {
      select.value = String(this.imageSizeLimit);
    }
    const checkbox = doc.getElementById('settingsEnableBase64Detail');
    if (checkbox) {
      checkbox.checked = this.enableBase64Detail;
    }
  };

  ImageHandler.prototype.cleanup = function () {
    this.unbindSettingsControls();
    this.fileUploadManager.cleanup();
  };

  Quillmere.ImageHandler = ImageHandler;
})(typeof window !== 'undefined' ? window : globalThis);
