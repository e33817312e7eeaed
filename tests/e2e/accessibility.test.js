'use strict';
// The feedback page for people who read it with a screen reader or move through it with
// the keyboard, in chromium on the real server: axe-core's checks on the workspace and the
// settings tab in two languages, every control reached with Tab and showing its focus ring,
// and the statistics tab kept off the status line at each width the page is drawn for.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const S = require('./feedback-support');
const { storeSettings } = require('./support/launch');

const LONG = { timeout: 180000 };
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Moderate by axe's measure, but what a screen reader's user moves through the page by:
// content outside every landmark, landmarks doubled or misplaced, skipped heading levels.
const STRUCTURE_RULES = [
  'region', 'heading-order', 'page-has-heading-one', 'landmark-one-main', 'landmark-unique',
  'landmark-no-duplicate-banner', 'landmark-no-duplicate-contentinfo', 'landmark-no-duplicate-main',
  'landmark-banner-is-top-level', 'landmark-contentinfo-is-top-level', 'landmark-main-is-top-level',
  'landmark-complementary-is-top-level',
];

// What a summary can hold: headings, a link, code, a quotation and a table.
const SUMMARY = [
  '## Parser split',
  'I split the parser; see [the notes](https://example.com/notes) and `parse_block()`.',
  '> The old entry point stays for one release.',
  '| file | lines |\n|---|---|\n| parser.c | 420 |',
  '```\nmake check\n```',
].join('\n\n');

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});


/** The page in `language` and `layout`, once its question is shown and its later scripts have run. */
async function openAt(base, { language = 'en', layout = 'combined-vertical', viewport = { width: 1200, height: 800 } } = {}) {
  await storeSettings(base, { language, layoutMode: layout });
  // axe goes in as an inline script, which the page's own policy forbids; the test's
  // context sets the policy aside (playwright: browser.newContext, option bypassCSP).
  const context = await browser.newContext({ viewport, bypassCSP: true });
  const page = await context.newPage();
  await page.goto(`${base}/`);
  await S.waitReady(page);
  await S.waitForSummary(page, 'Parser split');
  await page.evaluate(() => window.Quillmere.LaterScripts.loaded());
  assert.equal(await page.evaluate(() => window.i18nManager.getCurrentLanguage()), language);
  return { context, page };
}

/** axe's violations within `scope` (a selector; the whole page by default), one line per element. */
async function axeViolations(page, scope = null) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (selector) => {
    // A tab fading in or a colour on its way to another has no contrast to measure yet.
    const finite = document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished));
    const result = await window.axe.run(selector || document, { resultTypes: ['violations'] });
    return result.violations.flatMap((rule) => rule.nodes.map((node) => ({
      id: rule.id,
      impact: rule.impact,
      line: `${rule.id} (${rule.impact}) at ${node.target.join(' ')}: ${rule.help}. ` +
        `${(node.failureSummary || '').replace(/\s+/g, ' ')}`,
    })));
  }, scope);
}

/** Asks `summary`, answers it from a page of its own, and resolves once the answer arrived. */
async function answered(server, summary) {
  const call = server.ask(summary);
  const { context, page } = await S.openPage(browser, server.base);
  try {
    await S.waitForSummary(page, summary);
    await page.fill('#combinedFeedbackText', 'done');
    await page.click('#submitBtn');
    assert.equal(S.textOf(await call), 'done');
  } finally {
    await context.close();
  }
}

/** One answered question in the history, then two waiting: the rich summary and one from another project. */
async function twoWaitingOneAnswered(server) {
  await answered(server, 'warm-up');
  server.ask(SUMMARY).catch(() => {});
  await waitInbox(server.base, 1);
  server.ask('a second question', { project: path.join(server.dataDir, 'other') }).catch(() => {});
  await waitInbox(server.base, 2);
}

