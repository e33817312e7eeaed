// Throwaway: three questions at once, answered in chromium (zh-TW / en, wide and 480 px).
const { chromium } = require('playwright-core');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const fs = require('node:fs');
(async () => {
  for (const [lang, width] of [['zh-TW', 1100], ['en', 480]]) {
    const dataDir = fs.mkdtempSync('/tmp/look-data-');
    fs.writeFileSync(dataDir + '/settings.json', JSON.stringify({ language: lang }));
    const transport = new StdioClientTransport({ command: process.cwd() + '/build/bin/quillmere', args: ['mcp'], stderr: 'pipe',
      env: { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_PORT: '0' } });
    let log = '';
    const base = new Promise((resolve) => transport.stderr.on('data', (c) => { log += c; const m = /listening on (http:\/\/\S+)/.exec(log); if (m) resolve(m[1]); }));
    const client = new Client({ name: 'refactor-agent', version: '1' });
    await client.connect(transport);
    const url = await base;
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    const page = await browser.newPage({ viewport: { width, height: 760 } });
    await page.goto(url);
    const ask = (project, summary) => client.callTool({ name: 'interactive_feedback', arguments: { project_directory: project, summary } }, undefined, { timeout: 120000 });
    const a = ask('/home/ana/shop', '## Checkout fixed\n\nThe total now includes tax.');
    await page.waitForTimeout(800);
    await page.fill('#combinedFeedbackText', lang === 'en' ? 'Typed for the shop' : '給商店的回覆');
    await page.waitForTimeout(700);
    const b = ask('/home/ana/blog', '## Blog theme\n\nDark mode added.');
    const c = ask('/srv/api', '## API\n\nRate limits in place.');
    await page.waitForTimeout(1200);
    await page.screenshot({ path: `/tmp/look/inbox-${lang}-${width}.png` });
    console.log(lang, 'title:', await page.title());
    // Switch to the blog, type, come back: each keeps its text.
    await page.click('#inboxList [data-session-id] >> nth=1');
    await page.waitForTimeout(1200);
    console.log('after switch:', JSON.stringify(await page.inputValue('#combinedFeedbackText')));
    await page.fill('#combinedFeedbackText', lang === 'en' ? 'Typed for the blog' : '給部落格的回覆');
    await page.waitForTimeout(900);
    await page.screenshot({ path: `/tmp/look/inbox-${lang}-${width}-blog.png` });
    await page.click('#inboxList [data-session-id] >> nth=0');
    await page.waitForTimeout(1200);
    console.log('back on shop:', JSON.stringify(await page.inputValue('#combinedFeedbackText')));
    await page.click('#submitBtn');
    const first = await a;
    console.log('shop got:', first.content[0].text);
    await page.waitForTimeout(1200);
    console.log('next up:', JSON.stringify(await page.inputValue('#combinedFeedbackText')), await page.title());
    await page.screenshot({ path: `/tmp/look/inbox-${lang}-${width}-next.png` });
    await browser.close();
    await client.close();
    void b; void c;
  }
})().catch((e) => { console.error(e); process.exit(1); });
