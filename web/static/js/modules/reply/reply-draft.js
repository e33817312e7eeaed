/*
 * ReplyDraft: what the person has typed and attached but not yet sent.
 *
 * The draft is saved on the feedback server (debounced, as the person types)
 * under the project it answers, so a reload, a reopened window or a restarted
 * assistant's server on another port finds it again. A notice above the reply
 * box says where a draft came from and offers to clear it. A sent reply drops
 * the draft; an automatic reply leaves it aside. The controller decides when a
 * draft carries over to a new question. A save that does not land is told to
 * the person.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const TEXTAREA_ID = 'combinedFeedbackText';
  const NOTICE_ID = 'replyDraftNotice';
  const SAVE_DELAY_MS = 800;
  // Base64 characters of attached images kept with a saved draft; the server
  // refuses drafts over 16 MiB (kDraftBytes in server/limits.hpp), and the text
  // needs room too. Images past this budget stay attached in the page and are
  // named in the notice after a reload.
  const MAX_KEPT_IMAGE_CHARS = 12 * 1024 * 1024;
  // A keep-alive request (the save while the page goes away) may carry this much.
  const MAX_KEEPALIVE_BYTES = 60 * 1024;
  const BASE64_PATTERN = /^[A-Za-z0-9+/]+={0,2}$/;

  // The page's one translate helper (utils.js), looked up at each call.
  function translate(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function tell(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') {
      utils.showMessage(text, type, 6000);
    }
  }

  function warn(text) {
    tell(text, 'warning');
  }

  function isImageRecord(record) {
    return Boolean(record) && typeof record === 'object' &&
      typeof record.name === 'string' &&
      typeof record.type === 'string' && record.type.startsWith('image/') &&
      typeof record.data === 'string' && record.data.length % 4 === 0 && BASE64_PATTERN.test(record.data);
  }

  // Whether a stored image still decodes: the browser's decoder where there is
  // one, else the base64 alone.
  function decodes(record) {
    if (!isImageRecord(record)) {
      return Promise.resolve(false);
    }
    try {
      const binary = global.atob(record.data);
      if (typeof global.createImageBitmap !== 'function' || typeof global.Blob !== 'function') {
        return Promise.resolve(true);
      }
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) {
        bytes[i] = binary.charCodeAt(i);
      }
      return global.createImageBitmap(new global.Blob([bytes], { type: record.type }))
        .then((bitmap) => {
          if (bitmap && typeof bitmap.close === 'function') {
            bitmap.close();
          }
          return true;
        })
        .catch(() => false);
    } catch (error) {
      return Promise.resolve(false);
    }
  }

  /**
   * options: imageHandler (getImages, restoreImages), onClear (the person
   * asked to clear the draft), saveDelay (ms), maxKeptImageChars (the
   * saved draft's image budget).
   */
  function ReplyDraft(options) {
    const opts = options || {};
    this.imageHandler = opts.imageHandler || null;
    this.onClear = typeof opts.onClear === 'function' ? opts.onClear : null;
    // The person typed in the box (not a draft put back, nor a carried one).
    this.onTyped = typeof opts.onTyped === 'function' ? opts.onTyped : null;
    this.saveDelay = opts.saveDelay || SAVE_DELAY_MS;
    this.maxKeptImageChars = opts.maxKeptImageChars || MAX_KEPT_IMAGE_CHARS;
    this.projectDirectory = null;
    this.saveTimer = null;
    this.started = false;
    this.sendingImages = [];
    this.keptAside = false;
    this.failureTold = false;

    this.inputHandler = (event) => {
      if (event.target && event.target.id === TEXTAREA_ID) {
        this.noteChange();
        if (this.onTyped) {
          this.onTyped();
        }
      }
    };
    this.pageHideHandler = () => this.flush(true);
  }

  ReplyDraft.prototype.start = function () {
    if (this.started) {
      return;
    }
    global.document.addEventListener('input', this.inputHandler);
    global.addEventListener('pagehide', this.pageHideHandler);
    this.started = true;
  };

  ReplyDraft.prototype.setProject = function (projectDirectory) {
    this.projectDirectory = projectDirectory || null;
  };

  ReplyDraft.prototype.textarea = function () {
    return global.document.getElementById(TEXTAREA_ID);
  };

  ReplyDraft.prototype.text = function () {
    const box = this.textarea();
    return box ? box.value : '';
  };

  ReplyDraft.prototype.images = function () {
    return this.imageHandler ? this.imageHandler.getImages() : [];
  };

  ReplyDraft.prototype.hasContent = function () {
    return this.text().trim() !== '' || this.images().length > 0;
  };

  // The text or the images changed: save once the person pauses.
  ReplyDraft.prototype.noteChange = function () {
    if (this.saveTimer) {
      global.clearTimeout(this.saveTimer);
    }
    this.saveTimer = global.setTimeout(() => {
      this.saveTimer = null;
      this.save();
    }, this.saveDelay);
  };

  // Saves a pending change at once (the page is going away, or the question
  // moves to another project).
  ReplyDraft.prototype.flush = function (leaving) {
    if (!this.saveTimer) {
      return Promise.resolve(true);
    }
    global.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    return this.save(leaving === true);
  };

  // The draft as stored: images within the budget, the others named.
  ReplyDraft.prototype.snapshot = function () {
    const images = [];
    const omitted = [];
    let used = 0;
    this.images().forEach((record) => {
      const size = record && typeof record.data === 'string' ? record.data.length : Infinity;
      if (used + size <= this.maxKeptImageChars) {
        used += size;
        images.push({ name: record.name, size: record.size, type: record.type, data: record.data, timestamp: record.timestamp });
      } else {
        omitted.push(String(record && record.name));
      }
    });
    return { project_directory: this.projectDirectory, text: this.text(), images, omitted_images: omitted };
  };

  ReplyDraft.prototype.post = function (body, keepalive) {
    if (!this.projectDirectory || typeof global.fetch !== 'function') {
      return Promise.resolve(false);
    }
    const payload = JSON.stringify(body);
    const init = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: payload };
    if (keepalive && payload.length <= MAX_KEEPALIVE_BYTES) {
      init.keepalive = true;
    }
    // One save at a time, in order: a save still in flight must not land after a
    // later one (an acknowledged reply's empty draft would be overwritten).
    const previous = this.lastPost || Promise.resolve();
    const posted = previous
      .then(() => global.fetch('/api/draft', init))
      .then((response) => {
        if (!response.ok) {
          throw new Error('HTTP ' + response.status);
        }
        return true;
      });
    this.lastPost = posted.catch(() => false);
    return posted; // rejects when the server refused the draft or was not reached
  };

  // A save that did not land is told once, until a save lands again: the
  // saves follow every pause in typing and would otherwise repeat the toast.
  ReplyDraft.prototype.save = function (keepalive) {
    return this.post(this.snapshot(), keepalive).then(
      (saved) => {
        this.failureTold = false;
        return saved;
      },
      (error) => {
        console.warn('⚠️ reply draft not saved:', error);
        if (!this.failureTold) {
          this.failureTold = true;
          tell(translate('replyDraft.notSaved', '草稿未能保存，目前只保留在這個視窗中'), 'error');
        }
        return false;
      }
    );
  };

  // The reply went out; its images leave the form but stay in the saved draft
  // until the server acknowledges the reply.
  ReplyDraft.prototype.noteSending = function (images) {
    this.sendingImages = (images || []).slice();
    this.keptAside = false;
    this.hideNotice();
  };

  // A reply went out that was not the form's (an automatic one): what the form
  // holds is saved now and kept past that reply's acknowledgement, for the
  // next question of this project.
  ReplyDraft.prototype.keepAside = function () {
    if (!this.hasContent()) {
      return Promise.resolve(true);
    }
    this.keptAside = true;
    if (this.saveTimer) {
      global.clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    this.showCarriedOver();
    return this.save();
  };

  // Whether the form holds a draft kept aside; asking ends the keeping (the
  // next question decides what becomes of it).
  ReplyDraft.prototype.takeKeptAside = function () {
    const kept = this.keptAside === true;
    this.keptAside = false;
    return kept;
  };

  // The server acknowledged the reply: the draft goes, unless it was kept aside.
  ReplyDraft.prototype.noteAnswered = function () {
    return this.keptAside ? Promise.resolve(true) : this.discard();
  };

  // The server refused the reply: its images go back into the form.
  ReplyDraft.prototype.reclaim = function () {
    const images = this.sendingImages;
    this.sendingImages = [];
    if (images.length > 0 && this.images().length === 0 && this.imageHandler &&
        typeof this.imageHandler.restoreImages === 'function') {
      this.imageHandler.restoreImages(images);
    }
  };

  // The reply was acknowledged (or the person cleared it): nothing is kept.
  ReplyDraft.prototype.discard = function () {
    this.sendingImages = [];
    this.keptAside = false;
    if (this.saveTimer) {
      global.clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    this.hideNotice();
    return this.post({ project_directory: this.projectDirectory, text: '', images: [], omitted_images: [] }, false)
      .catch((error) => {
        console.warn('⚠️ saved reply draft not dropped:', error);
        return false;
      });
  };

  // Puts the saved draft of the current project back into an empty form.
  // Resolves to whether a draft was restored; never rejects.
  ReplyDraft.prototype.restore = function () {
    const project = this.projectDirectory;
    if (!project || typeof global.fetch !== 'function') {
      return Promise.resolve(false);
    }
    return Promise.resolve()
      .then(() => global.fetch('/api/draft?project=' + encodeURIComponent(project)))
      .then((response) => {
        if (!response.ok) {
          throw new Error('HTTP ' + response.status);
        }
        return response.json();
      })
      .then((answer) => {
        if (project !== this.projectDirectory) {
          return false; // the page moved on to another project meanwhile
        }
        if (answer && answer.unreadable) {
          this.reportUnreadable(answer.unreadable);
          return false;
        }
        return this.apply(answer ? answer.draft : null);
      })
      .catch((error) => {
        console.warn('⚠️ saved reply draft not loaded:', error);
        return false;
      });
  };

  ReplyDraft.prototype.reportUnreadable = function (why) {
    console.warn('⚠️ saved reply draft dropped:', why);
    warn(translate('replyDraft.unreadable', '無法讀取已保存的草稿，已捨棄'));
  };

  ReplyDraft.prototype.apply = function (draft) {
    if (draft === null || draft === undefined) {
      return Promise.resolve(false);
    }
    if (typeof draft !== 'object' || typeof draft.text !== 'string' ||
        !Array.isArray(draft.images || []) || !Array.isArray(draft.omitted_images || [])) {
      this.reportUnreadable('not a draft record');
      this.discard();
      return Promise.resolve(false);
    }
    const box = this.textarea();
    const textFits = box && (box.value.trim() === '' || box.value === draft.text);
    const imagesFit = this.images().length === 0;
    if (!textFits || !imagesFit) {
      return Promise.resolve(false); // the person already wrote something new here
    }
    const stored = draft.images || [];
    return Promise.all(stored.map(decodes)).then((results) => {
      const good = stored.filter((record, index) => results[index]);
      const broken = stored.filter((record, index) => !results[index]).map((record) => String(record && record.name));
      if (broken.length > 0) {
        console.warn('⚠️ images of the saved draft no longer decode:', broken);
        warn(translate('replyDraft.unreadableImages', '無法讀取草稿中的圖片，已捨棄：{names}', { names: broken.join(', ') }));
      }
      if (!draft.text.trim() && good.length === 0 && (draft.omitted_images || []).length === 0) {
        return false;
      }
      box.value = draft.text;
      if (good.length > 0 && this.imageHandler && typeof this.imageHandler.restoreImages === 'function') {
        this.imageHandler.restoreImages(good);
      }
      this.showNotice('replyDraft.restored', '已恢復尚未送出的草稿', (draft.omitted_images || []).map(String));
      if (broken.length > 0) {
        this.noteChange(); // store the draft without the broken images
      }
      return true;
    });
  };

  // The form keeps the draft of the question that was replaced.
  ReplyDraft.prototype.showCarriedOver = function () {
    this.showNotice('replyDraft.keptFromPrevious', '已保留上一個問題的草稿', []);
  };

  // The message and the button carry their keys, so a change of language redraws them.
  ReplyDraft.prototype.showNotice = function (messageKey, fallback, omittedNames) {
    const box = this.textarea();
    if (!box || !box.parentNode) {
      return;
    }
    const doc = global.document;
    let notice = doc.getElementById(NOTICE_ID);
    if (!notice) {
      notice = doc.createElement('div');
      notice.id = NOTICE_ID;
      notice.className = 'reply-draft-notice';
      notice.setAttribute('role', 'status');
      box.parentNode.insertBefore(notice, box);
    }
    notice.textContent = '';

    const text = doc.createElement('span');
    text.className = 'reply-draft-notice-text';
    text.setAttribute('data-i18n', messageKey);
    text.textContent = translate(messageKey, fallback);
    notice.appendChild(text);

    if (omittedNames && omittedNames.length > 0) {
      const omitted = doc.createElement('span');
      omitted.className = 'reply-draft-notice-omitted';
      omitted.textContent = translate('replyDraft.imagesNotKept', '圖片太大未能保留：{names}', {
        names: omittedNames.join(', '),
      });
      notice.appendChild(omitted);
    }

    const clear = doc.createElement('button');
    clear.type = 'button';
    clear.className = 'reply-draft-clear';
    clear.setAttribute('data-i18n', 'replyDraft.clear');
    clear.textContent = translate('replyDraft.clear', '清除草稿');
    clear.addEventListener('click', (event) => {
      event.preventDefault();
      this.clear();
    });
    notice.appendChild(clear);
  };

  ReplyDraft.prototype.hideNotice = function () {
    const notice = global.document.getElementById(NOTICE_ID);
    if (notice) {
      notice.remove();
    }
  };

  // The person cleared the draft from the notice.
  ReplyDraft.prototype.clear = function () {
    if (this.onClear) {
      this.onClear();
    }
    return this.discard();
  };

  ReplyDraft.prototype.cleanup = function () {
    this.flush(true);
    global.document.removeEventListener('input', this.inputHandler);
    global.removeEventListener('pagehide', this.pageHideHandler);
    this.started = false;
  };

  ReplyDraft.MAX_KEPT_IMAGE_CHARS = MAX_KEPT_IMAGE_CHARS;
  Quillmere.ReplyDraft = ReplyDraft;
})(typeof window !== 'undefined' ? window : globalThis);
