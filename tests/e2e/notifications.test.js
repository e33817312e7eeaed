'use strict';
// Sounds and system notifications as people use them: the real server, the served
// page in headless chromium, the settings cards, a new session, a reload.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');

const LONG = { timeout: 180000 };

// Records every Audio element's source and volume at play time (headless chromium has no
// sound device) and every notification the page raises, which then goes on to chromium's own.
function recordSoundsAndNotifications() {
  window.__played = [];
  window.__notifications = [];
  HTMLMediaElement.prototype.play = function () {
    window.__played.push({ src: this.src, volume: this.volume });
    return Promise.resolve();
  };
  const Real = window.Notification;
  function Recording(title, options) {
    window.__notifications.push({ title, ...options });
    return new Real(title, options);
  }
  Object.defineProperty(Recording, 'permission', { get: () => Real.permission });
  Recording.requestPermission = Real.requestPermission.bind(Real);
  window.Notification = Recording;
}

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

async function openRecordedPage(base) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await context.grantPermissions(['notifications'], { origin: base });
  await context.addInitScript(recordSoundsAndNotifications);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.goto(`${base}/`);
  await S.waitReady(page);
  return { context, page, problems };
}

function saved(page) {
  return page.waitForResponse((r) => r.url().includes('/api/save-settings') && r.ok());
}

async function storedSettings(base) {
  const response = await fetch(`${base}/api/load-settings`);
  return response.json();
}

test('a new session plays the chosen sound and, in the background, raises the documented notification', LONG, async () => {
  const server = await S.startMcp();
  try {
    const first = server.ask('first round');
    const { context, page, problems } = await openRecordedPage(server.base);
    await S.waitForSummary(page, 'first round');
    await page.click('.tab-button[data-tab="settings"]');

    // Sound card: on, soft chime, volume 70.
    let write = saved(page);
    await page.click('#audioNotificationEnabled');
    await write;
    write = saved(page);
    await page.selectOption('#audioSelect', 'soft-chime');
    await write;
    await page.evaluate(() => {
      const slider = document.getElementById('audioVolumeSlider');
      slider.value = '70';
      slider.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.getElementById('audioVolumeValue').textContent === '70%');

    // Notification card: on (permission granted by the browser), default trigger "focus lost".
    await page.click('#notificationToggle');
    await page.waitForFunction(() => document.querySelector('.notification-trigger').style.display === 'block');
    assert.equal(await page.getAttribute('#permissionStatus', 'class'), 'permission-status status-granted');

    await page.click('.tab-button[data-tab="combined"]');
    await page.fill('#combinedFeedbackText', 'first answer');
    await page.click('#submitBtn');
    assert.equal(S.textOf(await first), 'first answer');
    await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');

    // The user leaves the window; the assistant asks again.
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const second = server.ask('second round');
    await S.waitForSummary(page, 'second round');
    await page.waitForFunction(() => window.__notifications.length > 0 && window.__played.length > 0);

    const { played, notifications, chime, language } = await page.evaluate(() => ({
      played: window.__played,
      notifications: window.__notifications,
      chime: window.feedbackApp.audioManager.getAudioById('soft-chime').data,
      language: window.i18nManager.getCurrentLanguage(),
    }));
    const [title, ready] = language === 'en' ? ['Quillmere - new session', 'Ready'] : ['Quillmere - 新會話', '準備就緒'];
    assert.equal(played.at(-1).src, 'data:audio/wav;base64,' + chime);
    assert.equal(played.at(-1).volume, 0.7);
    assert.equal(notifications.length, 1);
    const projectText = server.project.length <= 50 ? server.project : '...' + server.project.slice(-47);
    assert.deepEqual(
      { title: notifications[0].title, tag: notifications[0].tag, icon: notifications[0].icon, body: notifications[0].body },
      { title, tag: 'mcp-session', icon: '/static/icon-192.png', body: ready + ': ' + projectText },
    );

    // What the cards changed is stored and comes back after a reload.
    const stored = await storedSettings(server.base);
    assert.deepEqual(
      { enabled: stored.audioNotificationEnabled, volume: stored.audioNotificationVolume, id: stored.selectedAudioId },
      { enabled: true, volume: 70, id: 'soft-chime' },
    );
    await page.reload();
    await S.waitReady(page);
    await page.click('.tab-button[data-tab="settings"]'); // its panels are built when it opens
    const after = await page.evaluate(() => ({
      sound: document.getElementById('audioNotificationEnabled').classList.contains('active'),
      chosen: document.getElementById('audioSelect').value,
      volume: document.getElementById('audioVolumeValue').textContent,
      notifications: document.getElementById('notificationToggle').classList.contains('active'),
    }));
    assert.deepEqual(after, { sound: true, chosen: 'soft-chime', volume: '70%', notifications: true });

    second.catch(() => {});
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await server.close();
  }
});

test('an uploaded sound is named, stored in the settings and listed after a reload', LONG, async () => {
  const server = await S.startMcp();
  try {
    server.ask('upload').catch(() => {});
    const { context, page, problems } = await openRecordedPage(server.base);
    await page.click('.tab-button[data-tab="settings"]');
    let write = saved(page);
    await page.click('#audioNotificationEnabled');
    await write;

    const wav = Buffer.from(await page.evaluate(() => window.feedbackApp.audioManager.getAudioById('default-beep').data), 'base64');
    await page.setInputFiles('#audioUploadInput', { name: 'door bell.wav', mimeType: 'audio/wav', buffer: wav });
    await page.waitForSelector('#audioNameInput');
    assert.equal(await page.inputValue('#audioNameInput'), 'door bell');
    write = saved(page);
    await page.click('#audioNameModalConfirm');
    await write;
    await page.waitForSelector('.audio-custom-item');

    const stored = await storedSettings(server.base);
    assert.equal(stored.customAudios.length, 1);
    assert.equal(stored.customAudios[0].name, 'door bell');
    assert.equal(stored.customAudios[0].data, wav.toString('base64'));

    await page.reload();
    await S.waitReady(page);
    await page.click('.tab-button[data-tab="settings"]'); // its panels are built when it opens
    assert.equal(await page.textContent('.audio-custom-name'), 'door bell');
    await page.click('.audio-play-btn');
    const played = await page.evaluate(() => window.__played.at(-1).src);
    assert.equal(played, 'data:audio/wav;base64,' + wav.toString('base64'));
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await server.close();
  }
});
