/*
 * PromptInputButtons: the two quick buttons beside the reply box. One opens
 * the pick dialog, the other inserts the prompt used last; both insert at the
 * cursor (after a blank line when the text before it does not end a line)
 * and fire a bubbling `input` event so the box's other listeners see it.
 * Published as Quillmere.Prompt.PromptInputButtons.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  Quillmere.Prompt = Quillmere.Prompt || {};

  function manager() {
    const i18n = global.i18nManager;
    return i18n && typeof i18n.t === 'function' ? i18n : null;
  }

  function t(key, fallback) {
    const i18n = manager();
    return i18n ? i18n.t(key, fallback) : fallback;
  }

  // Looked up without a default: a missing key shows the key itself.
  function tooltip(key, params, fallback) {
    const i18n = manager();
    return i18n ? i18n.t(key, params) : fallback;
  }

  function message(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, type);
    else if (type === 'error') global.alert(text);
  }

  function isTextInput(node) {
    if (!node) return false;
    if (node.tagName === 'TEXTAREA') return true;
    return node.tagName === 'INPUT' && (node.type === 'text' || node.type === '');
  }

  /**
   * Inserts `content` into the text control at its cursor. A control holding
   * only white space is replaced; otherwise the content follows a blank line
   * unless the text before the cursor is empty or ends a line. A selection
   * stays in place: the content goes in at its start.
   */
  function insertAtCursor(input, content) {
    const value = input.value;
    let cursor;
    if (value.trim() === '') {
      input.value = content;
      cursor = content.length;
    } else {
      const start = typeof input.selectionStart === 'number' ? input.selectionStart : value.length;
      const before = value.slice(0, start);
      const separator = before === '' || before.endsWith('\n') ? '' : '\n\n';
      input.value = before + separator + content + value.slice(start);
      cursor = start + separator.length + content.length;
    }
    input.focus();
    input.setSelectionRange(cursor, cursor);
    input.dispatchEvent(new global.Event('input', { bubbles: true }));
  }

  function PromptInputButtons(options) {
    const opts = options || {};
    this.promptManager = opts.promptManager || null;
    this.promptModal = opts.promptModal || null;
    this.containers = [];
    this.selectButtons = [];
    this.lastUsedButtons = [];
    this.pendingContainerIndex = null;
    this.isInitialized = false;
  }

  PromptInputButtons.insertAtCursor = insertAtCursor;

  PromptInputButtons.prototype.init = function (selectors) {
    const list = Array.isArray(selectors) ? selectors : [selectors];
    list.forEach((selector) => {
      const container = typeof selector === 'string' ? global.document.querySelector(selector) : null;
      if (container) this.bindContainer(container);
    });
    if (this.containers.length === 0) {
      console.error('❌ prompt quick buttons: no input found for', list);
      return false;
    }
    this.bindEvents();
    this.updateButtonStates();
    this.isInitialized = true;
    return true;
  };

  PromptInputButtons.prototype.bindContainer = function (container) {
    const index = this.containers.length;
    this.containers.push(container);
    const group = container.closest('.input-group') || container;
    const bar = group.querySelector('.prompt-input-buttons');
    const select = bar && bar.querySelector('.select-prompt-btn');
    const last = bar && bar.querySelector('.last-prompt-btn');
    if (!select || !last) {
      console.warn('⚠️ prompt quick buttons missing beside', container.id || container.tagName);
      return;
    }
    select.setAttribute('data-container-index', String(index));
    last.setAttribute('data-container-index', String(index));
    this.selectButtons.push(select);
    this.lastUsedButtons.push(last);
    this.updateButtonTexts();
  };

  PromptInputButtons.prototype.bindEvents = function () {
    const indexOf = (button) => Number(button.getAttribute('data-container-index'));
    this.selectButtons.forEach((button) => {
      button.addEventListener('click', (event) => {
        event.preventDefault();
        this.handleSelectClick(indexOf(button));
      });
    });
    this.lastUsedButtons.forEach((button) => {
      button.addEventListener('click', (event) => {
        event.preventDefault();
        this.handleLastUsedClick(indexOf(button));
      });
    });
    if (this.promptManager) {
      const redraw = () => this.updateButtonStates();
      this.promptManager.addPromptsChangeCallback(redraw);
      this.promptManager.addLastUsedChangeCallback(redraw);
    }
    if (this.promptModal) {
      this.promptModal.onSelect = (id) => this.handlePromptSelected(id);
    }
  };

  PromptInputButtons.prototype.updateButtonTexts = function () {
    this.selectButtons.forEach((button) => {
      const text = button.querySelector('.button-text');
      if (text) text.textContent = t('prompts.buttons.selectPrompt', '常用提示');
    });
    this.lastUsedButtons.forEach((button) => {
      const text = button.querySelector('.button-text');
      if (text) text.textContent = t('prompts.buttons.useLastPrompt', '上次提示');
    });
  };

  PromptInputButtons.prototype.updateButtonStates = function () {
    const prompts = this.promptManager;
    const count = prompts ? prompts.getAllPrompts().length : 0;
    const last = prompts ? prompts.getLastUsedPrompt() : null;
    this.selectButtons.forEach((button) => {
      button.disabled = count === 0;
      button.title = count === 0
        ? tooltip('prompts.buttons.selectPromptTooltipEmpty', undefined, '尚無常用提示詞')
        : tooltip('prompts.buttons.selectPromptTooltipAvailable', { count }, '選擇常用提示詞 (' + count + ' 個可用)');
    });
    this.lastUsedButtons.forEach((button) => {
      button.disabled = !last;
      button.title = last
        ? tooltip('prompts.buttons.lastPromptTooltipAvailable', { name: last.name }, '使用上次提示詞：' + last.name)
        : tooltip('prompts.buttons.lastPromptTooltipEmpty', undefined, '尚無最近使用的提示詞');
    });
    this.updateButtonTexts();
  };

  PromptInputButtons.prototype.handleSelectClick = function (index) {
    const prompts = this.promptManager;
    if (!prompts || prompts.getAllPrompts().length === 0) {
      message(t('prompts.buttons.noPrompts', '尚無常用提示詞，請先在設定中新增'), 'error');
      return;
    }
    this.pendingContainerIndex = index;
    if (this.promptModal) this.promptModal.showSelectModal(prompts.getPromptsSortedByUsage());
  };

  PromptInputButtons.prototype.handlePromptSelected = function (id) {
    const prompt = this.promptManager ? this.promptManager.getPromptById(id) : null;
    if (!prompt) {
      message(t('prompts.buttons.promptNotFound', '找不到指定的提示詞'), 'error');
      return;
    }
    if (!this.insertPrompt(this.pendingContainerIndex, prompt)) return;
    this.promptManager.usePrompt(prompt.id);
    message(t('prompts.buttons.promptApplied', '已套用提示詞：') + prompt.name, 'success');
  };

  PromptInputButtons.prototype.handleLastUsedClick = function (index) {
    const prompt = this.promptManager ? this.promptManager.getLastUsedPrompt() : null;
    if (!prompt) {
      message(t('prompts.buttons.noLastPrompt', '尚無最近使用的提示詞'), 'error');
      return;
    }
    if (!this.insertPrompt(index, prompt)) return;
    this.promptManager.usePrompt(prompt.id);
    message(t('prompts.buttons.lastPromptApplied', '已套用上次使用的提示詞'), 'success');
  };

  PromptInputButtons.prototype.insertPrompt = function (index, prompt) {
    const container = this.containers[index];
    if (!container) {
      console.error('❌ prompt quick buttons: no input at position', index);
      return false;
    }
    const input = isTextInput(container)
      ? container
      : container.querySelector('textarea, input[type="text"], input:not([type])');
    if (!input) {
      console.error('❌ prompt quick buttons: no text input inside', container.id || container.tagName);
      return false;
    }
    insertAtCursor(input, prompt.content);
    return true;
  };

  PromptInputButtons.prototype.destroy = function () {
    this.containers = [];
    this.selectButtons = [];
    this.lastUsedButtons = [];
    this.pendingContainerIndex = null;
    this.isInitialized = false;
  };

  Quillmere.Prompt.PromptInputButtons = PromptInputButtons;
})(typeof window !== 'undefined' ? window : globalThis);
