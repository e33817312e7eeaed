'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-page-setup');

const SCRIPTS = [
  ...S.FOUNDATION,
  'js/modules/notification/notification-manager.js',
  'js/modules/notification/notification-settings.js',
];

/** A stand-in for Web Notifications: a permission, the answer to a request, and every notification shown. */
function fakeNotifications(permission, answer = permission) {
  const shown = [];
  const control = { shown, requests: 0 };
  function FakeNotification(title, options = {}) {
    this.title = title;
    this.options = options;
    this.closed = false;
    shown.push(this);
  }
  FakeNotification.permission = permission;
  FakeNotification.requestPermission = () => {
    control.requests += 1;
    FakeNotification.permission = answer;
    return Promise.resolve(answer);
  };
  FakeNotification.prototype.close = function () {
    this.closed = true;
  };
  control.Notification = FakeNotification;
  return control;
}

async function withManager(fn, { permission = 'granted', answer, storage = {}, withNotifications = true } = {}) {
  const notes = fakeNotifications(permission, answer);
  const alerts = [];
  const globals = { alert: (text) => alerts.push(text) };
  if (withNotifications) globals.Notification = notes.Notification;
  const page = await S.markupPage(SCRIPTS, { globals, storage });
  const visibility = { hidden: false };
  Object.defineProperty(page.document, 'hidden', { get: () => visibility.hidden, configurable: true });
  try {
    const manager = new page.Q.NotificationManager({});
    manager.initialize();
    await fn({ page, manager, notes, alerts, visibility });
  } finally {
    page.close();
  }
}

test.describe('NotificationManager trigger modes', () => {
  // mode, page hidden, window focused → may notify
  const table = [
    ['focusLost', false, true, false],
    ['focusLost', false, false, true],
    ['focusLost', true, true, true],
    ['tabSwitch', false, false, false],
    ['tabSwitch', true, true, true],
    ['background', false, false, false],
    ['background', true, true, true],
    ['always', false, true, true],
  ];
  for (const [mode, hidden, focused, expected] of table) {
    test(`${mode}, hidden=${hidden}, focused=${focused} → ${expected}`, async () => {
      await withManager(async ({ page, manager, visibility }) => {
        manager.setTriggerMode(mode);
        visibility.hidden = hidden;
        if (!focused) page.window.dispatchEvent(new page.window.Event('blur'));
        assert.equal(manager.canNotify(), expected);
      }, { storage: { notificationsEnabled: 'true' } });
    });
  }

  test('an unknown stored mode acts as focusLost and setTriggerMode ignores unknown modes', async () => {
    await withManager(async ({ page, manager }) => {
      assert.equal(manager.triggerMode, 'focusLost');
      manager.setTriggerMode('sometimes');
      assert.equal(manager.triggerMode, 'focusLost');
      manager.setTriggerMode('always');
      assert.equal(page.window.localStorage.getItem('notificationTriggerMode'), 'always');
    }, { storage: { notificationsEnabled: 'true', notificationTriggerMode: 'sometimes' } });
  });
});

test.describe('NotificationManager new-session notification', () => {
  test('one notification per session, with the documented title, tag, icon and a 5 s close', async () => {
    await withManager(async ({ page, manager, notes }) => {
      manager.notifyNewSession('s1', '/home/me/project');
      assert.equal(notes.shown.length, 0, 'focused window in focusLost mode: nothing');
      page.window.dispatchEvent(new page.window.Event('blur'));
      manager.notifyNewSession('s1', '/home/me/project');
      manager.notifyNewSession('s1', '/home/me/project');
      assert.equal(notes.shown.length, 1, 'a suppressed announcement does not count; a repeat does not notify');
      const shown = notes.shown[0];
      assert.equal(shown.title, 'Quillmere - 新會話');
      assert.equal(shown.options.body, '準備就緒: /home/me/project');
      assert.equal(shown.options.tag, 'mcp-session');
      assert.equal(shown.options.icon, '/static/icon-192.png');
      assert.equal(shown.options.badge, '/static/icon-192.png');
      assert.equal(shown.options.silent, false);
      page.clock.tick(4999);
      assert.equal(shown.closed, false);
      page.clock.tick(1);
      assert.equal(shown.closed, true);

      manager.notifyNewSession('s2', '/x/' + 'a'.repeat(48));
      assert.equal(notes.shown[1].options.body, '準備就緒: ...' + 'a'.repeat(47));
      manager.notifyNewSession('s3', '');
      assert.equal(notes.shown[2].options.body, '準備就緒: 未知專案');
    }, { storage: { notificationsEnabled: 'true' } });
  });

  test('nothing is shown while off, or without permission', async () => {
    for (const [permission, storage] of [['granted', {}], ['denied', { notificationsEnabled: 'true' }]]) {
      await withManager(async ({ manager, notes }) => {
        manager.setTriggerMode('always');
        manager.notifyNewSession('s1', '/p');
        manager.notifyCritical('x', 'boom');
        assert.equal(notes.shown.length, 0);
      }, { permission, storage });
    }
  });
});

