'use strict';
// Server-sent events as the three model APIs stream them.

function startStream(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
}

/** One event: `event:` line when named (Anthropic, OpenAI), else data only (Gemini). */
function sendEvent(res, data, event) {
  if (event) res.write(`event: ${event}\n`);
  res.write(`data: ${JSON.stringify(data)}\n\n`);
}

function sendJson(res, data, status = 200) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(data));
}

module.exports = { startStream, sendEvent, sendJson };
