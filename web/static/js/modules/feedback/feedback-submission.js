/*
 * The user's reply: collected from the reply box and the attached images,
 * recorded in the session history, sent over the feedback channel (or held
 * until the channel opens), acknowledged, cleared; plus copying the reply
 * and focusing the reply box.
 *
 * A part of the feedback page's controller: app.js mixes these methods into
 * Quillmere.FeedbackApp.prototype, whichever of the two scripts loads first.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  function submissionMethods(helpers) {
    const { WAITING, PROCESSING, SUBMITTED, i18n, translate, toast, byId } = helpers;
    const methods = {};

    methods.canSubmitFeedback = function () {
      return Boolean(this.webSocketManager && this.webSocketManager.isReady());
    };

    // `reply` ({feedback, images}) is sent instead of the form's content, which
    // then stays in the form (an automatic reply); without it the form is sent.
    methods.submitFeedback = function (reply) {
      if (!this.canSubmitFeedback()) {
        this.handleSubmitError(reply);
        return;
      }
      if (!reply && this.holdReplyWrittenForAnother()) {
        return;
      }
      const data = this.collectFeedbackData(reply);
      if (data) {
        this.submitFeedbackInternal(data);
      }
    };

    // The channel is not ready: warn, or hold the reply for the next open.
    methods.handleSubmitError = function (reply) {
      const state = this.uiManager ? this.uiManager.getFeedbackState() : WAITING;
      if (state === SUBMITTED) {
        toast(translate('feedback.alreadySubmitted', '回饋已提交，請等待下次 MCP 調用'), 'warning');
        return;
      }
      if (state === PROCESSING) {
        toast(translate('feedback.processingFeedback', '正在處理中，請稍候'), 'warning');
        return;
      }
      const data = this.collectFeedbackData(reply);
      if (data) {
        this.pendingSubmission = data;
        toast(
          translate('feedback.connectingMessage', 'WebSocket 連接中，回饋將在連接就緒後自動提交...'),
          'info'
        );
      }
    };

    // Text written for one question is never sent as another's answer: when the
    // question shown changed under it, the first Send only says so, and the
    // next one gives it to the question shown now.
    methods.holdReplyWrittenForAnother = function () {
      const writtenFor = this.replyWrittenFor;
      if (!writtenFor || writtenFor === this.currentSessionId) {
        return false;
      }
      this.replyWrittenFor = null;
      const key = 'feedback.writtenForAnother';
      const fallback = '這段文字是為另一個問題寫的，所以沒有送出。再按一次送出，即交給目前顯示的問題。';
      toast(translate(key, fallback), 'warning', 8000);
      if (this.replyDraft) {
        this.replyDraft.showNotice(key, fallback, []);
      }
      return true;
    };

    methods.collectFeedbackData = function (reply) {
      const textarea = byId('combinedFeedbackText');
      const fromForm = !reply;
      const feedback = fromForm ? (textarea ? textarea.value.trim() : '') : String(reply.feedback || '').trim();
      const images = fromForm ? (this.imageHandler ? this.imageHandler.getImages() : []) : reply.images || [];
      if (!feedback && images.length === 0) {
        toast(translate('feedback.provideTextOrImage', '請提供回饋文字或上傳圖片'), 'warning');
        return null;
      }
      return {
        session_id: this.currentSessionId,
        feedback,
        images,
        fromForm,
        settings: {
          image_size_limit: this.imageHandler ? this.imageHandler.imageSizeLimit || 0 : 0,
          enable_base64_detail: this.imageHandler ? Boolean(this.imageHandler.enableBase64Detail) : false,
        },
      };
    };

    methods.recordUserMessage = function (feedbackData) {
      const store = this.sessionManager && this.sessionManager.dataManager;
      if (!store || typeof store.addUserMessage !== 'function') {
        console.warn('⚠️ no session store: the reply is not recorded in the history');
        return;
      }
      try {
        const recorded = store.addUserMessage({
          content: feedbackData.feedback || '',
          images: feedbackData.images || [],
          submission_method: this.isAutoSubmitActive() ? 'auto' : 'manual',
        });
        console.log('📝 reply recorded in the history: ' + recorded);
      } catch (error) {
        console.error('❌ recording the reply failed:', error);
      }
    };

    methods.submitFeedbackInternal = function (feedbackData) {
      try {
        this.recordUserMessage(feedbackData);
        this.uiManager.setFeedbackState(PROCESSING, this.currentSessionId);
        this.stopAutoSubmit();
        this.webSocketManager.stopSessionTimeout();
        const sent = this.sendReply(feedbackData);
        if (!sent) {
          throw new Error('the channel refused the reply');
        }
        if (feedbackData.fromForm === false) {
          // what the person was writing was not sent: it stays for the next question
          if (this.replyDraft) {
            this.replyDraft.keepAside();
          }
          this.uiManager.resetFeedbackForm(false);
          return;
        }
        if (this.replyDraft) {
          this.replyDraft.noteSending(feedbackData.images);
        }
        this.uiManager.resetFeedbackForm(false);
        this.imageHandler.clearImages();
      } catch (error) {
        console.error('❌ sending the reply failed:', error);
        toast(translate('feedback.sendFailed', '發送失敗，請重試'), 'error');
        this.uiManager.setFeedbackState(WAITING, this.currentSessionId);
      }
    };

    methods.handleFeedbackReceived = function (data) {
      this.replyWrittenFor = null;
      this.uiManager.setFeedbackState(SUBMITTED, this.currentSessionId);
      this.uiManager.setLastSubmissionTime(Date.now());
      this.stopAutoSubmit();
      if (this.replyDraft) {
        this.replyDraft.noteAnswered();
      }

      const manager = i18n();
      let text;
      if (data && data.messageCode && manager) {
        text = manager.t(data.messageCode, data.params || {});
      } else {
        text = (data && data.message) || translate('feedback.submitSuccess', '回饋提交成功！');
      }
      toast(text, 'success');

      this.updateSummaryStatus(translate('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'));
      this.executeAutoCommandOnFeedbackSubmit();
      this.recordSessionAnswered(data && data.session_id);
      this.refreshSessionList();
    };

    methods.clearFeedback = function () {
      this.uiManager.resetFeedbackForm(true);
      if (this.imageHandler) {
        this.imageHandler.clearImages();
      }
    };

    methods.cancelFeedback = function () {
      this.clearFeedback();
    };

    methods.copyUserFeedback = function () {
      const textarea = byId('combinedFeedbackText');
      if (!textarea || !textarea.value.trim()) {
        toast(translate('feedback.noContent', '沒有可複製的內容'), 'warning');
        return Promise.resolve(false);
      }
      return Quillmere.Utils.copyToClipboard(
        textarea.value,
        translate('feedback.copySuccess', '內容已複製到剪貼板'),
        translate('feedback.copyFailed', '複製失敗'),
      );
    };

    methods.focusInput = function () {
      // A settings save marks the workspace as current without showing it, so
      // the pane itself is asked whether it is on screen.
      const pane = byId('tab-combined');
      const shown = !pane || pane.classList.contains('active');
      if (this.uiManager && (this.uiManager.getCurrentTab() !== 'combined' || !shown)) {
        this.uiManager.switchTab('combined');
      }
      const textarea = byId('combinedFeedbackText');
      if (textarea) {
        textarea.focus();
        if (typeof textarea.scrollIntoView === 'function') {
          textarea.scrollIntoView({ behavior: 'smooth', block: 'center' });
        }
      }
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(submissionMethods);
})(typeof window !== 'undefined' ? window : globalThis);
