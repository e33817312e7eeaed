/*
 * Session updates of the feedback page: announcements of a new or changed
 * session and status updates from the server, the page refreshed in place
 * from the current session (summary, title, project path, session id), the
 * history record of a replaced session, and the summary's status banners.
 *
 * A part of the feedback page's controller: app.js mixes these methods into
 * Quillmere.FeedbackApp.prototype, whichever of the two scripts loads first.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  // A new question brings the desktop window to the front (or marks it as
  // demanding attention) when it is minimised or behind other windows.
  function presentDesktopWindow() {
    const bridge = global.__QUILLMERE__;
    if (!bridge || typeof bridge.presentWindow !== 'function') {
      return;
    }
    Promise.resolve()
      .then(() => bridge.presentWindow())
      .catch((error) => console.warn('⚠️ the desktop shell could not bring its window to the front:', error));
  }

  function sessionViewMethods(helpers) {
    const { WAITING, PROCESSING, SUBMITTED, translate, toast, byId } = helpers;
    const methods = {};

    methods.handleSessionUpdated = function (data) {
      this.debouncedSessionUpdated(data);
    };

    methods.handleStatusUpdate = function (statusInfo) {
      this.debouncedStatusUpdate(statusInfo);
    };

    methods.processSessionUpdated = function (data) {
      if (!data) {
        return;
      }
      if (data.action === 'new_session_created' || data.type === 'new_session_created') {
        this.handleNewSession(data);
      } else if (data.action === 'session_shown') {
        this.handleShownSession(data);
      } else {
        this.handleExistingSessionUpdate(data);
      }
    };

    // A question already announced (chosen from the list, or next in line after
    // a reply) takes the workspace: what was typed for the one before stays in
    // its project's draft, and this one's draft comes back.
    methods.handleShownSession = function (data) {
      const info = data.session_info;
      if (!info || !info.session_id) {
        return;
      }
      const unsent = this.replyIsUnsent();
      const previous = this.currentSessionId;
      this.currentSessionId = info.session_id;
      this.rememberSession(info);
      if (this.inbox) {
        this.inbox.setShown(info.session_id);
      }
      this.refreshPageContent();
      this.noteQuestionChanged(previous, this.carryDraftTo(info.project_directory || null, unsent));
      this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      this.debouncedAutoSubmitCheck();
    };

    // The session the page shows, learnt from the server's status: the inbox
    // lists it apart from the others (its list may have come first).
    methods.noteShownSession = function (sessionId) {
      this.currentSessionId = sessionId;
      if (this.inbox && this.inbox.shownId !== sessionId) {
        this.inbox.setShown(sessionId);
      }
    };

    methods.handleInboxUpdate = function () {
      if (!this.inbox) {
        return;
      }
      if (!this.inbox.shownId && this.currentSessionId) {
        this.inbox.shownId = this.currentSessionId; // the page opened on it, without a new-session message
      }
      this.inbox.applyHeld();
      if (this.shownProject) {
        this.setDocumentTitle(this.shownProject);
      }
    };

    // A question asked while another is shown joins the list, with the sound
    // and notification of a new session, and leaves the workspace alone.
    methods.handleQueuedQuestion = function (data) {
      const info = data.session_info || {};
      if (this.audioManager && typeof this.audioManager.playNotification === 'function') {
        this.audioManager.playNotification();
      }
      if (this.notificationManager && typeof this.notificationManager.notifyNewSession === 'function') {
        this.notificationManager.notifyNewSession(info.session_id, info.project_directory || '');
      }
      const project = Quillmere.Utils.projectName(info.project_directory);
      toast(translate('session.questionQueued', '{project} 的新問題已加入等待清單').split('{project}').join(project), 'info');
    };

    methods.handleNewSession = function (data) {
      presentDesktopWindow();
      if (this.inbox && data.session_info) {
        this.inbox.setShown(data.session_info.session_id);
      }
      if (this.audioManager && typeof this.audioManager.playNotification === 'function') {
        this.audioManager.playNotification();
      }
      this.executeAutoCommandOnNewSession();
      const info = data.session_info;
      if (info && this.notificationManager && typeof this.notificationManager.notifyNewSession === 'function') {
        this.notificationManager.notifyNewSession(
          info.session_id,
          info.project_directory || data.project_directory || '未知專案'
        );
      }
      toast(
        data.message || translate('session.created', 'New MCP session created, page will refresh automatically'),
        'success'
      );

      // An unsent reply (typed for a question that timed out, was cancelled or
      // replaced) stays for the new question of the same project.
      const unsent = this.replyIsUnsent();
      const project = (info && info.project_directory) || data.project_directory || null;

      setTimeout(() => {
        const previous = this.currentSessionId;
        if (info && info.session_id) {
          this.currentSessionId = info.session_id;
          this.rememberSession(info);
        }
        this.refreshPageContent();
        this.noteQuestionChanged(previous, this.carryDraftTo(project, unsent));
        this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
        if (this.settingsManager && this.settingsManager.get('sessionTimeoutEnabled') === true) {
          this.webSocketManager.updateSessionTimeoutSettings({
            enabled: this.settingsManager.get('sessionTimeoutEnabled'),
            seconds: this.settingsManager.get('sessionTimeoutSeconds'),
          });
        }
        this.debouncedAutoSubmitCheck();
      }, 500);
    };

    // Keeps the draft in the form for a new question of the same project, or
    // clears the form and brings back what was saved for the new project.
    methods.carryDraftTo = function (project, unsent) {
      const draft = this.replyDraft;
      if (!draft) {
        this.clearFeedback();
        return;
      }
      const sameProject = !draft.projectDirectory || !project || draft.projectDirectory === project;
      const kept = draft.takeKeptAside();
      if ((unsent || kept) && sameProject && draft.hasContent()) {
        if (project) {
          draft.setProject(project);
        }
        draft.showCarriedOver();
        draft.noteChange();
        return true;
      }
      draft.flush();
      draft.hideNotice();
      this.clearFeedback();
      if (!unsent && !kept && sameProject) {
        draft.discard(); // the reply was sent: nothing of it comes back
        return false;
      }
      if (project) {
        draft.setProject(project);
      }
      draft.restore();
      return false;
    };

    // Whether what the box holds is still the person's unsent text. A reply on its
    // way when another question comes up was not taken: the server acknowledges a
    // reply before it moves on, so this one will be refused, and its text stays.
    methods.replyIsUnsent = function () {
      const state = this.uiManager.getFeedbackState();
      return state === WAITING || state === PROCESSING;
    };

    // The question shown changed from `previous`: text in the box stays the
    // text written for that one (holdReplyWrittenForAnother).
    methods.noteQuestionChanged = function (previous, keptInBox) {
      if (!keptInBox) {
        this.replyWrittenFor = null;
      } else if (previous && !this.replyWrittenFor) {
        this.replyWrittenFor = previous;
      }
    };

    methods.handleExistingSessionUpdate = function (data) {
      if (this.audioManager && typeof this.audioManager.playNotification === 'function') {
        this.audioManager.playNotification();
      }
      toast(data.message || '會話已更新，正在局部更新內容...', 'success');

      const info = data.session_info;
      if (!info) {
        this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
        return;
      }

      const newId = info.session_id;
      if (this.currentSessionId && this.currentSessionId !== newId) {
        const box = byId('combinedFeedbackText');
        this.noteQuestionChanged(this.currentSessionId, Boolean(box && box.value.trim()));
      }
      if (this.currentSessionId && this.currentSessionId !== newId && this.sessionManager) {
        const old = typeof this.sessionManager.getCurrentSessionData === 'function'
          ? this.sessionManager.getCurrentSessionData()
          : null;
        if (old) {
          const record = this.buildArchiveRecord(this.currentSessionId, old);
          this.currentSessionId = newId;
          this.sessionManager.updateCurrentSession(info);
          const store = this.sessionManager.dataManager;
          if (store && typeof store.addSessionToHistory === 'function') {
            store.addSessionToHistory(record);
          }
        } else {
          this.currentSessionId = newId;
          this.sessionManager.updateCurrentSession(info);
        }
      } else {
        this.currentSessionId = newId;
        if (this.sessionManager && typeof this.sessionManager.updateCurrentSession === 'function') {
          this.sessionManager.updateCurrentSession(info);
        }
      }

      if (this.uiManager.getFeedbackState() === SUBMITTED) {
        this.uiManager.setFeedbackState(SUBMITTED, newId);
      } else {
        this.uiManager.setFeedbackState(WAITING, newId);
      }
      setTimeout(() => this.debouncedAutoSubmitCheck(), 200);
      if (info.project_directory) {
        this.setDocumentTitle(info.project_directory);
      }
      this.refreshPageContent();
    };

    // The history record of a session that another one replaced.
    methods.buildArchiveRecord = function (oldId, old) {
      const now = Date.now() / 1000;
      let duration = 300;
      let createdAt = null;
      if (old.created_at) {
        createdAt = old.created_at > 1e12 ? old.created_at / 1000 : old.created_at;
        duration = Math.max(1, Math.round(now - createdAt));
      }
      return {
        session_id: oldId,
        status: 'completed',
        created_at: old.created_at ? old.created_at : now - duration,
        completed_at: now,
        duration,
        project_directory: old.project_directory,
        summary: old.summary,
      };
    };

    // The assistant's call may stop waiting (its own time limit came, or it gave
    // up) while the question stays open here. An assistant that answered "still
    // waiting" calls again at once, and then the person need not hear of it; only
    // when no call comes back within a moment is it said, and then also when one does.
    const STOPPED_WAITING_GRACE = 3000;
    methods.noteAwaited = function (statusInfo) {
      if (statusInfo.status !== 'waiting' || typeof statusInfo.awaited !== 'boolean') {
        return;
      }
      const note = this.awaitedNote || {};
      if (note.session !== statusInfo.session_id) {
        clearTimeout(note.timer);
        this.awaitedNote = { session: statusInfo.session_id, told: false };
      }
      const current = this.awaitedNote;
      if (!statusInfo.awaited) {
        clearTimeout(current.timer);
        current.timer = setTimeout(() => {
          current.told = true;
          toast(translate('session.assistantStoppedWaiting', '助手已停止等待；問題仍保留，您的回覆會交給它的下一次調用'), 'info', 8000);
        }, STOPPED_WAITING_GRACE);
        return;
      }
      clearTimeout(current.timer);
      if (current.told) {
        current.told = false;
        toast(translate('session.assistantWaitingAgain', '助手又在等待您的回覆了'), 'info');
      }
    };

    methods.processStatusUpdate = function (statusInfo) {
      if (!statusInfo) {
        return;
      }
      // Status updates are drawn a moment late: one about a question that ended
      // after another came up must not bring the ended one back as the one shown.
      const id = statusInfo.session_id;
      if (id && this.currentSessionId && id !== this.currentSessionId && statusInfo.status !== 'waiting') {
        return;
      }
      if (this.sessionManager && typeof this.sessionManager.updateStatusInfo === 'function') {
        this.sessionManager.updateStatusInfo(statusInfo);
      }
      if (statusInfo.project_directory) {
        this.setDocumentTitle(statusInfo.project_directory);
      }
      if (statusInfo.session_id) {
        this.noteShownSession(statusInfo.session_id);
      }
      this.noteAwaited(statusInfo);
      this.refreshSessionList();
      switch (statusInfo.status) {
        case 'feedback_submitted':
          this.noteAnsweredElsewhere(statusInfo.session_id);
          this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
          break;
        case 'waiting':
          // The session waits for this user's reply: keep its summary in view
          // rather than covering it with a banner.
          if (statusInfo.summary) {
            this.uiManager.updateAISummaryContent(statusInfo.summary);
          } else {
            this.updateSummaryStatus(translate('feedback.waitingForUser', '等待用戶回饋...'));
          }
          setTimeout(() => this.debouncedAutoSubmitCheck(), 100);
          break;
        case 'completed':
          this.updateSummaryStatus(translate('feedback.completed', '會話已完成'));
          break;
        default:
          break;
      }
    };

    // Another surface answered the question shown while this page's person was
    // still writing: first answer wins. They are told at once, and what they
    // typed stays, never to be sent on to the next question unasked.
    methods.noteAnsweredElsewhere = function (sessionId) {
      const box = byId('combinedFeedbackText');
      const typed = Boolean(box && box.value.trim()) || Boolean(this.imageHandler && this.imageHandler.getImages().length);
      if (!typed || sessionId !== this.currentSessionId || this.uiManager.getFeedbackState() !== WAITING) {
        return;
      }
      toast(
        translate('session.answeredElsewhere', '已在別處回覆：這個問題已經有答覆，你的文字沒有送出，仍保留在這裡。'),
        'warning',
        8000
      );
      this.uiManager.setFeedbackState(SUBMITTED, sessionId);
      this.replyWrittenFor = sessionId;
      if (this.replyDraft) {
        this.replyDraft.keepAside();
      }
    };

    methods.handleSessionUpdate = function (session) {
      if (session && session.session_id) {
        this.noteShownSession(session.session_id);
      }
      return this.refreshPageContent();
    };

    methods.refreshPageContent = function () {
      return Promise.resolve()
        .then(() => global.fetch('/api/current-session'))
        .then((response) => {
          if (!response.ok) {
            throw new Error('HTTP ' + response.status);
          }
          return response.json();
        })
        .then((session) => {
          const record = session || {};
          if (record.session_id) {
            const state = this.uiManager.getFeedbackState() === SUBMITTED ? SUBMITTED : WAITING;
            this.uiManager.setFeedbackState(state, record.session_id);
          }
          this.uiManager.updateAISummaryContent(record.summary);
          this.uiManager.resetFeedbackForm(false);
          this.uiManager.updateStatusIndicator();
          if (record.project_directory) {
            this.setDocumentTitle(record.project_directory);
            this.showProjectPath(record.project_directory);
          }
          if (record.session_id) {
            this.showSessionId(record.session_id);
          }
          return record;
        })
        .catch((error) => {
          console.warn('⚠️ page refresh failed:', error);
          toast(translate('app.updateFailed', '更新內容失敗，請手動刷新頁面以查看新的 AI 工作摘要'), 'warning');
          return null;
        });
    };

    // First paint of the session the page was opened for. Unlike a refresh,
    // having no session yet is normal here and not reported as a failure.
    methods.loadInitialSession = function () {
      return Promise.resolve()
        .then(() => global.fetch('/api/current-session'))
        .then((response) => (response.ok ? response.json() : null))
        .catch((error) => {
          console.warn('⚠️ current session not loaded:', error);
          return null;
        })
        .then((record) => {
          if (record && record.session_id) {
            if (!this.currentSessionId) {
              this.noteShownSession(record.session_id);
            }
            if (this.inbox && !this.inbox.shownId) {
              // An inbox that came first counted the page's own question as waiting.
              this.inbox.setShown(this.currentSessionId);
            }
            this.uiManager.updateAISummaryContent(record.summary);
            if (record.project_directory) {
              this.setDocumentTitle(record.project_directory);
              this.showProjectPath(record.project_directory);
            }
            this.showSessionId(record.session_id);
            if (this.replyDraft) {
              this.replyDraft.setProject(record.project_directory);
            }
            this.rememberSession(record);
            if (record.status === SUBMITTED) {
              this.uiManager.setFeedbackState(SUBMITTED, record.session_id);
              this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
            } else if (this.replyDraft) {
              this.replyDraft.restore();
            }
          } else {
            this.showNoSession();
          }
          return record;
        });
    };

    methods.showNoSession = function () {
      global.document.querySelectorAll('.ai-summary-content').forEach((element) => {
        const note = global.document.createElement('p');
        note.className = 'summary-placeholder';
        note.setAttribute('data-i18n', 'summary.noSession');
        note.textContent = translate('summary.noSession', '目前沒有會話，等待 AI 助理的下一次請求...');
        element.textContent = '';
        element.appendChild(note);
      });
    };

    // The session store keeps the replies under the session they answered, so
    // it is told of every session this page shows, not only of status updates
    // (the page that replies gets none for its own reply).
    methods.rememberSession = function (record) {
      const manager = this.sessionManager;
      if (manager && typeof manager.updateCurrentSession === 'function' && record && record.session_id) {
        manager.updateCurrentSession(record);
      }
    };

    // The reply went through: the answered session is finished for this page
    // and filed in the history with the replies recorded for it.
    methods.recordSessionAnswered = function (sessionId) {
      const manager = this.sessionManager;
      const current = manager && typeof manager.getCurrentSession === 'function' ? manager.getCurrentSession() : null;
      if (!current || !current.session_id || (sessionId && sessionId !== current.session_id)) {
        return;
      }
      manager.updateStatusInfo({
        session_id: current.session_id,
        status: SUBMITTED,
        created_at: current.created_at,
        project_directory: current.project_directory,
        summary: current.summary,
      });
    };

    methods.refreshSessionList = function () {
      const store = this.sessionManager && this.sessionManager.dataManager;
      if (store && typeof store.loadFromServer === 'function') {
        return store.loadFromServer();
      }
      return undefined;
    };

    // The title names the project shown; with several questions waiting it
    // leads with their count, so the window's title shows it too.
    methods.setDocumentTitle = function (projectDirectory) {
      this.shownProject = projectDirectory;
      const waiting = this.inbox ? this.inbox.count() : 0;
      global.document.title =
        (waiting > 1 ? '(' + waiting + ') ' : '') + 'Quillmere - ' + Quillmere.Utils.projectName(projectDirectory);
    };

    // Keeps the status bar's project path and session id in step with the
    // session the page shows, so the terminal welcome names the right folder.
    methods.showProjectPath = function (projectDirectory) {
      const element = byId('projectPathDisplay');
      if (!element) {
        return;
      }
      element.setAttribute('data-full-path', projectDirectory);
      const utils = Quillmere.Utils;
      element.textContent = utils && typeof utils.truncatePathFromRight === 'function'
        ? utils.truncatePathFromRight(projectDirectory, 2, 40).truncated
        : projectDirectory;
      element.title = projectDirectory;
    };

    methods.showSessionId = function (sessionId) {
      const element = byId('currentSessionId');
      if (!element) {
        return;
      }
      element.setAttribute('data-full-id', sessionId);
      element.textContent = String(sessionId).slice(0, 8);
      element.title = sessionId;
    };

    methods.updateSummaryStatus = function (message) {
      global.document.querySelectorAll('.ai-summary-content').forEach((element) => {
        const banner = global.document.createElement('div');
        banner.className = 'summary-status-banner';
        banner.style.padding = '16px';
        banner.style.background = 'var(--success-color)';
        banner.style.color = 'white';
        banner.style.borderRadius = '6px';
        banner.style.textAlign = 'center';
        banner.textContent = '✅ ' + message;
        element.textContent = '';
        element.appendChild(banner);
      });
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(sessionViewMethods);
})(typeof window !== 'undefined' ? window : globalThis);
