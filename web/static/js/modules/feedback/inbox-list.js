/*
 * InboxList: the questions waiting for the person, one line each (project,
 * who asked, how long it has waited), oldest first. Choosing one asks the
 * server to show it in the workspace; the question shown is marked. The list
 * appears only when there is something to choose: more than one question, or
 * one that is not the one shown.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const REDRAW_EVERY = 30000; // the waited times move on while the list is open

  function translate(key, fallback, params) {
    const manager = global.i18nManager;
    if (manager && typeof manager.t === 'function') {
      const text = manager.t(key, params || {});
      if (text && text !== key) {
        return text;
      }
    }
    return fallback;
  }

  function waited(askedAt, now) {
    const seconds = Math.max(0, Math.floor(now / 1000 - Number(askedAt || 0)));
    const time = Quillmere.TimeUtils;
    return time && typeof time.formatDuration === 'function' ? time.formatDuration(seconds) : seconds + 's';
  }

  class InboxList {
    constructor(options = {}) {
      this.document = options.document || global.document;
      this.onChoose = options.onChoose || function () {};
      this.now = options.now || (() => Date.now());
      this.questions = [];
      this.shownId = null;
      this.timer = null;
    }

    update(questions) {
      this.questions = Array.isArray(questions) ? questions : [];
      this.draw();
    }

    setShown(sessionId) {
      this.shownId = sessionId || null;
      this.draw();
    }

    count() {
      return this.questions.length;
    }

    draw() {
      const panel = this.document.getElementById('inboxPanel');
      const list = this.document.getElementById('inboxList');
      if (!panel || !list) {
        return;
      }
      const others = this.questions.filter((q) => q.session_id !== this.shownId);
      const visible = others.length > 0;
      panel.hidden = !visible;
      list.replaceChildren();
      if (!visible) {
        this.stopTicking();
        return;
      }
      const now = this.now();
      for (const question of this.questions) {
        const item = this.document.createElement('li');
        item.className = 'inbox-item';
        item.dataset.sessionId = question.session_id;
        const button = this.document.createElement('button');
        button.type = 'button';
        button.className = 'inbox-choose';
        const shown = question.session_id === this.shownId;
        if (shown) {
          button.setAttribute('aria-current', 'true');
        }
        const project = this.document.createElement('span');
        project.className = 'inbox-project';
        project.textContent = Quillmere.Utils.projectName(question.project_directory);
        project.title = question.project_directory || '';
        const who = this.document.createElement('span');
        who.className = 'inbox-asker';
        who.textContent = question.asked_by || translate('inbox.unknownAssistant', '助手');
        const time = this.document.createElement('span');
        time.className = 'inbox-waited';
        const duration = waited(question.asked_at, now);
        time.textContent = translate('inbox.waited', '已等待 {time}', { time: duration }).split('{time}').join(duration);
        button.append(project, who, time);
        button.addEventListener('click', () => {
          if (question.session_id !== this.shownId) {
            this.onChoose(question.session_id);
          }
        });
        item.appendChild(button);
        list.appendChild(item);
      }
      this.startTicking();
    }

    startTicking() {
      if (!this.timer) {
        this.timer = setInterval(() => this.draw(), REDRAW_EVERY);
      }
    }

    stopTicking() {
      if (this.timer) {
        clearInterval(this.timer);
        this.timer = null;
      }
    }

    destroy() {
      this.stopTicking();
    }
  }

  Quillmere.InboxList = InboxList;
})(typeof window !== 'undefined' ? window : globalThis);
