/*
 * PromptModal: the one prompt dialog of the page, in three forms: add a
 * prompt, edit a prompt, pick a prompt from a list. A dialog exists only while
 * open; it is built from the data of each opening and removed on closing.
 * Prompt names and contents are always put in as text.
 * Published as Quillmere.Prompt.PromptModal.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  Quillmere.Prompt = Quillmere.Prompt || {};

  const MODAL_ID = 'promptModal';
  const FADE_MS = 300;
  const FOCUS_DELAY_MS = 100;
  const PREVIEW_LENGTH = 100;

  // The page's one translate helper (utils.js), looked up at each call.
  function t(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function showError(text) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, 'error');
    else global.alert(text);
  }

  function element(tag, className, text) {
    const node = global.document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function cut(text, length) {
    const value = String(text == null ? '' : text);
    return value.length > length ? value.slice(0, length) + '...' : value;
  }

  // The date, a blank, and the time in two-digit hours and minutes.
  function formatTime(iso) {
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return '';
    return date.toLocaleDateString() + ' ' + date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  }

  function PromptModal(options) {
    const opts = options || {};
    this.enableEscapeClose = opts.enableEscapeClose !== false;
    this.enableBackdropClose = opts.enableBackdropClose !== false;
    this.currentModal = null;
    this.escapeHandler = null;
    this.onSave = typeof opts.onSave === 'function' ? opts.onSave : null;
    this.onSelect = typeof opts.onSelect === 'function' ? opts.onSelect : null;
    this.onCancel = typeof opts.onCancel === 'function' ? opts.onCancel : null;
  }

  PromptModal.formatTime = formatTime;
  PromptModal.cut = cut;

  PromptModal.prototype.showAddModal = function () {
    this.open({ type: 'add', title: t('prompts.modal.addTitle', '新增提示詞'), prompt: { name: '', content: '' } });
  };

  PromptModal.prototype.showEditModal = function (prompt) {
    if (!prompt) return;
    this.open({
      type: 'edit',
      title: t('prompts.modal.editTitle', '編輯提示詞'),
      prompt: { id: prompt.id, name: prompt.name, content: prompt.content },
    });
  };

  PromptModal.prototype.showSelectModal = function (prompts) {
    if (!Array.isArray(prompts)) return;
    this.open({ type: 'select', title: t('prompts.select.title', '選擇常用提示詞'), prompts });
  };

  PromptModal.prototype.open = function (data) {
    if (this.currentModal) this.closeModal();
    // a dialog still fading out goes at once, so its form ids stay unique
    global.document.querySelectorAll('.modal-overlay[data-prompt-modal].hide').forEach((old) => old.remove());
    const overlay = this.build(data);
    global.document.body.appendChild(overlay);
    this.currentModal = overlay;
    this.bindEvents(overlay, data);
    global.requestAnimationFrame(() => overlay.classList.add('show'));
    setTimeout(() => {
      if (this.currentModal !== overlay) return;
      // Someone already typing in the dialog keeps their place: moving focus
      // now would send the rest of their typing into the first field.
      if (overlay.contains(global.document.activeElement)) return;
      const first = overlay.querySelector('input, textarea');
      if (first) first.focus();
    }, FOCUS_DELAY_MS);
  };

  PromptModal.prototype.build = function (data) {
    const overlay = element('div', 'modal-overlay');
    overlay.id = MODAL_ID;
    overlay.setAttribute('data-prompt-modal', '');
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    const container = element('div', data.type === 'select' ? 'modal-container modal-large' : 'modal-container');

    const header = element('div', 'modal-header');
    const title = element('h3', 'modal-title', data.title);
    title.id = MODAL_ID + 'Title';
    overlay.setAttribute('aria-labelledby', title.id);
    const close = element('button', 'modal-close-btn', '×');
    close.type = 'button';
    close.setAttribute('aria-label', '關閉');
    header.append(title, close);

    const body = element('div', 'modal-body');
    const footer = element('div', 'modal-footer');
    const cancel = element('button', 'btn btn-secondary modal-cancel-btn', t('prompts.modal.cancel', '取消'));
    cancel.type = 'button';
    footer.appendChild(cancel);

    if (data.type === 'select') {
      body.appendChild(this.buildList(data.prompts));
    } else {
      body.appendChild(this.buildForm(data.prompt));
      const save = element('button', 'btn btn-primary modal-save-btn', t('prompts.modal.save', '儲存'));
      save.type = 'submit';
      save.setAttribute('form', 'promptForm');
      footer.appendChild(save);
    }

    container.append(header, body, footer);
    overlay.appendChild(container);
    return overlay;
  };

  PromptModal.prototype.buildForm = function (prompt) {
    const form = element('form', 'prompt-form');
    form.id = 'promptForm';
    form.noValidate = true; // emptiness is reported by the dialog's own message

    const nameLabel = element('label', 'input-label', t('prompts.modal.nameLabel', '提示詞名稱'));
    nameLabel.htmlFor = 'promptName';
    const name = element('input', 'text-input');
    name.type = 'text';
    name.id = 'promptName';
    name.required = true;
    name.maxLength = 100;
    name.placeholder = t('prompts.modal.namePlaceholder', '請輸入提示詞名稱...');
    name.value = prompt.name || '';

    const contentLabel = element('label', 'input-label', t('prompts.modal.contentLabel', '提示詞內容'));
    contentLabel.htmlFor = 'promptContent';
    const content = element('textarea', 'text-input');
    content.id = 'promptContent';
    content.required = true;
    content.rows = 8;
    content.placeholder = t('prompts.modal.contentPlaceholder', '請輸入提示詞內容...');
    content.value = prompt.content || '';

    form.append(nameLabel, name, contentLabel, content);
    return form;
  };

  PromptModal.prototype.buildList = function (prompts) {
    const list = element('div', 'prompt-list');
    prompts.forEach((prompt) => {
      const item = element('div', 'prompt-item');
      item.setAttribute('data-prompt-id', prompt.id);
      item.setAttribute('role', 'button');
      item.tabIndex = 0;
      const header = element('div', 'prompt-item-header');
      header.append(element('h4', 'prompt-item-name', prompt.name), element('span', 'prompt-item-date', formatTime(prompt.createdAt)));
      item.append(header, element('div', 'prompt-item-content', cut(prompt.content, PREVIEW_LENGTH)));
      if (prompt.lastUsedAt) {
        item.appendChild(element('div', 'prompt-item-used', '最近使用：' + formatTime(prompt.lastUsedAt)));
      }
      list.appendChild(item);
    });
    return list;
  };

  PromptModal.prototype.bindEvents = function (overlay, data) {
    overlay.querySelector('.modal-close-btn').addEventListener('click', () => this.closeModal());
    overlay.querySelector('.modal-cancel-btn').addEventListener('click', () => this.closeModal());
    overlay.addEventListener('click', (event) => {
      if (this.enableBackdropClose && event.target === overlay) this.closeModal();
    });
    if (this.enableEscapeClose) {
      this.escapeHandler = (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          this.closeModal();
        }
      };
      global.document.addEventListener('keydown', this.escapeHandler);
    }

    if (data.type === 'select') {
      overlay.querySelectorAll('.prompt-item').forEach((item) => {
        const pick = () => {
          const id = item.getAttribute('data-prompt-id');
          if (this.onSelect) this.onSelect(id);
          this.closeModal();
        };
        item.addEventListener('click', pick);
        item.addEventListener('keydown', (event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            pick();
          }
        });
      });
      return;
    }

    overlay.querySelector('#promptForm').addEventListener('submit', (event) => {
      event.preventDefault();
      this.handleSave(overlay, data);
    });
  };

  PromptModal.prototype.handleSave = function (overlay, data) {
    const name = overlay.querySelector('#promptName').value.trim();
    const content = overlay.querySelector('#promptContent').value.trim();
    if (!name || !content) {
      showError(t('prompts.modal.emptyFields', '請填寫所有必填欄位'));
      return;
    }
    if (!this.onSave) return;
    const prompt = { name, content };
    if (data.type === 'edit') prompt.id = data.prompt.id;
    try {
      this.onSave(prompt, data.type);
    } catch (error) {
      showError(error && error.message ? error.message : String(error));
      return;
    }
    this.closeModal();
  };

  PromptModal.prototype.closeModal = function () {
    if (this.escapeHandler) {
      global.document.removeEventListener('keydown', this.escapeHandler);
      this.escapeHandler = null;
    }
    const overlay = this.currentModal;
    this.currentModal = null;
    if (overlay) {
      overlay.classList.add('hide');
      setTimeout(() => overlay.remove(), FADE_MS);
    }
    if (this.onCancel) this.onCancel();
  };

  Quillmere.Prompt.PromptModal = PromptModal;
})(typeof window !== 'undefined' ? window : globalThis);
