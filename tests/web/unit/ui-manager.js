'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { REPO } = require('../harness');
const S = require('./feedback-page-setup');

const SCRIPTS = [...S.VENDOR, ...S.FOUNDATION, ...S.SUMMARY, S.UI];

async function withUi(fn, { scripts = SCRIPTS, globals = {}, options = {} } = {}) {
  const page = await S.markupPage(scripts, { globals });
  try {
    const ui = new page.Q.UIManager(options);
    await fn(page, ui);
  } finally {
    page.close();
  }
}

test.describe('UIManager feedback state', () => {
  test('controls follow each state at once', async () => {
    const cases = [
      ['waiting_for_feedback', '提交回饋', 'btn btn-primary', false],
      ['processing', '處理中...', 'btn btn-secondary', true],
      ['feedback_submitted', '已提交', 'btn btn-success', true],
    ];
    await withUi(async (page, ui) => {
      const doc = page.document;
      for (const [state, text, classes, locked] of cases) {
        ui.setFeedbackState(state, 'sess-1');
        const button = doc.getElementById('submitBtn');
        assert.equal(button.textContent, text, state);
        assert.equal(button.className, classes, state);
        assert.equal(button.disabled, locked, state);
        assert.equal(doc.getElementById('combinedFeedbackText').disabled, locked, state);
        for (const id of ['combinedImageUploadArea', 'feedbackImageUploadArea']) {
          assert.equal(doc.getElementById(id).classList.contains('disabled'), locked, `${state} ${id}`);
        }
      }
    });
  });

  test('an unknown state leaves the button alone and locks the input', async () => {
    await withUi(async (page, ui) => {
      ui.setFeedbackState('processing');
      ui.setFeedbackState('something-else');
      const button = page.document.getElementById('submitBtn');
      assert.equal(button.className, 'btn btn-secondary');
      assert.equal(page.document.getElementById('combinedFeedbackText').disabled, true);
    });
  });

  test('three quick changes redraw the indicators once, with the last state', async () => {
    await withUi(async (page, ui) => {
      const indicator = page.document.getElementById('combinedFeedbackStatusIndicator');
      const seen = [];
      const observer = new page.window.MutationObserver(() => seen.push(indicator.className));
      observer.observe(indicator, { attributes: true, attributeFilter: ['class'] });
      ui.setFeedbackState('processing');
      page.clock.tick(30);
      ui.setFeedbackState('feedback_submitted');
      page.clock.tick(30);
      ui.setFeedbackState('processing');
      page.clock.tick(99);
      await page.flush();
      assert.deepEqual(seen, []);
      page.clock.tick(2);
      await page.flush();
      observer.disconnect();
      assert.deepEqual(seen, ['feedback-status-indicator status-processing']);
      assert.equal(indicator.querySelector('.status-title').textContent, '⚙️ 處理中');
      assert.equal(page.document.getElementById('feedbackStatusIndicator').className,
        'feedback-status-indicator status-processing');
    });
  });

  test('the submitted indicator shows the acknowledgement time only when known', async () => {
    await withUi(async (page, ui) => {
      const message = () => page.document.querySelector('#combinedFeedbackStatusIndicator .status-message').textContent;
      ui.setFeedbackState('feedback_submitted');
      page.clock.tick(100);
      assert.equal(message(), '等待下次 MCP 調用');
      const at = page.window.Date.now();
      ui.setLastSubmissionTime(at);
      page.clock.tick(100);
      const local = new page.window.Date(at).toLocaleTimeString();
      assert.equal(message(), `等待下次 MCP 調用 (${local})`);
    });
  });

  test('resetting after a send keeps the text, keeps the box locked and frees the button', async () => {
    await withUi(async (page, ui) => {
      const box = page.document.getElementById('combinedFeedbackText');
      box.value = 'my reply';
      ui.setFeedbackState('processing');
      ui.resetFeedbackForm(false);
      assert.equal(box.value, 'my reply');
      assert.equal(box.disabled, true);
      assert.equal(page.document.getElementById('submitBtn').disabled, false);
      ui.setFeedbackState('waiting_for_feedback');
      ui.resetFeedbackForm(true);
      assert.equal(box.value, '');
      assert.equal(box.disabled, false);
    });
  });
});

