'use strict';
// A loopback HTTP forwarder that adds `Authorization: Bearer <token>` to every
// request and passes it on to the MCP port. The conformance suite cannot send
// a token of its own; the port keeps requiring one, as it does for everyone.
const http = require('node:http');

// Hop-by-hop fields belong to one connection, not to the request passed on.
const HOP_BY_HOP = ['connection', 'keep-alive', 'transfer-encoding', 'upgrade'];

function withoutHopByHop(headers) {
  const kept = { ...headers };
  for (const name of HOP_BY_HOP) delete kept[name];
  return kept;
}

// Listens on 127.0.0.1 (any free port); resolves with { port, close() }.
async function startBearerForwarder(targetPort, token) {
  const sockets = new Set();
  const listener = http.createServer((inbound, outbound) => {
    const upstream = http.request(
      {
        host: '127.0.0.1',
        port: targetPort,
        method: inbound.method,
        path: inbound.url,
        headers: { ...withoutHopByHop(inbound.headers), authorization: `Bearer ${token}` },
      },
      (answer) => {
        outbound.writeHead(answer.statusCode, withoutHopByHop(answer.headers));
        // Event streams go on event by event, as the port writes them.
        outbound.flushHeaders();
        answer.pipe(outbound);
      },
    );
    upstream.on('error', (error) => {
      if (!outbound.headersSent) outbound.writeHead(502, { 'Content-Type': 'text/plain' });
      outbound.end(`forwarder: ${error.message}`);
    });
    // A client that hangs up mid-answer drops the stream upstream too, as a cut tunnel would.
    outbound.on('close', () => {
      if (!outbound.writableFinished) upstream.destroy();
    });
    inbound.pipe(upstream);
  });
  listener.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  return {
    port: listener.address().port,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => listener.close(resolve));
    },
  };
}

module.exports = { startBearerForwarder };
