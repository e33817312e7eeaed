'use strict';
// Gemini: POST /v1beta/models/MODEL:generateContent, :streamGenerateContent
// (server-sent events with ?alt=sse) and :countTokens.
const { startStream, sendEvent, sendJson } = require('./sse');

const name = 'gemini';

function handles(method, path) {
  return method === 'POST' && /\/models\/[^/:]+:(generateContent|streamGenerateContent|countTokens)/.test(path);
}

function toolNames(body) {
  return (body.tools || []).flatMap((tool) => (tool.functionDeclarations || []).map((f) => f.name));
}

function isConversation(path) {
  return !path.includes(':countTokens');
}

function textsIn(value) {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(textsIn);
  if (value && typeof value === 'object') {
    if (typeof value.text === 'string') return [value.text];
    return Object.values(value).flatMap(textsIn);
  }
  return [];
}

function imageOf(part) {
  const data = part.inlineData || part.inline_data;
  return { mimeType: data.mimeType || data.mime_type, data: data.data };
}

/**
 * The feedback tool's results in order: the functionResponse's text, and its
 * images wherever the client put them (inside the response, or as inline data
 * beside it in the same turn; `images` says where).
 */
function toolResults(body, toolName) {
  const results = [];
  for (const content of body.contents || []) {
    const parts = content.parts || [];
    const responses = parts.filter((p) => p.functionResponse && p.functionResponse.name === toolName);
    if (!responses.length) continue;
    const beside = parts.filter((p) => p.inlineData || p.inline_data).map((p) => ({ ...imageOf(p), where: 'beside' }));
    responses.forEach((part, i) => {
      const inside = (part.functionResponse.parts || [])
        .filter((p) => p.inlineData || p.inline_data)
        .map((p) => ({ ...imageOf(p), where: 'inside' }));
      results.push({
        text: textsIn(part.functionResponse.response),
        images: [...inside, ...(i === responses.length - 1 ? beside : [])],
        raw: parts,
      });
    });
  }
  return results;
}

function respond(res, path, parts) {
  const chunk = {
    candidates: [{ content: { role: 'model', parts }, finishReason: 'STOP', index: 0 }],
    usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 10, totalTokenCount: 20 },
    modelVersion: 'stand-in',
  };
  if (!path.includes(':streamGenerateContent')) {
    sendJson(res, chunk);
    return;
  }
  startStream(res);
  sendEvent(res, chunk);
  res.end();
}

function answerAside(req, res, path, body) {
  if (path.includes(':countTokens')) {
    sendJson(res, { totalTokens: 100 });
    return;
  }
  // Side questions that ask for JSON (which speaker goes next, which model to route to) get a neutral one.
  const json = body.generationConfig && body.generationConfig.responseMimeType === 'application/json';
  respond(res, path, [{ text: json ? JSON.stringify({ next_speaker: 'user', reasoning: 'The turn is done.' }) : 'Noted.' }]);
}

function answerToolCall(req, res, path, body, toolName, args, id) {
  respond(res, path, [{ functionCall: { name: toolName, args, id } }]);
}

function answerText(req, res, path, body, text) {
  respond(res, path, [{ text }]);
}

module.exports = { name, handles, toolNames, isConversation, toolResults, answerAside, answerToolCall, answerText };