test.describe('UIManager summary rendering', () => {
  const cases = [
    {
      name: 'script elements and event handlers are removed',
      markdown: 'Hello <script>window.hacked = 1</script><b onclick="x()">bold</b> <em onmouseover="y()">em</em>',
      absent: ['<script', 'onclick', 'onmouseover', '<b'],
      present: ['Hello', 'bold', '<em>em</em>'],
    },
    {
      name: 'data attributes and images are dropped',
      markdown: '<p data-secret="1" class="keep">text</p>\n\n![alt](http://example.com/x.png)',
      absent: ['data-secret', '<img'],
      present: ['class="keep"', 'text'],
    },
    {
      name: 'tables, strike-through and inline styles survive',
      markdown: '| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ <span>x</span><p style="color: red">red</p>',
      absent: ['<span'],
      present: ['<table>', '<td>1</td>', '<del>old</del>', 'style="color: red"'],
    },
    {
      name: 'javascript: links lose their address',
      markdown: '[click](javascript:alert(1)) <a href="javascript:alert(2)">raw</a>',
      absent: ['javascript:'],
      present: ['click', 'raw'],
    },
    {
      name: 'links open outside the page',
      markdown: '[docs](https://example.com/docs)',
      absent: [],
      present: ['href="https://example.com/docs"', 'target="_blank"', 'rel="noopener noreferrer"'],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withUi(async (page, ui) => {
        ui.updateAISummaryContent(c.markdown);
        for (const id of ['combinedSummaryContent', 'summaryContent']) {
          const html = page.document.getElementById(id).innerHTML;
          for (const bad of c.absent) assert.ok(!html.includes(bad), `${id} still has ${bad}: ${html}`);
          for (const good of c.present) assert.ok(html.includes(good), `${id} lacks ${good}: ${html}`);
        }
        assert.equal(page.window.hacked, undefined);
      });
    });
  }

  test('without the Markdown parser the summary is escaped plain text', async () => {
    await withUi(async (page, ui) => {
      ui.updateAISummaryContent('<b>x</b> & y');
      assert.equal(page.document.getElementById('combinedSummaryContent').innerHTML, '&lt;b&gt;x&lt;/b&gt; &amp; y');
      assert.equal(ui.escapeHtml(undefined), '');
    }, { scripts: [...S.FOUNDATION, ...S.SUMMARY, S.UI] });
  });

  test('a summary that comes before the parser waits for it and draws the newest summary; escaped text if it cannot load', async () => {
    const everyLater = S.servedScripts(S.laterScripts());
    const scripts = [...S.FOUNDATION, 'js/modules/utils/later-scripts.js', ...S.SUMMARY, S.UI];
    for (const { serves, html } of [
      { serves: everyLater, html: /^<h1[^>]*>New<\/h1>\s*$/ },
      { serves: {}, html: /^# New$/ },
    ]) {
      const page = await S.markupPage(scripts, { serves });
      try {
        const ui = new page.Q.UIManager({});
        const area = page.document.getElementById('combinedSummaryContent');
        const older = ui.updateAISummaryContent('# Old');
        const newer = ui.updateAISummaryContent('# New');
        await page.flush();
        assert.equal(area.innerHTML.includes('New'), false, 'nothing is drawn before the page loads its later scripts');
        await page.Q.LaterScripts.load().catch(() => {});
        await Promise.all([older, newer]);
        assert.match(area.innerHTML, html);
        assert.equal(typeof page.window.marked === 'object', Boolean(serves === everyLater));
      } finally {
        page.close();
      }
    }
  });

  test('in the desktop shell a summary link goes to the browser through the bridge', async () => {
    const opened = [];
    const bridge = { openExternal: (url) => { opened.push(url); return Promise.resolve(); } };
    await withUi(async (page, ui) => {
      ui.updateAISummaryContent('[a](https://example.com/a) [b](javascript:alert(1)) [c](mailto:me@example.com)');
      const links = [...page.document.querySelectorAll('#combinedSummaryContent a')];
      assert.equal(links[1].hasAttribute('href'), false, 'the javascript: link keeps no address');
      const results = [];
      for (const link of links.filter((a) => a.hasAttribute('href'))) {
        const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true });
        link.dispatchEvent(event);
        results.push(event.defaultPrevented);
      }
      await page.flush();
      assert.deepEqual(opened, ['https://example.com/a', 'mailto:me@example.com']);
      assert.ok(results.every(Boolean), 'the page itself never follows a summary link in the shell');
    }, { globals: { __QUILLMERE__: bridge } });
  });
});

