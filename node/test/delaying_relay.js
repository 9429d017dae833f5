'use strict';
// A TCP relay on 127.0.0.1 that gives a server a long link: every chunk read from one side is
// written to the other half a round trip after it arrived, in order, in both directions. It can
// stand in front of the cutting relay; a connection cut behind it reaches the client after its
// last bytes. Over such a link one SFTP channel's window cannot keep up, so a large copy stripes.

const net = require('node:net');

const LONG_LINK_MS = 20;

function startDelayingRelay(targetPort, roundTripMs = LONG_LINK_MS) {
  const oneWayMs = roundTripMs / 2;
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    for (const [from, to] of [[client, upstream], [upstream, client]]) {
      sockets.add(from);
      from.setNoDelay(true);
      // Timers of one duration fire in the order they were set, so chunks keep their order.
      from.on('data', (chunk) => setTimeout(() => to.write(chunk), oneWayMs));
      from.on('end', () => setTimeout(() => to.end(), oneWayMs));
      from.on('error', () => setTimeout(() => to.destroy(), oneWayMs));
      from.on('close', () => sockets.delete(from));
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const relay = { port: server.address().port };
      relay.close = () => new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(done);
      });
      resolve(relay);
    });
  });
}

module.exports = { startDelayingRelay };