async function waitInbox(base, count) {
  for (;;) {
    const { questions } = await (await fetch(`${base}/api/inbox`)).json();
    if (questions.length >= count) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function blocking(violations) {
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || STRUCTURE_RULES.includes(v.id))
    .map((v) => v.line);
}

test('axe finds nothing serious, and no landmark or heading fault, on the workspace and the settings tab, in English and Chinese', LONG, async () => {
  await S.withServer(async (server) => {
    await twoWaitingOneAnswered(server);
    for (const language of ['en', 'zh-TW']) {
      const { context, page } = await openAt(server.base, { language });
      try {
        await page.waitForFunction(() => document.querySelectorAll('#inboxList [data-session-id]').length === 2);
        const found = [];
        const scan = async (where, scope) => {
          for (const line of blocking(await axeViolations(page, scope))) found.push(`${where}: ${line}`);
        };
        await scan('workspace');
        // One toast of each kind, alone, so none hides another's colours.
        for (const kind of ['success', 'info', 'warning', 'error']) {
          await page.evaluate((k) => window.Quillmere.Utils.showMessage(`${k} toast`, k, 120000), kind);
          await scan(`${kind} toast`, '.message');
          await page.evaluate(() => document.querySelectorAll('.message').forEach((toast) => toast.remove()));
        }
        await page.setInputFiles('#combinedImageUploadArea input[type="file"]',
          { name: 'shot.png', mimeType: 'image/png', buffer: S.pngOfSize(2000) });
        await page.waitForSelector('#combinedImageUploadArea .image-preview-item img');
        await scan('workspace with an image', '.feedback-section');
        await page.click('.stats-panel-header');
        await scan('statistics open', '.stats-panel-floating');
        await page.click('.stats-panel-header');
        await page.click('.tab-button[data-tab="settings"]');
        await page.waitForSelector('#tab-settings.active');
        await page.waitForFunction(
          () => ['promptManagementContainer', 'audioManagementContainer', 'notificationSettingsContainer']
            .every((id) => document.getElementById(id).childElementCount > 0) &&
            document.getElementById('sessionHistoryList').childElementCount > 0,
        );
        await scan('settings');
        assert.deepEqual(found, [], `${language}:\n${found.join('\n')}`);
      } finally {
        await context.close();
      }
    }
  });
});

/**
 * Presses Tab until the focus comes round again; resolves with the controls of the shown tab
 * that Tab never reached and, for each one it reached, a focus ring that cannot be seen.
 */
async function walkWithTab(page) {
  await page.evaluate(() => {
    // Toasts come and go by themselves; one may stand over a control for a moment.
    document.querySelectorAll('.message').forEach((toast) => toast.remove());
    document.activeElement.blur();
    window.__reached = new Set();
  });
  const problems = [];
  for (let presses = 0; presses < 400; presses += 1) {
    await page.keyboard.press('Tab');
    const step = await page.evaluate(() => {
      const describe = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}` +
        (el.dataset.tab ? `[data-tab=${el.dataset.tab}]` : '') + ` "${(el.textContent || el.value || '').replace(/\s+/g, ' ').trim().slice(0, 30)}"`;
      const el = document.activeElement;
      if (!el || el === document.body) return { skip: true };
      if (window.__reached.has(el)) return { round: true };
      window.__reached.add(el);
      const style = getComputedStyle(el);
      const width = parseFloat(style.outlineWidth) || 0;
      const outline = style.outlineStyle !== 'none' && width >= 1;
      if (!el.matches(':focus-visible')) return { problem: `${describe(el)}: not :focus-visible` };
      if (!outline && style.boxShadow === 'none') return { problem: `${describe(el)}: neither outline nor shadow when focused` };
      const reach = outline ? Math.max(0, parseFloat(style.outlineOffset) + width) : 0;
      const r = el.getBoundingClientRect();
      const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
      for (let box = el.parentElement; box; box = box.parentElement) {
        const s = getComputedStyle(box);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const b = box.getBoundingClientRect();
        const left = b.left + box.clientLeft;
        const top = b.top + box.clientTop;
        if (ring.left < left - 0.5 || ring.top < top - 0.5 ||
            ring.right > left + box.clientWidth + 0.5 || ring.bottom > top + box.clientHeight + 0.5) {
          return { problem: `${describe(el)}: ring cut off by ${describe(box)}` };
        }
      }
      // The middle of what the window shows of it: a control taller than the window is only partly in view.
      const top = Math.max(r.top, 0);
      const bottom = Math.min(r.bottom, window.innerHeight);
      const hit = bottom > top && document.elementFromPoint((r.left + r.right) / 2, (top + bottom) / 2);
      if (!hit) return { problem: `${describe(el)}: out of view when focused` };
      if (!el.contains(hit) && !hit.contains(el)) return { problem: `${describe(el)}: covered by ${describe(hit)}` };
      return {};
    });
    if (step.round) break;
    if (step.problem) problems.push(step.problem);
  }
  const missed = await page.evaluate(() => {
    // A role of button promises the keyboard too, whatever its tabindex says.
    const controls = [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex], [role="button"]')]
      .filter((el) => (el.tabIndex >= 0 || el.getAttribute('role') === 'button') && !el.disabled &&
        el.checkVisibility({ visibilityProperty: true }));
    // Tab stops once in a group of radio buttons, on the chosen one.
    const radios = controls.filter((el) => el.type === 'radio');
    const stops = controls.filter((el) => el.type !== 'radio' ||
      el === (radios.find((r) => r.name === el.name && r.checked) || radios.find((r) => r.name === el.name)));
    return stops.filter((el) => !window.__reached.has(el))
      .map((el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.replace(/\s+/g, ' ').trim().slice(0, 30)}"`);
  });
  return { missed, problems };
}

