'use strict';
// Pieces of the access tests and the trust suite: a request sent by another
// Unix user (the client runs under `setpriv`), and a TCP forwarder standing in
// for `ssh -L` or an editor's port forwarding.
const { execFile } = require('node:child_process');
const net = require('node:net');

// Sends one raw request and prints the status code of the answer (or `closed`).
// Runs as its own process so it can run as another user; it needs nothing but node.
const CLIENT = `
const net = require('net');
const { port, head, body } = JSON.parse(process.argv[1]);
const socket = net.connect(port, '127.0.0.1', () => socket.write(head + (body || '')));
let text = '';
socket.on('data', (chunk) => {
  text += chunk;
  const line = text.split('\\r\\n')[0];
  if (text.includes('\\r\\n')) { console.log(line.split(' ')[1]); process.exit(0); }
});
socket.on('error', (e) => { console.log('error ' + e.code); process.exit(0); });
socket.on('end', () => { console.log('closed'); process.exit(0); });
setTimeout(() => { console.log('timeout'); process.exit(0); }, 20000);
`;

/** The raw head of a request; `ws` makes it a WebSocket upgrade. */
function requestHead({ method = 'GET', path = '/', host, origin, ws = false, body = '' }) {
  const lines = [`${method} ${path} HTTP/1.1`, `Host: ${host}`];
  if (origin) lines.push(`Origin: ${origin}`);
  if (ws) {
    lines.push('Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Version: 13',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==');
  } else {
    lines.push('Connection: close');
  }
  if (method === 'POST') lines.push('Content-Type: application/json', `Content-Length: ${Buffer.byteLength(body)}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

/**
 * Sends a request to 127.0.0.1:`port` and resolves with the status code as text
 * ('403', '101', ...). `asUser` ('nobody') runs the client as that user.
 */
function statusOf(port, request, { asUser = null } = {}) {
  const args = ['-e', CLIENT, JSON.stringify({ port, head: requestHead(request), body: request.body })];
  const [file, argv] = asUser
    ? ['setpriv', [`--reuid=${asUser}`, '--regid=nogroup', '--clear-groups', process.execPath, ...args]]
    : [process.execPath, args];
  return new Promise((resolve, reject) => {
    execFile(file, argv, { timeout: 60000 }, (error, stdout, stderr) => {
      if (error) return reject(new Error(`${file} failed: ${error.message}\n${stderr}`));
      resolve(stdout.trim());
    });
  });
}

/** Forwards 127.0.0.1:<its port> to 127.0.0.1:`target`, byte for byte. */
async function startForwarder(target) {
  const sockets = new Set();
  const server = net.createServer((inbound) => {
    const outbound = net.connect(target, '127.0.0.1');
    for (const s of [inbound, outbound]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => {});
    }
    inbound.pipe(outbound);
    outbound.pipe(inbound);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

module.exports = { statusOf, startForwarder, requestHead };