test.describe('UIManager long summaries', () => {
  // About 130 KB: sections with blank-line-separated code inside fences, lists,
  // tables, quotes, and a reference link whose definition comes at the very end.
  function longSummary() {
    const parts = ['# Start', 'See [the guide][guide] first.'];
    for (let i = 0; i < 1500; i += 1) {
      parts.push(`## Part ${i}`, `Text of part ${i} with *emphasis* and a few more words to make it a line.`);
      if (i % 100 === 7) parts.push('```\nline one\n\n\n## not a heading\n```');
      if (i % 50 === 3) parts.push(`- item ${i}\n- [the guide][guide]\n  - nested`, '| a | b |\n|---|---|\n| 1 | 2 |', '> quoted');
    }
    parts.push('The end.', '[guide]: https://example.com/guide');
    return parts.join('\n\n');
  }

  test('the top shows at once, the rest follows in slices and matches a one-piece rendering', async () => {
    await withUi(async (page, ui) => {
      const text = longSummary();
      assert.ok(text.length > 100000, 'long enough to be drawn in several slices');
      const done = ui.updateAISummaryContent(text);
      const area = page.document.getElementById('combinedSummaryContent');
      const firstCount = area.querySelectorAll('h2').length;
      assert.ok(firstCount > 0 && firstCount < 1500, `first slice holds ${firstCount} parts`);
      assert.equal(area.querySelector('a').getAttribute('href'), 'https://example.com/guide');
      for (let i = 0; i < 100; i += 1) page.clock.tick(1);
      await done;
      assert.equal(area.querySelectorAll('h2').length, 1500);
      assert.equal(area.querySelectorAll('pre').length, 15);
      for (const pre of area.querySelectorAll('pre')) assert.match(pre.textContent, /line one\n\n\n## not a heading/);
      const whole = page.document.createElement('div');
      whole.innerHTML = ui.renderMarkdownSafely(text);
      assert.equal(area.textContent.replace(/\s+/g, ' '), whole.textContent.replace(/\s+/g, ' '));
      // Drawn a part at a time, each slice's box holds what one cleaned parse of the slice gives.
      const Q = page.window.Quillmere;
      const slices = Q.MarkdownSlices.slicesOf(text);
      assert.ok(slices.length > 10);
      const atOnce = page.document.createElement('div');
      slices.forEach((slice) => atOnce.appendChild(Q.SummaryRenderer.slice(slice, true)));
      assert.equal(area.innerHTML, atOnce.innerHTML);
      // The summary tab's area, hidden meanwhile, gets it when the tab is shown.
      const tabArea = page.document.getElementById('summaryContent');
      assert.equal(tabArea.querySelectorAll('h2').length, 0);
      ui.switchTab('summary');
      for (let i = 0; i < 100; i += 1) page.clock.tick(1);
      await S.settle(page);
      assert.equal(tabArea.innerHTML, atOnce.innerHTML);
      ui.switchTab('combined');
      assert.equal(area.innerHTML, atOnce.innerHTML, 'drawn once, not again');
    });
  });

  test('a long summary over another one hides the old one at once and leaves none of it behind', async () => {
    await withUi(async (page, ui) => {
      const drain = async (done) => {
        for (let i = 0; i < 200; i += 1) page.clock.tick(1);
        await done;
      };
      await drain(ui.updateAISummaryContent(longSummary()));
      const next = longSummary().replace(/## Part (\d+)/g, '## Next $1');
      const done = ui.updateAISummaryContent(next);
      const area = page.document.getElementById('combinedSummaryContent');
      const hidden = (el) => el.style.display === 'none' ||
        (el.style.opacity === '0' && el.style.pointerEvents === 'none' && el.getAttribute('aria-hidden') === 'true');
      const shown = Array.from(area.children).filter((el) => !hidden(el));
      assert.ok(shown.length > 0 && shown.every((el) => !/Part \d/.test(el.textContent)), 'only the new top shows');
      await drain(done);
      ui.switchTab('summary');
      await drain(Promise.resolve());
      await S.settle(page);
      for (const id of ['combinedSummaryContent', 'summaryContent']) {
        const el = page.document.getElementById(id);
        assert.equal(el.querySelectorAll('h2').length, 1500, id);
        assert.doesNotMatch(el.textContent, /Part \d/, id);
      }
    });
  });

  test('a banner written over a long summary stops the slices that are still to come', async () => {
    await withUi(async (page, ui) => {
      const done = ui.updateAISummaryContent(longSummary());
      const area = page.document.getElementById('combinedSummaryContent');
      area.textContent = 'banner';
      for (let i = 0; i < 100; i += 1) page.clock.tick(1);
      await done;
      assert.equal(area.textContent, 'banner');
    });
  });

  test('the same summary again is not drawn again unless something replaced it', async () => {
    await withUi(async (page, ui) => {
      ui.updateAISummaryContent('# Same');
      const area = page.document.getElementById('combinedSummaryContent');
      const heading = area.firstChild;
      ui.updateAISummaryContent('# Same');
      assert.equal(area.firstChild, heading);
      area.textContent = 'banner';
      ui.updateAISummaryContent('# Same');
      assert.equal(area.querySelector('h1').textContent, 'Same');
    });
  });
});

test.describe('UIManager tabs and layout', () => {
  test('applying the horizontal layout leaves the body with one class and shows the workspace tab', async () => {
    const modes = [];
    await withUi(async (page, ui) => {
      page.document.body.className = 'layout-combined-vertical extra';
      ui.applyLayoutMode('combined-horizontal');
      assert.equal(page.document.body.getAttribute('class'), 'layout-combined-horizontal');
      const display = (tab) => page.document.querySelector(`.tab-button[data-tab="${tab}"]`).style.display;
      assert.equal(display('combined'), 'inline-block');
      assert.equal(display('feedback'), 'none');
      assert.equal(display('summary'), 'none');
      assert.equal(ui.getCurrentTab(), 'combined');
      assert.deepEqual(modes, ['combined-horizontal']);
    }, { options: { onLayoutModeChange: (m) => modes.push(m) } });
  });

  test('tabs switch panes, the workspace carries the layout class and the first tab is silent', async () => {
    const changes = [];
    await withUi(async (page, ui) => {
      ui.initTabs();
      assert.deepEqual(changes, []);
      const combined = page.document.getElementById('tab-combined');
      assert.ok(combined.classList.contains('active'));
      assert.ok(combined.classList.contains('combined-horizontal'));
      assert.ok(!combined.classList.contains('combined-vertical'));
      page.document.querySelector('.tab-button[data-tab="command"]').click();
      assert.deepEqual(changes, ['command']);
      assert.ok(page.document.getElementById('tab-command').classList.contains('active'));
      assert.ok(!combined.classList.contains('active'));
      const active = [...page.document.querySelectorAll('.tab-button.active')].map((b) => b.dataset.tab);
      assert.deepEqual(active, ['command']);
    }, { options: { layoutMode: 'combined-horizontal', onTabChange: (t) => changes.push(t) } });
  });

  test('the tab the page opens on is not faded in; once left, it fades in when it comes back', async () => {
    const css = fs.readFileSync(path.join(REPO, 'web', 'static', 'css', 'styles.css'), 'utf8');
    assert.match(css, /\.tab-content\.active\.shown-at-load\s*\{\s*animation:\s*none;/);
    await withUi(async (page, ui) => {
      ui.initTabs();
      const combined = page.document.getElementById('tab-combined');
      assert.ok(combined.classList.contains('shown-at-load'), 'the markup\'s first tab opens without the fade');
      assert.ok(combined.classList.contains('active'));
      ui.switchTab('command');
      assert.ok(!combined.classList.contains('shown-at-load'), 'left: it will fade in next time');
      assert.ok(!page.document.getElementById('tab-command').classList.contains('shown-at-load'));
      ui.switchTab('combined');
      assert.ok(combined.classList.contains('active') && !combined.classList.contains('shown-at-load'));
    });
  });

  test('the connection indicator takes the status word and text', async () => {
    await withUi(async (page, ui) => {
      ui.updateConnectionStatus('reconnecting', '重連中... (第2次)');
      assert.equal(page.document.getElementById('connectionIndicator').className, 'connection-indicator reconnecting');
      assert.equal(page.document.getElementById('connectionText').textContent, '重連中... (第2次)');
    });
  });
});
