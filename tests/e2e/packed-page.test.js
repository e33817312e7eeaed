'use strict';
// The page as built into the server (a minified script for the start, one for
// what runs once the channel is confirmed, one minified sheet, source maps
// beside them) against the page's own files served one by one
// (QUILLMERE_WEB_DIR): in chromium, under the page's content policy, the two
// must style every element alike and behave alike.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./feedback-support');

const LONG = { timeout: 180000 };
const SUMMARY = '## Packed\n\nA **bold** word, `code`, a [link](https://example.com) and a table:\n\n| a | b |\n|---|---|\n| 1 | 2 |';
// Left out of the comparison: resolved values that follow from the laid-out
// size of a box (and so from texts such as the session id, which differ
// between the two servers), and custom properties, which keep their text as
// written (".2s" for "0.2s"); what they are used for is compared resolved.
const NOT_COMPARED = /^(--.*|width|height|inline-size|block-size|transform-origin|perspective-origin|grid-template-(columns|rows))$/;

let browser;
test.before(async () => {
  browser = await S.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
});

/**
 * Every element's computed style in document order, less what is not compared;
 * script elements (one against many) and toasts (they come and go) are left out.
 */
function computedStyles(page) {
  return page.evaluate((notComparedSource) => {
    const notCompared = new RegExp(notComparedSource);
    const elements = [...document.querySelectorAll('body *')].filter((el) => !el.closest('script, .message'));
    return elements.map((element) => {
      const style = getComputedStyle(element);
      const kept = {};
      for (const name of style) {
        if (!notCompared.test(name)) kept[name] = style.getPropertyValue(name);
      }
      const where = element.id ? `#${element.id}` : `${element.tagName.toLowerCase()}.${element.className}`;
      return { where, style: kept };
    });
  }, NOT_COMPARED.source);
}

/** Waits until every animation and transition that has an end has ended (a pulse that repeats forever goes on). */
function animationsEnded(page) {
  return page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity));
}

/** The served page for one server: what it loaded, published, drew and styled, workspace and settings tab. */
async function observe(server) {
  server.ask(SUMMARY).catch(() => {});
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(event.violatedDirective));
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  try {
    await page.goto(`${server.base}/`);
    await S.waitReady(page);
    await S.waitForSummary(page, 'Packed');
    // The parts that come with the later scripts (the prompt buttons among them) are built.
    await page.waitForFunction(() => window.feedbackApp.deferredStarted && !window.feedbackApp.deferredLoading);
    // The session's card and status bar are drawn a moment later (debounced).
    await page.waitForSelector('#currentSessionId[data-copy-handler="true"]', { state: 'attached' });
    await page.waitForFunction(() => document.getElementById('combinedFeedbackStatusIndicator').style.display === 'block');
    await animationsEnded(page);
    await page.mouse.move(0, 0); // no element is hovered in either page
    const workspace = await computedStyles(page);
    await page.click('.tab-button[data-tab="settings"]');
    await page.waitForSelector('#promptSettingsList');
    await animationsEnded(page); // the tab's fade-in among them
    const settings = await computedStyles(page);
    const seen = await page.evaluate(() => ({
      scripts: [...document.scripts].filter((s) => s.src).map((s) => new URL(s.src).pathname),
      sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname),
      published: Object.keys(window.Quillmere).sort(),
      controller: Object.keys(Object.getPrototypeOf(window.feedbackApp)).sort(),
      summary: document.getElementById('combinedSummaryContent').innerHTML,
      violations: window.__violations,
    }));
    return { ...seen, workspace, settings, problems, page, context };
  } catch (error) {
    await context.close();
    throw error;
  }
}

// A zero offset is the same in any unit: a minifier may write `none` for a
// background, whose position then resolves as 0px where it was 0%.
function sameValue(a, b) {
  const zero = (value) => String(value).replace(/(^|[\s(,])0(?:%|px)(?=$|[\s),])/g, '$10px');
  return zero(a) === zero(b);
}

function differences(left, right) {
  const found = [];
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const a = left[i];
    const b = right[i];
    if (!a || !b || a.where !== b.where) {
      found.push(`element ${i}: ${a && a.where} against ${b && b.where}`);
      break;
    }
    for (const name of new Set([...Object.keys(a.style), ...Object.keys(b.style)])) {
      if (!sameValue(a.style[name], b.style[name])) found.push(`${a.where} ${name}: ${a.style[name]} against ${b.style[name]}`);
    }
  }
  return found.slice(0, 10);
}

test('the built-in packed page styles and behaves as the separate page files', LONG, async () => {
  const packedServer = await S.startMcp({ fromDisk: false });
  const apartServer = await S.startMcp({ fromDisk: true });
  let packed = null;
  let apart = null;
  try {
    packed = await observe(packedServer);
    apart = await observe(apartServer);

    assert.equal(packed.scripts.length, 2);
    for (const script of packed.scripts) assert.match(script, /^\/static\/js\/page-[0-9a-f]{16}\.js$/);
    assert.equal(packed.sheets.length, 1);
    assert.match(packed.sheets[0], /^\/static\/css\/page-[0-9a-f]{16}\.css$/);
    assert.ok(apart.scripts.length > 10);

    for (const observed of [packed, apart]) {
      assert.deepEqual(observed.problems, []);
      assert.deepEqual(observed.violations, []);
    }
    assert.deepEqual(packed.published, apart.published);
    assert.deepEqual(packed.controller, apart.controller);
    assert.equal(packed.summary, apart.summary);
    assert.match(packed.summary, /<strong>bold<\/strong>/);
    assert.ok(packed.workspace.length > 100);
    assert.deepEqual(differences(packed.workspace, apart.workspace), []);
    assert.deepEqual(differences(packed.settings, apart.settings), []);

    // The packed files name their maps; the maps are served beside them and
    // lead to the page's own files, which the server serves too.
    for (const file of [...packed.scripts, ...packed.sheets]) {
      const text = await (await packed.page.request.get(`${packedServer.base}${file}`)).text();
      const mapName = /sourceMappingURL=(\S+?)(?: \*\/)?\s*$/.exec(text)[1];
      const answer = await packed.page.request.get(`${packedServer.base}${file.replace(/[^/]+$/, mapName)}`);
      assert.equal(answer.status(), 200, `${mapName} is served`);
      const map = await answer.json();
      const source = map.sources.find((name) => /(app|marked\.umd)\.js$|styles\.css$/.test(name));
      assert.ok(source, `${mapName} leads to the page's files: ${map.sources.join(', ')}`);
      assert.equal((await packed.page.request.get(`${packedServer.base}${map.sourceRoot}${source}`)).status(), 200);
    }
  } finally {
    for (const observed of [packed, apart]) if (observed) await observed.context.close();
    await packedServer.close();
    await apartServer.close();
  }
});
