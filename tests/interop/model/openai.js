'use strict';
// OpenAI Responses: POST /v1/responses, streamed as server-sent events, and
// GET /v1/models for a client that asks which models there are.
const { startStream, sendEvent, sendJson } = require('./sse');

const name = 'openai';

function handles(method, path) {
  return (method === 'POST' && /\/responses(\?|$)/.test(path)) || (method === 'GET' && /\/models(\?|$)/.test(path));
}

/** Function names, also those inside a namespace of tools. */
function toolNames(body) {
  const names = [];
  const walk = (tools, prefix) => {
    for (const tool of tools || []) {
      if (tool.name) names.push(prefix + tool.name);
      if (tool.tools) walk(tool.tools, tool.name ? `${prefix}${tool.name}.` : prefix);
    }
  };
  walk(body.tools, '');
  return names;
}

function isConversation(path) {
  return path.includes('/responses');
}

function callName(item) {
  return item.namespace ? `${item.namespace}.${item.name}` : item.name;
}

function contentOf(output) {
  if (typeof output === 'string') return [{ type: 'input_text', text: output }];
  if (Array.isArray(output)) return output;
  if (output && Array.isArray(output.content)) return output.content;
  return [];
}

function imageOf(part) {
  const url = typeof part.image_url === 'string' ? part.image_url : part.image_url && part.image_url.url;
  const match = /^data:([^;,]+);base64,(.*)$/s.exec(url || '');
  return match ? { mimeType: match[1], data: match[2] } : { mimeType: null, data: null, url };
}

/**
 * The feedback tool's results in order. An image the client moved out of the
 * function output into a user message right after it counts as that result's
 * (`images` lists where each came from).
 */
function toolResults(body, toolName) {
  const calls = new Set();
  const results = [];
  const items = Array.isArray(body.input) ? body.input : [];
  items.forEach((item, index) => {
    if (item.type === 'function_call' && callName(item) === toolName) calls.add(item.call_id);
    if (item.type !== 'function_call_output' || !calls.has(item.call_id)) return;
    const content = contentOf(item.output);
    const images = content.filter((c) => c.type === 'input_image').map((c) => ({ ...imageOf(c), where: 'output' }));
    const next = items[index + 1];
    if (next && next.type === 'message' && next.role === 'user') {
      for (const part of contentOf(next.content)) {
        if (part.type === 'input_image') images.push({ ...imageOf(part), where: 'next user message' });
      }
    }
    results.push({
      text: content.filter((c) => c.type === 'input_text' || c.type === 'output_text' || c.type === 'text').map((c) => c.text),
      images,
      raw: next && next.type === 'message' ? [item, next] : [item],
    });
  });
  return results;
}

function respond(res, body, item) {
  const id = `resp_${Date.now()}`;
  const base = { id, object: 'response', created_at: Math.floor(Date.now() / 1000), model: body.model || 'stand-in' };
  const usage = {
    input_tokens: 10, input_tokens_details: { cached_tokens: 0 },
    output_tokens: 10, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 20,
  };
  if (body.stream === false) {
    sendJson(res, { ...base, status: 'completed', output: [item], usage });
    return;
  }
  startStream(res);
  sendEvent(res, { type: 'response.created', response: { ...base, status: 'in_progress', output: [] } }, 'response.created');
  sendEvent(res, { type: 'response.output_item.added', output_index: 0, item }, 'response.output_item.added');
  if (item.type === 'message') {
    const delta = { type: 'response.output_text.delta', output_index: 0, item_id: item.id, content_index: 0, delta: item.content[0].text };
    sendEvent(res, delta, 'response.output_text.delta');
  }
  sendEvent(res, { type: 'response.output_item.done', output_index: 0, item }, 'response.output_item.done');
  sendEvent(res, { type: 'response.completed', response: { ...base, status: 'completed', output: [item], usage } }, 'response.completed');
  res.end();
}

function textItem(text) {
  return { type: 'message', id: `msg_${Date.now()}`, role: 'assistant', status: 'completed', content: [{ type: 'output_text', text, annotations: [] }] };
}

function answerAside(req, res, path, body) {
  if (req.method === 'GET') sendJson(res, { object: 'list', data: [{ id: 'stand-in', object: 'model', created: 0, owned_by: 'quillmere-tests' }] });
  else respond(res, body, textItem('Noted.'));
}

function answerToolCall(req, res, path, body, toolName, args, id) {
  const dot = toolName.lastIndexOf('.');
  const named = dot > 0 ? { namespace: toolName.slice(0, dot), name: toolName.slice(dot + 1) } : { name: toolName };
  const item = { type: 'function_call', id: `fc_${id}`, call_id: id, ...named, arguments: JSON.stringify(args), status: 'completed' };
  respond(res, body, item);
}

function answerText(req, res, path, body, text) {
  respond(res, body, textItem(text));
}

module.exports = { name, handles, toolNames, isConversation, toolResults, answerAside, answerToolCall, answerText };
