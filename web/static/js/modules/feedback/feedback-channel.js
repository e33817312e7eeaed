/*
 * The feedback channel's side of the controller: each incoming message is
 * routed to its handler (bursts of one type coalesced, command output passed
 * on at once), a reply held while the channel was down goes out when it
 * opens, and the server's refusals and close requests are shown and obeyed.
 *
 * A part of the feedback page's controller: app.js mixes these methods into
 * Quillmere.FeedbackApp.prototype, whichever of the two scripts loads first.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const IMMEDIATE_TYPES = ['command_output', 'command_complete', 'command_error'];
  const INBOX_TYPES = ['inbox_update', 'inbox_changed'];
  const FEEDBACK_SUBMITTED_CODES = ['session.feedbackSubmitted', 'FEEDBACK_SUBMITTED', 201];

  function channelMethods(helpers) {
    const { WAITING, PROCESSING, SUBMITTED, i18n, translate, toast } = helpers;
    const methods = {};

    methods.handleWebSocketOpen = function () {
      if (this.pendingSubmission) {
        const held = this.pendingSubmission;
        this.pendingSubmission = null;
        console.log('📤 sending the reply held while the channel was down');
        this.submitFeedbackInternal(held);
      }
      if (this.inbox) {
        // After the whole list it was greeted with, the inbox takes only what changed.
        this.webSocketManager.send({ type: 'follow_inbox' });
      }
    };

    methods.handleWebSocketMessage = function (data) {
      if (!data || typeof data.type !== 'string') {
        return;
      }
      if (data.type === 'connection_established') {
        this.scheduleDeferredStart(); // the channel is confirmed: the rest of the start-up follows the paint
      }
      if (IMMEDIATE_TYPES.includes(data.type)) {
        this.routeMessage(data);
        return;
      }
      if (INBOX_TYPES.includes(data.type) && this.inbox) {
        this.inbox.hold(data); // a burst is coalesced below, and each change builds on the ones before it
      }
      let debounced = this.messageDebouncers[data.type];
      if (!debounced) {
        debounced = Quillmere.Utils.debounce((message) => this.routeMessage(message), 50);
        this.messageDebouncers[data.type] = debounced;
      }
      debounced(data);
    };

    methods.routeMessage = function (data) {
      try {
        if (data.type !== 'connection_established') {
          this.startDeferredComponents();
          if (this.deferredLoading) {
            // What handles the message (a sound, a notification, prompts)
            // comes with the page's later scripts: routed once they are built.
            this.deferredLoading.then(() => this.routeMessage(data));
            return;
          }
        }
        switch (data.type) {
          case 'command_output':
          case 'command_complete':
          case 'command_error':
            this.handleCommandMessage(data);
            break;
          case 'connection_established':
            this.resendOutgoingReply();
            break;
          case 'feedback_received':
            this.settleOutgoingReply(data);
            this.handleFeedbackReceived(data);
            break;
          case 'status_update':
            if (data.status_info) {
              this.processStatusUpdate(data.status_info);
            }
            break;
          case 'session_updated': {
            const manager = i18n();
            if (data.messageCode && manager) {
              toast(manager.t(data.messageCode, data.params || {}), 'success');
            }
            this.processSessionUpdated(data);
            break;
          }
          case 'inbox_update':
          case 'inbox_changed':
            this.handleInboxUpdate();
            break;
          case 'question_queued':
            this.handleQueuedQuestion(data);
            break;
          case 'desktop_close_request':
            this.handleDesktopCloseRequest(data);
            break;
          case 'error':
            this.settleOutgoingReply(data);
            this.handleServerError(data);
            break;
          case 'notification':
            if (FEEDBACK_SUBMITTED_CODES.includes(data.code)) {
              this.settleOutgoingReply({ type: 'feedback_received' });
              this.handleFeedbackReceived(data);
            }
            break;
          default:
            break;
        }
      } catch (error) {
        console.error('❌ handling the ' + data.type + ' message failed:', error);
      }
    };

    // The server refused something the page sent (a reply to a session that is
    // gone or already answered, a malformed frame): say so, and give the reply
    // box back if it was waiting for an acknowledgement that will not come.
    methods.handleServerError = function (data) {
      const manager = i18n();
      let text = data.message || translate('error.generic', '發生錯誤');
      if (data.messageCode && manager) {
        const translated = manager.t(data.messageCode, data.params || {});
        if (translated && translated !== data.messageCode) {
          text = translated + (data.message ? ': ' + data.message : '');
        }
      }
      toast(text, 'error', 6000);
      const refused = data.params && data.params.session_id;
      const replyRefused = data.messageCode === 'session.notWaiting' || data.messageCode === 'session.answeredElsewhere';
      if (!this.uiManager || this.uiManager.getFeedbackState() !== PROCESSING) {
        if (replyRefused && refused && refused !== this.currentSessionId && this.replyDraft) {
          // Refused after another question came up, which kept the text in the
          // box for the question it was written for: its images come back too.
          this.replyDraft.reclaim();
        }
        return;
      }
      if (data.messageCode === 'session.answeredElsewhere') {
        // First answer wins: the question has its answer from another page.
        // What this person typed stays in the box, for them to use elsewhere.
        this.uiManager.setFeedbackState(SUBMITTED, this.currentSessionId);
        this.replyWrittenFor = refused || this.currentSessionId;
        if (this.replyDraft) {
          this.replyDraft.reclaim();
          this.replyDraft.keepAside();
        }
      } else if (data.messageCode === 'session.feedbackSubmitted') {
        // The session had its answer already: nothing more to send for it.
        this.uiManager.setFeedbackState(SUBMITTED, this.currentSessionId);
      } else {
        if (data.messageCode === 'session.notWaiting' && refused) {
          this.replyWrittenFor = refused; // the text stays with the question it was for
        }
        this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
        this.uiManager.resetFeedbackForm(false);
        if (this.replyDraft) {
          this.replyDraft.reclaim(); // the images of the refused reply come back
        }
      }
    };

    methods.handleWebSocketClose = function () {
      if (this.outgoingReply) {
        return; // still processing: the reply goes out again on the next connection
      }
      if (this.uiManager && this.uiManager.getFeedbackState() === PROCESSING) {
        this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      }
    };

    methods.handleDesktopCloseRequest = function (data) {
      toast((data && data.message) || '正在關閉桌面應用程式...', 'info');
      const bridge = global.__QUILLMERE__;
      if (bridge && typeof bridge.closeWindow === 'function') {
        Promise.resolve()
          .then(() => bridge.closeWindow())
          .catch((error) => {
            console.warn('⚠️ the desktop shell did not close the window, closing it directly:', error);
            global.close();
          });
      } else {
        global.close();
      }
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(channelMethods);
})(typeof window !== 'undefined' ? window : globalThis);
