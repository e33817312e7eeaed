/*
 * The feedback view's start: translates the markup into the host's language,
 * draws the summary through the page's SummaryRenderer (the same sanitiser as
 * the page), and sends the reply through Quillmere.AppChannel.
 */
(function (global) {
  'use strict';

  const Quillmere = global.Quillmere;
  const LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
  const FALLBACK_LANGUAGE = 'en';
  // As many images as the page takes with one reply.
  const MAX_IMAGES = 10;

  const tables = JSON.parse(document.getElementById('viewTranslations').textContent);
  let language = FALLBACK_LANGUAGE;

  function pickLanguage(tag) {
    const text = String(tag || '');
    if (text.indexOf('zh-TW') === 0 || text.indexOf('zh-HK') === 0 || text.indexOf('Hant') !== -1) return 'zh-TW';
    if (text.indexOf('zh') === 0) return 'zh-CN';
    return LANGUAGES.indexOf(text) !== -1 ? text : FALLBACK_LANGUAGE;
  }

  // The view's table text, {name} parameters filled by the page's translate helper.
  function t(key, params) {
    const found = key.split('.').reduce((node, part) => (node && typeof node === 'object' ? node[part] : undefined), tables[language]);
    return Quillmere.Utils.translate(key, typeof found === 'string' ? found : key, params);
  }

  function translate() {
    document.documentElement.lang = language;
    document.querySelectorAll('[data-i18n]').forEach((el) => {
      el.textContent = t(el.getAttribute('data-i18n'));
    });
    document.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
      el.placeholder = t(el.getAttribute('data-i18n-placeholder'));
    });
  }

  const summaryArea = document.getElementById('combinedSummaryContent');
  const textArea = document.getElementById('combinedFeedbackText');
  const imageInput = document.getElementById('viewImageInput');
  const imageCount = document.querySelector('.image-count');
  const submitButton = document.getElementById('submitBtn');
  const indicator = document.getElementById('combinedFeedbackStatusIndicator');
  const projectPath = document.getElementById('projectPathDisplay');
  const promptRow = document.getElementById('viewPrompts');
  let images = [];
  let channel = null;
  let sent = false;

  function showSummary(text) {
    const drawn = Quillmere.SummaryRenderer.slice(text, false);
    summaryArea.replaceChildren();
    if (drawn) {
      summaryArea.appendChild(drawn);
    } else {
      const plain = document.createElement('pre');
      plain.textContent = text;
      summaryArea.appendChild(plain);
    }
  }

  // The person's saved prompts as buttons that insert their text at the cursor, as on the page.
  function showPrompts(prompts) {
    promptRow.querySelectorAll('button').forEach((button) => button.remove());
    (Array.isArray(prompts) ? prompts : []).forEach((prompt) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'view-prompt';
      button.textContent = String(prompt.name || prompt.content);
      button.title = String(prompt.content);
      button.addEventListener('click', () => {
        if (!sent) Quillmere.Prompt.PromptInputButtons.insertAtCursor(textArea, String(prompt.content));
      });
      promptRow.appendChild(button);
    });
    promptRow.hidden = promptRow.querySelector('button') === null;
  }

  function showStatus(kind, titleKey, message) {
    indicator.className = 'feedback-status-indicator status-' + kind;
    indicator.querySelector('.status-title').textContent = t(titleKey);
    indicator.querySelector('.status-message').textContent = message;
  }

  function readImage(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result);
        resolve({ name: file.name, type: file.type, data: url.slice(url.indexOf(',') + 1) });
      };
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  async function addImages(files) {
    if (sent) return;
    const room = Array.from(files).slice(0, Math.max(0, MAX_IMAGES - images.length));
    images = images.concat(await Promise.all(room.map(readImage)));
    imageCount.textContent = images.length ? String(images.length) : '';
  }

  async function submit() {
    if (sent || !channel) return;
    const text = textArea.value;
    if (!text.trim() && images.length === 0) {
      showStatus('error', 'status.error', t('feedback.provideTextOrImage'));
      return;
    }
    submitButton.disabled = true;
    showStatus('processing', 'status.processing.title', t('status.processing.message'));
    let answer;
    try {
      answer = await channel.submit(text, images);
    } catch (error) {
      submitButton.disabled = false;
      showStatus('error', 'status.error', t('feedback.sendFailed') + ': ' + error.message);
      return;
    }
    sent = true;
    textArea.disabled = true;
    if (answer.status !== 'recorded') {
      showStatus('submitted', 'status.submitted.title', t('feedback.submitSuccess'));
      return;
    }
    // No call waits any more (the client's clock was short): the reply goes into the conversation from here.
    try {
      await channel.handOver(text || t('feedback.viewImagesOnly', { count: images.length }), images);
      showStatus('submitted', 'status.submitted.title', t('feedback.viewHandedOver'));
    } catch (error) {
      // The text stays in the box to be copied; the server has it in the history.
      textArea.disabled = false;
      textArea.readOnly = true;
      showStatus('error', 'status.error', t('feedback.viewHandOverFailed', { reason: error.message }));
    }
  }

  translate();
  submitButton.disabled = true;
  submitButton.addEventListener('click', submit);
  textArea.addEventListener('input', () => channel && channel.saveDraft(textArea.value));
  textArea.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) submit();
  });
  // As on the page: Ctrl+I brings the typing back to the reply box.
  document.addEventListener('keydown', (event) => {
    if ((event.key === 'i' || event.key === 'I') && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      textArea.focus();
    }
  });
  const imagesOf = (list) => Array.from(list || []).filter((file) => file.type.indexOf('image/') === 0);
  imageInput.addEventListener('change', () => addImages(imageInput.files));
  textArea.addEventListener('paste', (event) => {
    const files = imagesOf(event.clipboardData && event.clipboardData.files);
    if (files.length) addImages(files);
  });
  // Images dropped anywhere on the reply part are attached, as on the page.
  const dropZone = document.querySelector('.feedback-section');
  dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropZone.classList.add('drag-over');
  });
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('drag-over'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('drag-over');
    const files = imagesOf(event.dataTransfer && event.dataTransfer.files);
    if (files.length) addImages(files);
  });

  Quillmere.AppChannel.connect(Quillmere.McpApp, {
    input: (args) => {
      showSummary(args.summary == null ? '' : String(args.summary));
      projectPath.textContent = args.project_directory == null ? '' : String(args.project_directory);
    },
    question: (record) => {
      showSummary(record.summary);
      projectPath.textContent = record.project_directory;
      // What the person had typed for this project (here or on the page) comes back.
      if (record.draft && !textArea.value) textArea.value = record.draft;
      showPrompts(record.prompts);
      submitButton.disabled = false;
    },
    answered: (result) => {
      // A call that answered "still waiting" before its client's deadline leaves the question open here.
      const status = result && result.structuredContent && result.structuredContent.status;
      if (status === 'still_waiting') return;
      if (!sent) showStatus('completed', 'status.completed.title', t('feedback.completed'));
      submitButton.disabled = true;
    },
    failed: (error) => showStatus('error', 'status.error', error.message),
  }).then(
    (connected) => {
      channel = connected;
      const context = connected.hostContext();
      language = pickLanguage(context.locale || global.navigator.language);
      translate();
    },
    (error) => showStatus('error', 'status.error', error.message),
  );
})(window);
