/*
 * AppChannel: the feedback view's way to the server when it runs inside an MCP
 * Apps host instead of the server's own page. There is no WebSocket: the view
 * learns the question from the tool input the host hands it, and reads,
 * drafts and answers it through the server's app-only tools, which the host
 * calls on its behalf (`feedback_question`, `feedback_draft`, `feedback_submit`).
 * Published as Quillmere.AppChannel; the ext-apps `App` class is given to it.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const APP_INFO = { name: 'quillmere-feedback-view', version: '1' };
  // The host may show the view before the server has the question on file:
  // it is asked again a few times, this long apart.
  const QUESTION_ATTEMPTS = 10;
  const QUESTION_RETRY_MS = 300;
  // Typing pauses this long before the draft is kept.
  const DRAFT_DELAY_MS = 800;

  function wait(ms) {
    return new Promise((resolve) => global.setTimeout(resolve, ms));
  }

  // A tool result's record, or an error carrying the tool's own words.
  function recordOf(result, tool) {
    if (!result || result.isError) {
      const said = result && result.content && result.content[0] && result.content[0].text;
      throw new Error(said || tool + ' failed');
    }
    return result.structuredContent || {};
  }

  /**
   * Connects to the host. `events`: question(record) when the waiting question
   * is known ({session_id, project_directory, summary}); input(arguments) as
   * soon as the tool input arrives (the summary can be shown at once);
   * answered(result) when the assistant's call has its result; failed(error).
   * Returns { submit(text, images), handOver(text, images), saveDraft(text), hostContext() }.
   */
  async function connect(AppClass, events) {
    const app = new AppClass(APP_INFO, {});
    let question = null;
    let draftTimer = null;

    async function call(name, args) {
      return recordOf(await app.callServerTool({ name: name, arguments: args }), name);
    }

    async function findQuestion(args) {
      let lastError = null;
      for (let attempt = 0; attempt < QUESTION_ATTEMPTS; attempt += 1) {
        try {
          return await call('feedback_question', { project_directory: args.project_directory });
        } catch (error) {
          lastError = error;
          await wait(QUESTION_RETRY_MS);
        }
      }
      throw lastError;
    }

    app.ontoolinput = (params) => {
      const args = (params && params.arguments) || {};
      events.input(args);
      findQuestion(args).then(
        (record) => {
          question = record;
          events.question(record);
        },
        (error) => events.failed(error),
      );
    };
    app.ontoolresult = (result) => events.answered(result);

    await app.connect();

    return {
      hostContext: () => app.getHostContext() || {},
      submit: async function (text, images) {
        if (!question) throw new Error('the question is not known yet');
        global.clearTimeout(draftTimer);
        return call('feedback_submit', { session_id: question.session_id, text: text, images: images || [] });
      },
      // The assistant's call answered early and no call waits for the reply:
      // the view puts it into the conversation itself, the images into the
      // model's context first so they go with the message.
      handOver: async function (text, images) {
        if (images.length) {
          await app.updateModelContext({
            content: images.map((image) => ({ type: 'image', data: image.data, mimeType: image.type || 'image/png' })),
          });
        }
        const sent = await app.sendMessage({ role: 'user', content: [{ type: 'text', text: text }] });
        if (sent && sent.isError) throw new Error('the client refused the message');
      },
      saveDraft: function (text) {
        if (!question) return;
        global.clearTimeout(draftTimer);
        draftTimer = global.setTimeout(() => {
          call('feedback_draft', { session_id: question.session_id, text: text }).catch((error) => {
            console.warn('the draft was not kept:', error.message);
          });
        }, DRAFT_DELAY_MS);
      },
    };
  }

  Quillmere.AppChannel = { connect: connect };
})(typeof window !== 'undefined' ? window : globalThis);
