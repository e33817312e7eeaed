'use strict';
// Shared pieces of the feedback page's end-to-end tests and benchmark: the real
// server started through the official MCP client, headless chromium on the
// served page, and small waits. Not a test file itself.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REPO, DESKTOP_BIN, launchBrowser, connectMcp } = require('./support/launch');
const { step } = require('./support/steps');

const TOOL = 'interactive_feedback';
const CALL_OPTIONS = { timeout: 600000, resetTimeoutOnProgress: true };

function tempDataDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-e2e-'));
}

/**
 * `quillmere mcp` driven by the MCP SDK client. Options: dataDir (kept when
 * given), port (0 = any), env (extra variables).
 */
async function startMcp({ dataDir = null, port = 0, env = {}, fromDisk = true, capabilities = {} } = {}) {
  const ownDir = !dataDir;
  const dir = dataDir || tempDataDir();
  const fullEnv = {
    ...process.env,
    QUILLMERE_DATA_DIR: dir,
    QUILLMERE_UI: 'none',
    QUILLMERE_PORT: String(port),
    // The page files of this checkout, so a stale build cannot hide a page change.
    QUILLMERE_WEB_DIR: path.join(REPO, 'web'),
    ...env,
  };
  if (!fromDisk) delete fullEnv.QUILLMERE_WEB_DIR; // the copies built into the binary
  const started = await connectMcp({ env: fullEnv, clientName: 'quillmere-page-e2e', maxBufferSize: 256 * 1024 * 1024,
    capabilities });
  const { client, transport } = started;
  return {
    ...started,
    dataDir: dir,
    project: path.join(dir, 'project'),
    /** Starts a tool call; resolves with its result, or rejects naming the question it asked. */
    ask(summary, { project = path.join(dir, 'project'), timeout = 600 } = {}) {
      fs.mkdirSync(project, { recursive: true });
      return step(`the call asking "${summary}"`, client.callTool(
        { name: TOOL, arguments: { summary, project_directory: project, timeout } }, undefined, CALL_OPTIONS));
    },
    /** Ends the process the hard way, as a crash or a restart would. */
    kill() {
      const pid = transport.pid;
      if (pid) process.kill(pid, 'SIGKILL');
      return client.close().catch(() => {});
    },
    async close({ keepData = !ownDir } = {}) {
      await client.close().catch(() => {});
      if (!keepData) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Opens the served page and waits until the controller is wired and the channel confirmed. */
async function openPage(browser, base, { viewport = { width: 1280, height: 860 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.goto(`${base}/`);
  await waitReady(page);
  return { context, page, problems };
}

function waitReady(page, timeout = 20000) {
  return page.waitForFunction(
    () => window.feedbackApp && window.feedbackApp.isInitialized && window.feedbackApp.webSocketManager.isReady(),
    null, { timeout },
  );
}

/** Waits until the page shows a waiting session whose summary contains `text`. */
function waitForSummary(page, text, timeout = 20000) {
  return page.waitForFunction(
    (t) => {
      const el = document.getElementById('combinedSummaryContent');
      return el && el.textContent.includes(t) && window.feedbackApp.uiManager.getFeedbackState() === 'waiting_for_feedback';
    },
    text, { timeout },
  );
}

function feedbackState(page) {
  return page.evaluate(() => window.feedbackApp.uiManager.getFeedbackState());
}

/** The texts of the toasts shown since the page loaded (kept by a small recorder). */
async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (node.classList && node.classList.contains('message')) window.__toasts.push(node.textContent);
        }
      }
    }).observe(document.body, { childList: true });
  });
}

function toasts(page) {
  return page.evaluate(() => window.__toasts.slice());
}

/** A PNG of about `size` bytes (a valid image followed by padding chunks' worth of data). */
function pngOfSize(size, seed = 0) {
  const header = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  if (size <= header.length) return header;
  const pad = Buffer.alloc(size - header.length);
  for (let i = 0; i < pad.length; i += 1) pad[i] = (i * 31 + seed) & 0xff;
  return Buffer.concat([header, pad]);
}

function textOf(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}

function imagesOf(result) {
  return result.content.filter((c) => c.type === 'image');
}

/** Runs `fn(server)` against a fresh MCP server; a failure carries the end of the server's log. */
async function withServer(fn, options) {
  const server = await startMcp(options);
  try {
    await fn(server);
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log.text.slice(-3000)}`;
    throw error;
  } finally {
    await server.close();
  }
}

module.exports = {
  withServer,
  DESKTOP_BIN,
  tempDataDir, startMcp, launchBrowser, openPage, waitReady, waitForSummary, feedbackState,
  recordToasts, toasts, pngOfSize, textOf, imagesOf,
};