/** Resolves once `selector`'s subtree has gone `ms` without a change (a list drawn again replaces its controls). */
function quietFor(page, selector, ms) {
  return page.evaluate(([sel, quiet]) => new Promise((resolve) => {
    let timer = null;
    const observer = new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(done, quiet);
    });
    function done() {
      observer.disconnect();
      resolve();
    }
    observer.observe(document.querySelector(sel), { childList: true, subtree: true });
    timer = setTimeout(done, quiet);
  }), [selector, ms]);
}

/** Tabs to the control matching `selector`; fails when Tab comes round without reaching it. */
async function tabTo(page, selector) {
  for (let presses = 0; presses < 400; presses += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
  }
  assert.fail(`Tab never reached ${selector}`);
}

test('the keyboard alone reaches and works every control of the workspace and the settings tab, each showing its focus ring', LONG, async () => {
  await S.withServer(async (server) => {
    await twoWaitingOneAnswered(server);
    for (const viewport of [{ width: 1200, height: 800 }, { width: 480, height: 900 }]) {
      const { context, page } = await openAt(server.base, { viewport });
      try {
        const where = `${viewport.width}×${viewport.height}`;
        await page.setInputFiles('#combinedImageUploadArea input[type="file"]',
          { name: 'shot.png', mimeType: 'image/png', buffer: S.pngOfSize(2000) });
        await page.waitForSelector('#combinedImageUploadArea .image-remove-btn');
        const workspace = await walkWithTab(page);
        assert.deepEqual(workspace, { missed: [], problems: [] }, `workspace at ${where}`);

        // The upload prompt, the statistics tab and the tab buttons answer Enter.
        await tabTo(page, '#combinedImageUploadArea .upload-text');
        const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
        await page.keyboard.press('Enter');
        await chooser;
        await tabTo(page, '.stats-panel-header');
        await page.keyboard.press('Enter');
        assert.equal(await page.getAttribute('.stats-panel-header', 'aria-expanded'), 'true', `statistics at ${where}`);
        await page.keyboard.press('Enter');
        await tabTo(page, '.tab-button[data-tab="settings"]');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#tab-settings.active');
        await page.waitForFunction(() => document.getElementById('sessionHistoryList').childElementCount > 0);
        await quietFor(page, '#sessionHistoryList', 500); // the list may be drawn again as the history loads

        const settings = await walkWithTab(page);
        assert.deepEqual(settings, { missed: [], problems: [] }, `settings at ${where}`);
      } finally {
        await context.close();
      }
    }
  });
});

test('the statistics tab, folded or open, never covers the status line at any scroll position, in either layout', LONG, async () => {
  await S.withServer(async (server) => {
    server.ask(SUMMARY).catch(() => {});
    const covered = [];
    for (const layout of ['combined-vertical', 'combined-horizontal']) {
      for (const viewport of [{ width: 1200, height: 800 }, { width: 768, height: 900 }, { width: 480, height: 900 }]) {
        const { context, page } = await openAt(server.base, { layout, viewport });
        try {
          for (const open of [false, true]) {
            if (open) await page.click('.stats-panel-header');
            const hits = await page.evaluate(async () => {
              const finite = document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity);
              await Promise.all(finite.map((a) => a.finished)); // the panel's opening
              const tab = document.querySelector('.stats-panel-floating');
              const footer = document.querySelector('.footer');
              const found = [];
              const last = document.documentElement.scrollHeight - window.innerHeight;
              for (let y = 0; ; y = Math.min(y + 40, last)) {
                window.scrollTo(0, y);
                await new Promise(requestAnimationFrame);
                const t = tab.getBoundingClientRect();
                const f = footer.getBoundingClientRect();
                if (Math.min(t.bottom, f.bottom) - Math.max(t.top, f.top) > 0 &&
                    Math.min(t.right, f.right) - Math.max(t.left, f.left) > 0) {
                  found.push(`scrolled ${y}: tab ${Math.round(t.left)}–${Math.round(t.right)} × ${Math.round(t.top)}–${Math.round(t.bottom)}, ` +
                    `status line ${Math.round(f.left)}–${Math.round(f.right)} × ${Math.round(f.top)}–${Math.round(f.bottom)}`);
                }
                if (y >= last) return found;
              }
            });
            for (const hit of hits) covered.push(`${layout} ${viewport.width}×${viewport.height} ${open ? 'open' : 'folded'}, ${hit}`);
          }
        } finally {
          await context.close();
        }
      }
    }
    assert.deepEqual(covered, []);
  });
});
