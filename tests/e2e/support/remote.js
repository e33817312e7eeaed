'use strict';
// An assistant on another machine, as the tests stand it in: the MCP port
// reached through a plain TCP forwarder (standing in for `ssh -R`).
const net = require('node:net');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for the `mcp on …/mcp` line that follows `listening on` in a server's log.
async function mcpAddress(log) {
  for (let waited = 0; waited < 10000; waited += 50) {
    const match = /mcp on (http:\/\/127\.0\.0\.1:(\d+)\/mcp)/.exec(log.text);
    if (match) return { url: match[1], port: Number(match[2]) };
    await sleep(50);
  }
  throw new Error(`no "mcp on" line:\n${log.text}`);
}

// Pipes a local port to `targetPort`, as a forwarded ssh port does.
async function forward(targetPort) {
  const sockets = new Set();
  const listener = net.createServer((inbound) => {
    const outbound = net.connect(targetPort, '127.0.0.1');
    for (const socket of [inbound, outbound]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {
        inbound.destroy();
        outbound.destroy();
      });
    }
    inbound.pipe(outbound);
    outbound.pipe(inbound);
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  return {
    port: listener.address().port,
    // Drops every connection through it and goes on listening, as a tunnel that is cut and set up again.
    cut() {
      for (const socket of sockets) socket.destroy();
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => listener.close(resolve));
    },
  };
}

module.exports = { mcpAddress, forward };
