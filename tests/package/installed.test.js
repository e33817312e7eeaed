'use strict';
// The programs as the package installs them (QUILLMERE_BIN_DIR points into the
// unpacked .deb): they answer --version, and one question goes from the MCP SDK
// client to a scripted page and the reply comes back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { BIN_DIR } = require('../e2e/support/launch');
const { startMcp, openPage } = require('../e2e/server_harness');

test('the installed programs answer --version', () => {
  assert.match(execFileSync(path.join(BIN_DIR, 'quillmere'), ['--version'], { encoding: 'utf8' }), /^quillmere \d+\.\d+\.\d+\n$/);
  assert.match(execFileSync(path.join(BIN_DIR, 'quillmere-desktop'), ['--version'], { encoding: 'utf8' }),
    /^quillmere-desktop \d+\.\d+\.\d+\n$/);
});

test('the installed server completes a feedback round trip with the MCP SDK client', async () => {
  const server = await startMcp();
  try {
    const page = await openPage(server.base);
    const call = server.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/packaged', summary: 'Installed from the package?', timeout: 60 },
    });
    const announced = await page.next('session_updated');
    assert.equal(announced.session_info.project_directory, '/tmp/packaged');
    page.send({ type: 'submit_feedback', feedback: 'installed and working', images: [] });
    const result = await call;
    assert.deepEqual(result.content, [{ type: 'text', text: 'installed and working' }]);
  } finally {
    await server.close();
  }
});
