'use strict';
// A host page for the MCP Apps view: the ext-apps AppBridge, bundled from npm,
// shows a view document in a frame that may run scripts and forms only, under a
// policy that allows no network. Used by the view's tests and its benchmark.
const esbuild = require('esbuild');
const { REPO } = require('./launch');

// The host side of MCP Apps, bundled from npm for the page, once per process.
let kit = null;
function hostKit() {
  kit = kit || bundleHostKit();
  return kit;
}

async function bundleHostKit() {
  const built = await esbuild.build({
    stdin: {
      contents: "export { AppBridge, PostMessageTransport } from '@modelcontextprotocol/ext-apps/app-bridge';",
      resolveDir: REPO,
      loader: 'js',
    },
    bundle: true,
    format: 'iife',
    globalName: 'HostKit',
    write: false,
  });
  return built.outputFiles[0].text;
}

// A host page: no network at all, the view in a frame that may run scripts and forms only.
function hostPage(kit) {
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; frame-src 'self' about:; connect-src 'none'">
<style>body{margin:0;font:14px sans-serif;background:#eef}header{padding:8px 12px}iframe{width:760px;height:620px;border:1px solid #99a;background:#fff}</style>
</head><body><header>Assistant host — interactive_feedback</header><div id="slot"></div>
<script>${kit.replace(/<\/script/gi, '<\\/script')}</script>
<script>
window.showView = async function (html, toolArguments, locale = 'en-US') {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-forms');
  document.getElementById('slot').appendChild(frame);
  const bridge = new HostKit.AppBridge(null, { name: 'test-host', version: '1.0.0' },
    { serverTools: {}, message: { text: {} }, updateModelContext: { text: {}, image: {} } },
    { hostContext: { locale, theme: 'light' } });
  bridge.oncalltool = (params) => window.hostCallTool(params);
  // What the view puts into the conversation and the model's context.
  bridge.onmessage = async (params) => { await window.hostHeard('message', params); return {}; };
  bridge.onupdatemodelcontext = async (params) => { await window.hostHeard('context', params); return {}; };
  bridge.oninitialized = () => bridge.sendToolInput({ arguments: toolArguments });
  window.viewBridge = bridge;
  await bridge.connect(new HostKit.PostMessageTransport(frame.contentWindow, frame.contentWindow));
  window.renderStartedAt = performance.timeOrigin + performance.now();  // for the benchmark
  frame.srcdoc = html;
};
</script></body></html>`;
}

// Shows the view in a host page on `page` (no network: every request is
// aborted and listed), its tool calls carried by `client`. `heard` collects
// what the view sent into the conversation and the model's context; the
// host speaks `locale`.
async function showView(page, client, html, toolArguments, locale = 'en-US') {
  const requests = [];
  await page.route('**/*', (route) => {
    requests.push(route.request().url());
    return route.abort();
  });
  const calls = [];
  await page.exposeFunction('hostCallTool', async (params) => {
    calls.push(params.name);
    // The view's own progress token stays with the view: the host asks for none.
    return client.callTool({ name: params.name, arguments: params.arguments });
  });
  const heard = [];
  await page.exposeFunction('hostHeard', (kind, params) => heard.push({ kind, params }));
  await page.setContent(hostPage(await hostKit()));
  await page.evaluate(([document, args, language]) => window.showView(document, args, language), [html, toolArguments, locale]);
  return { page, view: page.frameLocator('iframe'), calls, requests, heard };
}

module.exports = { showView };
