'use strict';
// Anthropic Messages: POST /v1/messages (streamed when the request asks) and
// POST /v1/messages/count_tokens.
const { startStream, sendEvent, sendJson } = require('./sse');

const name = 'anthropic';

function handles(method, path) {
  return method === 'POST' && /^\/v1\/messages(\/count_tokens)?(\?|$)/.test(path);
}

function toolNames(body) {
  return (body.tools || []).map((tool) => tool.name).filter(Boolean);
}

function isConversation(path) {
  return !path.includes('/count_tokens');
}

function blocksOf(message) {
  return typeof message.content === 'string' ? [{ type: 'text', text: message.content }] : message.content || [];
}

/** The feedback tool's results in the order the conversation carries them. */
function toolResults(body, toolName) {
  const calls = new Set();
  const results = [];
  for (const message of body.messages || []) {
    for (const block of blocksOf(message)) {
      if (block.type === 'tool_use' && block.name === toolName) calls.add(block.id);
      if (block.type !== 'tool_result' || !calls.has(block.tool_use_id)) continue;
      const content = typeof block.content === 'string' ? [{ type: 'text', text: block.content }] : block.content || [];
      results.push({
        text: content.filter((c) => c.type === 'text').map((c) => c.text),
        images: content
          .filter((c) => c.type === 'image')
          .map((c) => ({ mimeType: c.source && c.source.media_type, data: c.source && c.source.data, source: c.source && c.source.type })),
        isError: Boolean(block.is_error),
        raw: block,
      });
    }
  }
  return results;
}

function message(body, content, stopReason) {
  return {
    id: `msg_${Date.now()}`,
    type: 'message',
    role: 'assistant',
    model: body.model || 'stand-in',
    content,
    stop_reason: stopReason,
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 10, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
  };
}

function answer(res, body, block, stopReason) {
  if (!body.stream) {
    sendJson(res, message(body, [block], stopReason));
    return;
  }
  startStream(res);
  sendEvent(res, { type: 'message_start', message: message(body, [], null) }, 'message_start');
  if (block.type === 'text') {
    sendEvent(res, { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }, 'content_block_start');
    sendEvent(res, { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: block.text } }, 'content_block_delta');
  } else {
    sendEvent(res, { type: 'content_block_start', index: 0, content_block: { ...block, input: {} } }, 'content_block_start');
    const delta = { type: 'input_json_delta', partial_json: JSON.stringify(block.input) };
    sendEvent(res, { type: 'content_block_delta', index: 0, delta }, 'content_block_delta');
  }
  sendEvent(res, { type: 'content_block_stop', index: 0 }, 'content_block_stop');
  const end = { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 10 } };
  sendEvent(res, end, 'message_delta');
  sendEvent(res, { type: 'message_stop' }, 'message_stop');
  res.end();
}

function answerAside(req, res, path, body) {
  if (path.includes('/count_tokens')) sendJson(res, { input_tokens: 100 });
  else answer(res, body, { type: 'text', text: 'Noted.' }, 'end_turn');
}

function answerToolCall(req, res, path, body, toolName, args, id) {
  answer(res, body, { type: 'tool_use', id: `toolu_${id}`, name: toolName, input: args }, 'tool_use');
}

function answerText(req, res, path, body, text) {
  answer(res, body, { type: 'text', text }, 'end_turn');
}

module.exports = { name, handles, toolNames, isConversation, toolResults, answerAside, answerToolCall, answerText };
