/*
 * The terminal tab: commands typed by the user or set to run on a new
 * session or after a reply are echoed into the output pane and run by the
 * server; its output, completion and errors are appended as they arrive.
 *
 * A part of the feedback page's controller: app.js mixes these methods into
 * Quillmere.FeedbackApp.prototype, whichever of the two scripts loads first.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // The terminal view keeps the last this many characters: a command printing
  // without end would otherwise grow the page until the tab dies, and a person
  // reads the tail anyway. Output is appended as text nodes (cheap); the view is
  // cut back to the tail, at a line start, each time this much more has come.
  const TERMINAL_KEEP_CHARS = 200000;
  const TERMINAL_TRIM_EVERY = 50000;
  const appendedSinceTrim = new WeakMap();

  function keepTail(text) {
    if (text.length <= TERMINAL_KEEP_CHARS) {
      return text;
    }
    const start = text.length - TERMINAL_KEEP_CHARS;
    const lineStart = text.indexOf('\n', start);
    return text.slice(lineStart >= 0 && lineStart - start < 4096 ? lineStart + 1 : start);
  }

  function appendToTerminal(output, text) {
    output.append(text);
    const since = (appendedSinceTrim.get(output) || 0) + text.length;
    if (since < TERMINAL_TRIM_EVERY) {
      appendedSinceTrim.set(output, since);
      return;
    }
    appendedSinceTrim.set(output, 0);
    output.textContent = keepTail(output.textContent);
  }

  function commandMethods(helpers) {
    const { translate, toast, byId } = helpers;
    const methods = {};

    methods.isChannelConnected = function () {
      return Boolean(this.webSocketManager && this.webSocketManager.isConnected);
    };

    methods.runCommand = function () {
      const input = byId('commandInput');
      const command = input ? input.value.trim() : '';
      if (!command) {
        this.appendCommandOutput('⚠️ ' + translate('commands.emptyCommand', '請輸入命令') + '\n');
        return;
      }
      if (!this.isChannelConnected()) {
        this.appendCommandOutput('❌ ' + translate('commands.notConnected', 'WebSocket 未連接，無法執行命令') + '\n');
        return;
      }
      this.appendCommandOutput('$ ' + command + '\n');
      try {
        const sent = this.webSocketManager.send({ type: 'run_command', command, session_id: this.currentSessionId });
        if (sent) {
          input.value = '';
          this.appendCommandOutput('[' + translate('commands.executing', '正在執行...') + ']\n');
        } else {
          this.appendCommandOutput('❌ ' + translate('commands.sendFailed', '發送命令失敗') + '\n');
        }
      } catch (error) {
        this.appendCommandOutput('❌ ' + translate('commands.sendFailed', '發送命令失敗') + ': ' + error.message + '\n');
      }
    };

    methods.appendCommandOutput = function (text) {
      const output = byId('commandOutput');
      if (!output) {
        return;
      }
      if (!output.hasChildNodes() && String(text).startsWith('$')) {
        const pathElement = byId('projectPathDisplay');
        const projectPath = (pathElement && pathElement.getAttribute('data-full-path')) || 'unknown';
        output.textContent = [
          '歡迎使用互動回饋終端',
          '='.repeat(40),
          '專案目錄: ' + projectPath,
          '輸入命令後按 Enter 或點擊執行按鈕',
          '支援的命令: ls, dir, pwd, cat, type 等',
          '',
          '',
        ].join('\n');
      }
      appendToTerminal(output, String(text));
      output.scrollTop = output.scrollHeight;
    };

    methods.enableCommandInput = function () {
      const input = byId('commandInput');
      const button = byId('runCommandBtn');
      if (input) {
        input.disabled = false;
      }
      if (button) {
        button.disabled = false;
        button.textContent = translate('commands.run', '▶️ 執行');
      }
    };

    methods.handleCommandMessage = function (data) {
      if (data.type === 'command_output') {
        this.appendCommandOutput(data.output == null ? '' : String(data.output));
      } else if (data.type === 'command_complete') {
        this.appendCommandOutput('\n[命令完成，退出碼: ' + data.exit_code + ']\n');
        this.enableCommandInput();
      } else if (data.type === 'command_error') {
        this.appendCommandOutput('\n[錯誤: ' + data.error + ']\n');
        this.enableCommandInput();
      }
    };

    methods.executeAutoCommand = function (settingKey, prefix) {
      if (!this.settingsManager || this.settingsManager.get('autoCommandEnabled') === false) {
        return;
      }
      const command = String(this.settingsManager.get(settingKey) || '').trim();
      if (!command) {
        return;
      }
      this.echoAndSendCommand(command, prefix, '[錯誤] WebSocket 未連接，無法執行命令\n');
    };

    methods.executeAutoCommandOnNewSession = function () {
      this.executeAutoCommand('commandOnNewSession', '🆕 [自動執行] ');
    };

    methods.executeAutoCommandOnFeedbackSubmit = function () {
      this.executeAutoCommand('commandOnFeedbackSubmit', '✅ [自動執行] ');
    };

    methods.setupAutoCommandEvents = function () {
      const settings = this.settingsManager;
      const enabled = byId('autoCommandEnabled');
      if (enabled) {
        enabled.checked = settings.get('autoCommandEnabled') !== false;
        this.updateAutoCommandUI(enabled.checked);
        this.listen(enabled, 'change', () => {
          this.updateAutoCommandUI(enabled.checked);
          settings.saveSettings({ autoCommandEnabled: enabled.checked });
        });
      }
      [
        ['commandOnNewSession', 'testNewSessionCommand', '🆕 [測試] '],
        ['commandOnFeedbackSubmit', 'testFeedbackCommand', '✅ [測試] '],
      ].forEach(([fieldId, buttonId, prefix]) => {
        const field = byId(fieldId);
        if (field) {
          field.value = settings.get(fieldId) || '';
          this.listen(field, 'change', () => settings.saveSettings({ [fieldId]: field.value }));
        }
        this.listen(byId(buttonId), 'click', () => {
          const command = field ? field.value.trim() : '';
          if (!command) {
            toast('請先輸入命令', 'warning');
            return;
          }
          this.testCommand(command, prefix);
        });
      });
    };

    methods.updateAutoCommandUI = function (enabled) {
      const content = byId('autoCommandContent');
      if (content) {
        content.classList.toggle('disabled', !enabled);
      }
    };

    methods.testCommand = function (command, prefix) {
      if (!command) {
        return;
      }
      this.echoAndSendCommand(command, prefix, '❌ WebSocket 未連接\n');
    };

    // Echoes a command given by the settings into the terminal and hands it to
    // the server; with the channel down, `offlineNote` goes to the terminal instead.
    methods.echoAndSendCommand = function (command, prefix, offlineNote) {
      this.appendCommandOutput(prefix + '$ ' + command + '\n');
      if (this.isChannelConnected()) {
        this.webSocketManager.send({ type: 'run_command', command, session_id: this.currentSessionId });
      } else {
        this.appendCommandOutput(offlineNote);
      }
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(commandMethods);
})(typeof window !== 'undefined' ? window : globalThis);
