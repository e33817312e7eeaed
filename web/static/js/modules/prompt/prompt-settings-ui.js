/*
 * PromptSettingsUI: the prompt section of the settings tab: the list of
 * prompts with edit, delete and auto-submit buttons, the add button, and the
 * upkeep of the auto-submit prompt select, whose choice it keeps in line with
 * the library's auto-submit mark. That upkeep starts with follow(), before
 * the section is built (init(), when the settings tab first opens).
 * Published as Quillmere.Prompt.PromptSettingsUI.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  Quillmere.Prompt = Quillmere.Prompt || {};

  const PREVIEW_LENGTH = 80;

  // The page's one translate helper (utils.js), looked up at each call.
  function t(key, fallback, params) {
    return global.Quillmere.Utils.translate(key, fallback, params);
  }

  function message(text, type) {
    const utils = Quillmere.Utils;
    if (utils && typeof utils.showMessage === 'function') utils.showMessage(text, type);
    else if (type === 'error') global.alert(text);
  }

  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  // An element whose text is marked for the translation pass, with its default.
  function element(tag, className, text, key) {
    const node = global.document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (key) node.setAttribute('data-i18n', key);
    return node;
  }

  function helpers() {
    const Modal = Quillmere.Prompt.PromptModal;
    return {
      formatTime: Modal && Modal.formatTime ? Modal.formatTime : (iso) => String(iso || ''),
      cut: Modal && Modal.cut ? Modal.cut : (text) => String(text || ''),
    };
  }

  function PromptSettingsUI(options) {
    const opts = options || {};
    this.promptManager = opts.promptManager || null;
    this.promptModal = opts.promptModal || null;
    this.settingsManager = opts.settingsManager || null;
    this.container = null;
    this.promptList = null;
    this.addButton = null;
    this.isInitialized = false;
    this.following = false;
  }

  // Keeps the auto-submit choice (the setting and the tab's select) in line
  // with the library from now on, whether the section is built or not.
  PromptSettingsUI.prototype.follow = function () {
    if (this.following) return;
    this.following = true;
    if (this.promptManager) {
      this.promptManager.addPromptsChangeCallback(() => this.refreshPromptList());
    }
    this.updateAutoSubmitSelect();
  };

  PromptSettingsUI.prototype.init = function (selector) {
    this.container = typeof selector === 'string' ? global.document.querySelector(selector) : selector || null;
    if (!this.container) {
      console.error('❌ prompt settings: container not found:', selector);
      return false;
    }
    this.follow();
    this.container.appendChild(this.buildSection());
    this.promptList = this.container.querySelector('#promptSettingsList');
    this.addButton = this.container.querySelector('#promptAddBtn');
    this.bindEvents();
    this.refreshPromptList();
    this.isInitialized = true;
    return true;
  };

  PromptSettingsUI.prototype.buildSection = function () {
    const section = element('div', 'prompt-management-section');
    const header = element('div', 'prompt-management-header');
    const title = element('h4', 'prompt-management-title', '📝 常用提示詞管理', 'prompts.management.title');
    const add = element('button', 'btn btn-primary prompt-add-btn', '新增提示詞', 'prompts.management.addNew');
    add.type = 'button';
    add.id = 'promptAddBtn';
    header.append(title, add);
    const description = element(
      'p',
      'prompt-management-description',
      '管理您的常用提示詞模板，可在回饋輸入時快速選用',
      'prompts.management.description'
    );
    const list = element('div', 'prompt-settings-list');
    list.id = 'promptSettingsList';
    section.append(header, description, list);
    return section;
  };

  PromptSettingsUI.prototype.bindEvents = function () {
    this.addButton.addEventListener('click', () => {
      if (this.promptModal) this.promptModal.showAddModal();
    });
    if (this.promptModal) {
      this.promptModal.onSave = (prompt, type) => this.handleSave(prompt, type);
    }
    // One listener for every item's buttons; each click stops at its button.
    this.promptList.addEventListener('click', (event) => {
      const button = event.target.closest('.prompt-action-btn');
      if (!button || !this.promptList.contains(button)) return;
      event.stopPropagation();
      const id = button.getAttribute('data-prompt-id');
      if (button.classList.contains('edit-btn')) this.editPrompt(id);
      else if (button.classList.contains('delete-btn')) this.deletePrompt(id);
      else if (button.classList.contains('auto-submit-btn')) this.toggleAutoSubmit(id);
    });
  };

  PromptSettingsUI.prototype.lookUp = function (id) {
    const prompt = this.promptManager ? this.promptManager.getPromptById(id) : null;
    if (!prompt) message(t('prompts.management.notFound', '找不到指定的提示詞'), 'error');
    return prompt;
  };

  PromptSettingsUI.prototype.refreshPromptList = function () {
    if (this.promptList) {
      const prompts = this.promptManager ? this.promptManager.getAllPrompts() : [];
      this.promptList.replaceChildren(...(prompts.length ? prompts.map((p) => this.buildItem(p)) : [this.buildEmptyState()]));
      this.updateTranslations();
    }
    this.updateAutoSubmitSelect();
  };

  PromptSettingsUI.prototype.buildEmptyState = function () {
    const empty = element('div', 'empty-state');
    empty.append(
      element('div', 'empty-state-icon', '📝'),
      element('p', null, '尚未建立任何常用提示詞', 'prompts.management.emptyState'),
      element('p', 'empty-state-hint', '點擊上方「新增提示詞」按鈕開始建立您的第一個提示詞模板', 'prompts.management.emptyHint')
    );
    return empty;
  };

  PromptSettingsUI.prototype.buildItem = function (prompt) {
    const { formatTime, cut } = helpers();
    const marked = prompt.isAutoSubmit === true;
    const item = element('div', marked ? 'prompt-settings-item auto-submit-prompt' : 'prompt-settings-item');
    item.setAttribute('data-prompt-id', prompt.id);

    const info = element('div', 'prompt-settings-info');
    const name = element('div', 'prompt-settings-name');
    if (marked) {
      const badge = element('span', 'auto-submit-badge', '⏰');
      badge.title = '自動提交提示詞';
      name.appendChild(badge);
    }
    name.appendChild(global.document.createTextNode(String(prompt.name == null ? '' : prompt.name)));

    const meta = element('div', 'prompt-settings-meta');
    meta.append(element('span', null, '建立於', 'prompts.management.created'), ' ' + formatTime(prompt.createdAt));
    if (prompt.lastUsedAt) {
      meta.append(' · ', element('span', null, '最近使用', 'prompts.management.lastUsed'), ' ' + formatTime(prompt.lastUsedAt));
    }
    if (marked) {
      meta.append(' · ', element('span', 'auto-submit-status', '自動提交', 'prompts.management.autoSubmit'));
    }
    info.append(name, element('div', 'prompt-settings-content', cut(prompt.content, PREVIEW_LENGTH)), meta);

    const actions = element('div', 'prompt-settings-actions');
    const autoKey = marked ? 'prompts.management.cancelAutoSubmit' : 'prompts.management.setAutoSubmit';
    const auto = element('button', 'prompt-action-btn auto-submit-btn' + (marked ? ' active' : ''), marked ? '⏸️' : '⏰', autoKey);
    auto.title = marked ? '取消自動提交' : '設定為自動提交';
    const edit = element('button', 'prompt-action-btn edit-btn', '編輯', 'prompts.management.edit');
    const remove = element('button', 'prompt-action-btn delete-btn delete', '刪除', 'prompts.management.delete');
    [auto, edit, remove].forEach((button) => {
      button.type = 'button';
      button.setAttribute('data-prompt-id', prompt.id);
    });
    actions.append(auto, edit, remove);

    item.append(info, actions);
    return item;
  };

  PromptSettingsUI.prototype.editPrompt = function (id) {
    const prompt = this.lookUp(id);
    if (prompt && this.promptModal) this.promptModal.showEditModal(prompt);
  };

  PromptSettingsUI.prototype.deletePrompt = function (id) {
    const prompt = this.lookUp(id);
    if (!prompt) return;
    const question = t('prompts.management.confirmDelete', '確定要刪除此提示詞嗎？') + '\n\n' + prompt.name;
    if (!global.confirm(question)) return;
    try {
      this.promptManager.deletePrompt(id);
      message(t('prompts.management.deleteSuccess', '提示詞已刪除'), 'success');
    } catch (error) {
      message(errorText(error), 'error');
    }
  };

  PromptSettingsUI.prototype.toggleAutoSubmit = function (id) {
    const prompt = this.lookUp(id);
    if (!prompt) return;
    const settings = this.settingsManager;
    let marked;
    try {
      if (prompt.isAutoSubmit === true) {
        this.promptManager.clearAutoSubmitPrompt();
        message(t('prompts.management.autoSubmitCancelled', '已取消自動提交設定'), 'success');
        if (settings) {
          settings.set('autoSubmitPromptId', null);
          settings.set('autoSubmitEnabled', false);
        }
        marked = false;
      } else {
        this.promptManager.setAutoSubmitPrompt(id);
        message(t('prompts.management.autoSubmitSet', '已設定為自動提交提示詞：') + prompt.name, 'success');
        if (settings) {
          settings.set('autoSubmitPromptId', id);
          settings.set('autoSubmitEnabled', true);
        }
        marked = true;
      }
    } catch (error) {
      message(errorText(error), 'error');
      return;
    }
    this.updateAutoSubmitSelect();
    if (settings) {
      if (typeof settings.applyAutoSubmitToUI === 'function') settings.applyAutoSubmitToUI();
      settings.triggerAutoSubmitStateChange(marked);
    }
  };

  // The dialog's save; an error from the library goes back to the dialog,
  // which shows it and stays open.
  PromptSettingsUI.prototype.handleSave = function (prompt, type) {
    if (type === 'edit') {
      this.promptManager.updatePrompt(prompt.id, prompt.name, prompt.content);
      message(t('prompts.management.updateSuccess', '提示詞已更新'), 'success');
    } else {
      this.promptManager.addPrompt(prompt.name, prompt.content);
      message(t('prompts.management.addSuccess', '提示詞已新增'), 'success');
    }
    this.updateAutoSubmitSelect();
  };

  PromptSettingsUI.prototype.updateAutoSubmitSelect = function () {
    const select = global.document.getElementById('autoSubmitPromptSelect');
    if (!select) return;
    while (select.options.length > 1) select.remove(1);
    const prompts = this.promptManager ? this.promptManager.getAllPrompts() : [];
    let markedId = null;
    prompts.forEach((prompt) => {
      const option = global.document.createElement('option');
      option.value = prompt.id;
      option.textContent = String(prompt.name == null ? '' : prompt.name);
      if (prompt.isAutoSubmit === true) {
        option.selected = true;
        markedId = prompt.id;
      }
      select.appendChild(option);
    });
    if (!markedId) select.value = '';

    const settings = this.settingsManager;
    if (!settings) return;
    const stored = settings.get('autoSubmitPromptId');
    if (markedId && stored !== markedId) settings.set('autoSubmitPromptId', markedId);
    else if (!markedId && stored !== null) settings.set('autoSubmitPromptId', null);
  };

  PromptSettingsUI.prototype.updateTranslations = function () {
    const manager = global.i18nManager;
    if (!manager) return;
    if (this.container && typeof manager.translateTree === 'function') manager.translateTree(this.container);
    else if (typeof manager.applyTranslations === 'function') manager.applyTranslations();
  };

  Quillmere.Prompt.PromptSettingsUI = PromptSettingsUI;
})(typeof window !== 'undefined' ? window : globalThis);
