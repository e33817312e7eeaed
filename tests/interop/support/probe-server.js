#!/usr/bin/env node
'use strict';
// A minimal MCP stdio server for learning what a client does with a tool result:
// its one tool, interactive_feedback, answers at once with a text that carries
// markup and a 1×1 PNG (none with PROBE_IMAGE=0), with `structuredContent`
// beside them when PROBE_STRUCTURED=1. It speaks both handshakes (initialize, and server/discover
// with per-request _meta). Run it under mcp-tap.js to log what the client sends.
const readline = require('node:readline');

const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const TEXT = '<b>ok</b> & done';
const structured = process.env.PROBE_STRUCTURED === '1';
const withImage = process.env.PROBE_IMAGE !== '0';
const serverInfo = { name: 'probe', version: '1.0.0' };
const tool = {
  name: 'interactive_feedback',
  description: 'Ask the person and return their reply.',
  annotations: { readOnlyHint: true },
  inputSchema: { type: 'object', properties: { project_directory: { type: 'string' }, summary: { type: 'string' }, timeout: { type: 'integer' } } },
  ...(structured ? { outputSchema: { type: 'object', properties: { status: { type: 'string' }, reply: { type: 'string' } } } } : {}),
};

function send(message) {
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', ...message }) + '\n');
}

function result(request, body) {
  // A request that names the newer protocol in its _meta gets the newer result shape.
  const newer = Boolean(request.params && request.params._meta && request.params._meta['io.modelcontextprotocol/protocolVersion']);
  send({ id: request.id, result: newer ? { ...body, resultType: 'complete' } : body });
}

const handlers = {
  initialize: (request) => result(request, {
    protocolVersion: request.params.protocolVersion, capabilities: { tools: {} }, serverInfo,
  }),
  'server/discover': (request) => result(request, {
    supportedVersions: ['2026-07-28'], capabilities: { tools: {} }, ttlMs: 3600000, cacheScope: 'private', _meta: { 'io.modelcontextprotocol/serverInfo': serverInfo },
  }),
  'tools/list': (request) => result(request, { tools: [tool], ttlMs: 3600000, cacheScope: 'private' }),
  'tools/call': (request) => result(request, {
    content: [{ type: 'text', text: TEXT }, ...(withImage ? [{ type: 'image', data: PNG_BASE64, mimeType: 'image/png' }] : [])],
    ...(structured ? { structuredContent: { status: 'replied', reply: TEXT, images: { count: withImage ? 1 : 0 } } } : {}),
    isError: false,
  }),
  ping: (request) => result(request, {}),
};

readline.createInterface({ input: process.stdin, crlfDelay: Infinity }).on('line', (line) => {
  const request = JSON.parse(line);
  if (request.id === undefined) return; // notifications need no answer
  const handler = handlers[request.method];
  if (handler) handler(request);
  else send({ id: request.id, error: { code: -32601, message: `no method ${request.method}` } });
});
