const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
(async () => {
  const dataDir = fs.mkdtempSync('/tmp/look-data-');
  fs.writeFileSync(dataDir + '/settings.json', JSON.stringify({ language: 'zh-TW' }));
  const transport = new StdioClientTransport({ command: process.cwd() + '/build/bin/quillmere', args: ['mcp'], stderr: 'pipe',
    env: { ...process.env, DISPLAY: ':77', QUILLMERE_DATA_DIR: dataDir, QUILLMERE_UI: 'desktop', QUILLMERE_PORT: '0' } });
  const client = new Client({ name: 'builder-agent', version: '1' });
  await client.connect(transport);
  const ask = (p, s) => client.callTool({ name: 'interactive_feedback', arguments: { project_directory: p, summary: s } }, undefined, { timeout: 60000 }).catch(() => {});
  ask('/home/ana/shop', '## Checkout fixed');
  await new Promise((r) => setTimeout(r, 4000));
  ask('/home/ana/blog', '## Blog theme'); ask('/srv/api', '## API limits');
  await new Promise((r) => setTimeout(r, 1500));
  execFileSync('import', ['-display', ':77', '-window', 'root', '/tmp/look/desktop-inbox.png']);
  console.log(execFileSync('xdotool', ['search', '--name', 'Quillmere', 'getwindowname'], { env: { ...process.env, DISPLAY: ':77' } }).toString());
  await client.close();
})().catch((e) => { console.error(e); process.exit(1); });
