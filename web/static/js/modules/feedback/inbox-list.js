/*
 * InboxList: the questions waiting for the person, one line each (project,
 * who asked, how long it has waited), oldest first. Choosing one asks the
 * server to show it in the workspace; the question shown is marked. The list
 * appears only when there is something to choose: more than one question, or
 * one that is not the one shown.
 *
 * The server sends the whole list once (`inbox_update`) and then what changed
 * (`inbox_changed`: records added at the end, ids removed, records updated
 * without their summary). Each change builds on the ones before it, so the
 * channel hands every message to hold() as it arrives and applyHeld() applies
 * them in order, however many came in one burst.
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
      this.held = [];
      this.shownId = null;
      this.timer = null;
    }

    // The whole list of waiting questions, oldest first.
    update(questions) {
      this.replace(questions);
      this.draw();
    }

    // What changed in the list since the last message.
    apply(change) {
      this.change(change);
      this.draw();
    }

    // An inbox message, kept until applyHeld(): a whole list makes those before it moot.
    hold(message) {
      if (message.type === 'inbox_update') {
        this.held = [message];
      } else if (message.type === 'inbox_changed') {
        this.held.push(message);
      }
    }

    // Applies the messages held, in the order they came, and draws once.
    applyHeld() {
      const held = this.held;
      if (held.length === 0) {
        return;
      }
      this.held = [];
      for (const message of held) {
        if (message.type === 'inbox_update') {
          this.replace(message.questions);
        } else {
          this.change(message);
        }
      }
      this.draw();
    }

    replace(questions) {
      this.questions = Array.isArray(questions) ? questions : [];
    }

    change({ added, removed, updated }) {
      const gone = new Set(removed || []);
      const changed = new Map((updated || []).map((record) => [record.session_id, record]));
      this.questions = this.questions
        .filter((question) => !gone.has(question.session_id))
        .map((question) => (changed.has(question.session_id) ? { ...question, ...changed.get(question.session_id) } : question))
        .concat(added || []);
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
