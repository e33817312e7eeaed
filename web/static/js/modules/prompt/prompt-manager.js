/*
 * PromptManager: the user's library of named prompts. It has no storage of
 * its own: the whole library is the value `promptSettings` of the settings
 * record, written back through the settings store at every change.
 * Published as Quillmere.Prompt.PromptManager.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  Quillmere.Prompt = Quillmere.Prompt || {};

  const SETTINGS_KEY = 'promptSettings';
  const ERRORS = Object.freeze({
    empty: '提示詞名稱和內容不能為空',
    duplicate: '提示詞名稱已存在',
    notFound: '找不到指定的提示詞',
  });

  function defaultRecord() {
    return { prompts: [], lastUsedPromptId: null, promptCounter: 0 };
  }

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function trimmed(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  function notify(listeners, argument, what) {
    listeners.forEach((listener) => {
      try {
        listener(argument);
      } catch (error) {
        console.error('❌ prompt ' + what + ' listener failed:', error);
      }
    });
  }

  function PromptManager(options) {
    const opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.promptSettings = defaultRecord();
    this.promptsChangeCallbacks = [];
    this.lastUsedChangeCallbacks = [];
    this.addPromptsChangeCallback(opts.onPromptsChange);
    this.addLastUsedChangeCallback(opts.onLastUsedChange);
  }

  PromptManager.ERRORS = ERRORS;

  PromptManager.prototype.init = function () {
    this.loadFromSettings();
    return this;
  };

  // A missing or malformed stored value leaves the matching default in place;
  // the stored record itself is not touched until the next change.
  PromptManager.prototype.loadFromSettings = function () {
    const record = defaultRecord();
    const stored = this.settingsManager ? this.settingsManager.get(SETTINGS_KEY, null) : null;
    if (stored !== null && stored !== undefined && !isPlainObject(stored)) {
      console.warn('⚠️ stored promptSettings is not a record; starting with an empty prompt library');
    }
    if (isPlainObject(stored)) {
      if (Array.isArray(stored.prompts)) {
        record.prompts = stored.prompts.filter((prompt) => {
          const usable = isPlainObject(prompt) && typeof prompt.id === 'string';
          if (!usable) console.warn('⚠️ stored prompt without an id skipped:', prompt);
          return usable;
        });
      }
      if (typeof stored.lastUsedPromptId === 'string' && stored.lastUsedPromptId) {
        record.lastUsedPromptId = stored.lastUsedPromptId;
      }
      if (typeof stored.promptCounter === 'number' && Number.isFinite(stored.promptCounter)) {
        record.promptCounter = stored.promptCounter;
      }
    }
    this.promptSettings = record;
  };

  PromptManager.prototype.saveToSettings = function () {
    if (!this.settingsManager) {
      console.warn('⚠️ no settings store: the prompt library is kept in memory only');
      return false;
    }
    try {
      this.settingsManager.set(SETTINGS_KEY, this.promptSettings);
      return true;
    } catch (error) {
      console.warn('⚠️ saving the prompt library failed:', error);
      return false;
    }
  };

  PromptManager.prototype.addPromptsChangeCallback = function (callback) {
    if (typeof callback === 'function') this.promptsChangeCallbacks.push(callback);
  };

  PromptManager.prototype.addLastUsedChangeCallback = function (callback) {
    if (typeof callback === 'function') this.lastUsedChangeCallbacks.push(callback);
  };

  PromptManager.prototype.notifyPromptsChange = function () {
    notify(this.promptsChangeCallbacks, this.promptSettings.prompts, 'change');
  };

  PromptManager.prototype.notifyLastUsedChange = function (prompt) {
    notify(this.lastUsedChangeCallbacks, prompt, 'last-used');
  };

  PromptManager.prototype.requirePrompt = function (id) {
    const prompt = this.getPromptById(id);
    if (!prompt) throw new Error(ERRORS.notFound);
    return prompt;
  };

  PromptManager.prototype.addPrompt = function (name, content) {
    const cleanName = trimmed(name);
    const cleanContent = trimmed(content);
    if (!cleanName || !cleanContent) throw new Error(ERRORS.empty);
    if (this.getPromptByName(cleanName)) throw new Error(ERRORS.duplicate);

    this.promptSettings.promptCounter += 1;
    const now = new Date();
    const prompt = {
      id: 'prompt_' + this.promptSettings.promptCounter + '_' + now.getTime(),
      name: cleanName,
      content: cleanContent,
      createdAt: now.toISOString(),
      lastUsedAt: null,
      isAutoSubmit: false,
    };
    this.promptSettings.prompts.push(prompt);
    this.saveToSettings();
    this.notifyPromptsChange();
    return prompt;
  };

  PromptManager.prototype.updatePrompt = function (id, name, content) {
    const cleanName = trimmed(name);
    const cleanContent = trimmed(content);
    if (!cleanName || !cleanContent) throw new Error(ERRORS.empty);
    const prompt = this.requirePrompt(id);
    const namesake = this.getPromptByName(cleanName);
    if (namesake && namesake.id !== id) throw new Error(ERRORS.duplicate);

    prompt.name = cleanName;
    prompt.content = cleanContent;
    this.saveToSettings();
    this.notifyPromptsChange();
    return prompt;
  };

  PromptManager.prototype.deletePrompt = function (id) {
    const prompt = this.requirePrompt(id);
    this.promptSettings.prompts = this.promptSettings.prompts.filter((p) => p !== prompt);
    if (this.promptSettings.lastUsedPromptId === id) this.promptSettings.lastUsedPromptId = null;
    this.saveToSettings();
    this.notifyPromptsChange();
    return prompt;
  };

  PromptManager.prototype.usePrompt = function (id) {
    const prompt = this.requirePrompt(id);
    prompt.lastUsedAt = new Date().toISOString();
    this.promptSettings.lastUsedPromptId = id;
    this.saveToSettings();
    this.notifyLastUsedChange(prompt);
    return prompt;
  };

  PromptManager.prototype.getAllPrompts = function () {
    return this.promptSettings.prompts.slice();
  };

  PromptManager.prototype.getPromptById = function (id) {
    return this.promptSettings.prompts.find((prompt) => prompt.id === id) || null;
  };

  PromptManager.prototype.getPromptByName = function (name) {
    return this.promptSettings.prompts.find((prompt) => prompt.name === name) || null;
  };

  PromptManager.prototype.getLastUsedPrompt = function () {
    const id = this.promptSettings.lastUsedPromptId;
    return id ? this.getPromptById(id) : null;
  };

  function compareByUsage(a, b) {
    if (Boolean(a.isAutoSubmit) !== Boolean(b.isAutoSubmit)) return a.isAutoSubmit ? -1 : 1;
    if (!a.lastUsedAt && !b.lastUsedAt) return Date.parse(b.createdAt) - Date.parse(a.createdAt) || 0;
    if (!a.lastUsedAt) return 1;
    if (!b.lastUsedAt) return -1;
    return Date.parse(b.lastUsedAt) - Date.parse(a.lastUsedAt) || 0;
  }

  // Array.prototype.sort is stable, so equal times keep the creation order.
  PromptManager.prototype.getPromptsSortedByUsage = function () {
    return this.getAllPrompts().sort(compareByUsage);
  };

  PromptManager.prototype.setAutoSubmitPrompt = function (id) {
    this.promptSettings.prompts.forEach((prompt) => {
      prompt.isAutoSubmit = false;
    });
    const prompt = this.requirePrompt(id);
    prompt.isAutoSubmit = true;
    this.saveToSettings();
    this.notifyPromptsChange();
    return prompt;
  };

  PromptManager.prototype.clearAutoSubmitPrompt = function () {
    this.promptSettings.prompts.forEach((prompt) => {
      prompt.isAutoSubmit = false;
    });
    this.saveToSettings();
    this.notifyPromptsChange();
  };

  PromptManager.prototype.getAutoSubmitPrompt = function () {
    return this.promptSettings.prompts.find((prompt) => prompt.isAutoSubmit === true) || null;
  };

  PromptManager.prototype.resetAllPrompts = function () {
    this.promptSettings = defaultRecord();
    this.saveToSettings();
    this.notifyPromptsChange();
  };

  PromptManager.prototype.getStatistics = function () {
    const prompts = this.promptSettings.prompts;
    const used = prompts.filter((prompt) => Boolean(prompt.lastUsedAt)).length;
    return { total: prompts.length, used, unused: prompts.length - used, lastUsed: this.getLastUsedPrompt() };
  };

  Quillmere.Prompt.PromptManager = PromptManager;
})(typeof window !== 'undefined' ? window : globalThis);