test.describe('NotificationSettings panel', () => {
  async function withPanel(fn, options) {
    await withManager(async (ctx) => {
      const panel = new ctx.page.Q.NotificationSettings({
        container: ctx.page.document.getElementById('notificationSettingsContainer'),
        notificationManager: ctx.manager,
      });
      panel.initialize();
      const $ = (sel) => ctx.page.document.querySelector(sel);
      await fn({ ...ctx, panel, $ });
    }, options);
  }

  test('switching on asks once, stores the setting and shows the trigger modes', async () => {
    await withPanel(async ({ page, $, notes }) => {
      assert.equal($('#permissionStatus').className, 'permission-status status-default');
      assert.equal($('.notification-trigger').style.display, 'none');
      $('#notificationToggle').click();
      await S.settle(page);
      assert.equal(notes.requests, 1);
      assert.equal(page.window.localStorage.getItem('notificationsEnabled'), 'true');
      assert.equal($('#notificationToggle').classList.contains('active'), true);
      assert.equal($('.notification-trigger').style.display, 'block');
      assert.match($('#permissionStatus').textContent, /✅ 已授權/);

      const background = $('input[name="notificationTrigger"][value="background"]');
      background.checked = true;
      background.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      assert.equal(page.window.localStorage.getItem('notificationTriggerMode'), 'background');

      $('#notificationToggle').click();
      assert.equal(page.window.localStorage.getItem('notificationsEnabled'), 'false');
      assert.equal($('.notification-actions').style.display, 'none');
    }, { permission: 'default', answer: 'granted' });
  });

  test('a denied permission is shown as denied, asks nothing and leaves the switch off', async () => {
    await withPanel(async ({ page, $, notes }) => {
      $('#notificationToggle').click();
      await S.settle(page);
      $('#notificationToggle').click();
      await S.settle(page);
      assert.equal(notes.requests, 0, 'no request, no retry');
      assert.equal($('#notificationToggle').classList.contains('active'), false);
      assert.equal($('#permissionStatus').className, 'permission-status status-denied');
      assert.match(page.toasts().at(-1).textContent, /瀏覽器已封鎖通知/);
      assert.equal(page.window.localStorage.getItem('notificationsEnabled'), null, 'nothing stored');
    }, { permission: 'denied' });
  });

  test('a refused request warns that permission is needed', async () => {
    await withPanel(async ({ page, $ }) => {
      $('#notificationToggle').click();
      await S.settle(page);
      assert.match(page.toasts().at(-1).textContent, /需要通知權限/);
      assert.equal($('#notificationToggle').classList.contains('active'), false);
    }, { permission: 'default', answer: 'default' });
  });

  test('the test works while switched off when granted, and explains otherwise', async () => {
    await withManager(async ({ manager, notes, alerts }) => {
      manager.testNotification();
      assert.equal(notes.shown[0].options.tag, 'mcp-test');
      assert.equal(notes.shown[0].title, '測試通知');
      assert.deepEqual(alerts, []);
    });
    await withManager(async ({ manager, alerts }) => {
      manager.testNotification();
      assert.deepEqual(alerts, ['請先授權通知權限']);
    }, { permission: 'default' });
    await withPanel(async ({ $, manager, alerts }) => {
      assert.equal($('#permissionStatus').className, 'permission-status status-unsupported');
      assert.equal($('#notificationToggle').disabled, true);
      manager.testNotification();
      assert.deepEqual(alerts, ['您的瀏覽器不支援通知功能']);
    }, { withNotifications: false });
  });
});
