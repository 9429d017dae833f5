'use strict';
// A TCP relay on 127.0.0.1 in front of a server that cuts the next connections after a set
// number of bytes (both directions together), as a link that drops does; later connections are
// relayed whole.

const net = require('node:net');

function startRelay(targetPort, cutAfter = []) {
  const plan = [...cutAfter];
  const sockets = new Set();
  const relay = { port: 0, accepted: 0, cuts: 0 };
  const server = net.createServer((client) => {
    relay.accepted += 1;
    const limit = plan.length > 0 ? plan.shift() : null;
    const upstream = net.connect(targetPort, '127.0.0.1');
    let carried = 0;
    const cut = () => { client.destroy(); upstream.destroy(); };
    for (const [from, to] of [[client, upstream], [upstream, client]]) {
      sockets.add(from);
      from.on('data', (chunk) => {
        let part = chunk;
        if (limit !== null && carried + part.length >= limit) {
          part = part.subarray(0, limit - carried);
          carried = limit;
          to.write(part, () => {
            relay.cuts += 1;
            cut();
          });
          from.pause();
          return;
        }
        carried += part.length;
        if (!to.write(part)) {
          from.pause();
          to.once('drain', () => from.resume());
        }
      });
      from.on('end', cut);
      from.on('error', cut);
      from.on('close', () => { sockets.delete(from); cut(); });
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      relay.port = server.address().port;
      relay.close = () => new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(done);
      });
      resolve(relay);
    });
  });
}

module.exports = { startRelay };
