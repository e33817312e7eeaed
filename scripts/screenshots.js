'use strict';
/*
 * Screenshots of the feedback page for looking at the finished look:
 * chromium at 1200×800, 768 and 480 px wide in both layouts, the settings tab
 * with the sound and notification cards, the sound-name dialog, and the desktop
 * window at its default size on the workspace and on the settings tab; each in zh-TW and en.
 *
 *   scripts/screenshots [folder]        (default: screenshots/ in the repository, not committed)
 *
 * Needs a build (scripts/build); ImageMagick's `import` and xdotool (both installed by
 * scripts/bootstrap) take the desktop window's picture. Runs itself under xvfb-run when no
 * display is set.
 * A demo server (`quillmere serve --demo`) with its own data folder serves the page.
 */
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..');
if (!process.env.DISPLAY) {
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', process.execPath, __filename, ...process.argv.slice(2)],
    { stdio: 'inherit' });
  process.exit(run.status ?? 1);
}

const { chromium } = require('playwright-core');
const { BIN_DIR, CHROMIUM_ARGS, waitForListening, storeSettings } = require(path.join(REPO, 'tests', 'e2e', 'support', 'launch'));

const OUT = path.resolve(process.argv[2] || path.join(REPO, 'screenshots'));
const LANGUAGES = ['zh-TW', 'en'];
const LAYOUTS = ['combined-vertical', 'combined-horizontal'];
const WIDTHS = [[1200, 800], [768, 900], [480, 900]];

async function startServer() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-screenshots-'));
  const server = spawn(path.join(BIN_DIR, 'quillmere'), ['serve', '--demo', '--port', '0'], {
    env: { ...process.env, QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'none', QUILLMERE_WEB_DIR: path.join(REPO, 'web') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  const base = await waitForListening(server.stderr, { exited });
  return { base, stop: () => server.kill('SIGTERM'), dataDir };
}


async function waitReady(page) {
  await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.isInitialized, null, { timeout: 20000 });
  await page.waitForTimeout(400); // fonts and the first paint of late cards
}

/** Where the settings tab's button is in a 1200 × 800 window (the desktop window clicks there). */
async function settingsTabCentre(browser, base) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(`${base}/`);
  await waitReady(page);
  const box = await page.locator('.tab-button[data-tab="settings"]').boundingBox();
  await page.close();
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

async function browserShots(browser, base, language, shots) {
  for (const layout of LAYOUTS) {
    await storeSettings(base, { language, layoutMode: layout });
    for (const [width, height] of WIDTHS) {
      const page = await browser.newPage({ viewport: { width, height } });
      await page.goto(`${base}/`);
      await waitReady(page);
      const name = `chromium-${language}-${layout.replace('combined-', '')}-${width}.png`;
      await page.screenshot({ path: path.join(OUT, name) });
      shots.push(name);
      if (layout === 'combined-vertical') {
        await page.click('.tab-button[data-tab="settings"]');
        await page.waitForTimeout(200);
        const settings = `chromium-${language}-settings-${width}.png`;
        await page.screenshot({ path: path.join(OUT, settings), fullPage: true });
        shots.push(settings);
      }
      await page.close();
    }
  }
  // The sound card switched on, one upload listed, and the name dialog open.
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(`${base}/`);
  await waitReady(page);
  await page.click('.tab-button[data-tab="settings"]');
  if (!(await page.isVisible('#audioNotificationEnabled.active'))) await page.click('#audioNotificationEnabled');
  await page.locator('#audioManagementContainer').scrollIntoViewIfNeeded();
  const cards = `chromium-${language}-sound-and-notification-cards.png`;
  await page.locator('#audioManagementContainer').screenshot({ path: path.join(OUT, cards) });
  shots.push(cards);
  await page.setInputFiles('#audioUploadInput', { name: 'door bell.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') });
  await page.waitForSelector('#audioNameInput');
  await page.waitForTimeout(300);
  const dialog = `chromium-${language}-sound-name-dialog.png`;
  await page.screenshot({ path: path.join(OUT, dialog) });
  shots.push(dialog);
  await page.keyboard.press('Escape');
  // Keyboard focus: the first controls of the page reached with Tab.
  await page.click('.tab-button[data-tab="combined"]');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const focus = `chromium-${language}-keyboard-focus.png`;
  await page.screenshot({ path: path.join(OUT, focus) });
  shots.push(focus);
  await page.close();
}

function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8' });
}

function grabWindow(windowId, name, shots) {
  const grab = spawnSync('import', ['-window', windowId || 'root', path.join(OUT, name)], { encoding: 'utf8' });
  if (grab.status !== 0) throw new Error('import failed: ' + grab.stderr);
  shots.push(name);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the desktop window on `url`; resolves once it has loaded the page. */
function startDesktop(url) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-screenshots-desktop-'));
  const shell = spawn(path.join(BIN_DIR, 'quillmere-desktop'), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
      MCP_WEB_URL: url, QUILLMERE_SHELL_TRACE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const stop = () => {
    shell.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  };
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      stop();
      reject(new Error('the desktop window did not load the page:\n' + text.slice(-2000)));
    }, 60000);
    shell.stderr.on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes(`loaded ${url}`)) {
        clearTimeout(timer);
        resolve({ pid: shell.pid, stop });
      }
    });
  });
}

/** The desktop window on the workspace, then on the settings tab scrolled to its last cards. */
async function desktopShot(base, language, settingsTab, shots) {
  const desktop = await startDesktop(`${base}/`);
  try {
    await sleep(3000); // the page starts its components and draws after the load event
    const windowId = (xdotool('search', '--onlyvisible', '--pid', String(desktop.pid)).stdout || '').trim().split('\n').pop();
    grabWindow(windowId, `desktop-${language}-1200.png`, shots);
    xdotool('mousemove', '--window', windowId, String(settingsTab.x), String(settingsTab.y), 'click', '1');
    await sleep(1000);
    xdotool('mousemove', '--window', windowId, '600', '500', 'click', '--repeat', '20', '--delay', '30', '5'); // wheel down
    await sleep(1000);
    grabWindow(windowId, `desktop-${language}-settings-1200.png`, shots);
  } finally {
    desktop.stop();
  }
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const shots = [];
  try {
    for (const language of LANGUAGES) {
      await browserShots(browser, server.base, language, shots);
      await storeSettings(server.base, { language, layoutMode: 'combined-vertical' });
      await desktopShot(server.base, language, await settingsTabCentre(browser, server.base), shots);
    }
  } finally {
    await browser.close();
    server.stop();
    fs.rmSync(server.dataDir, { recursive: true, force: true });
  }
  console.log(`${shots.length} screenshots in ${OUT}:\n  ${shots.join('\n  ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
