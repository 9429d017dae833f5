'use strict';
// Real SSH servers on 127.0.0.1 for the tests, started by the Python tests' server module (one
// place that knows how to run a throwaway sshd and the scriptable asyncssh server). Each server
// lives until its stdin closes.

const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const PYTHON = '/usr/bin/python3';
const SERVERS = path.join(__dirname, '..', '..', 'python', 'tests', 'servers.py');
const START_TIMEOUT_MS = 20000;

function serverEnvironment() {
  // A sanitizer runtime preloaded for the library under test has no business in the servers.
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  return env;
}

/** Starts a server ('sshd', or 'script' with a mode) and resolves with its details and a
 * close() that stops it. */
function startServer(kind, ...args) {
  const child = spawn(PYTHON, [SERVERS, kind, ...args],
                      { stdio: ['pipe', 'pipe', 'inherit'], env: serverEnvironment() });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${kind} server did not start`));
    }, START_TIMEOUT_MS);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const exited = new Promise((done) => child.once('exit', done));
      resolve({
        ...JSON.parse(line),
        close: () => { child.stdin.end(); return exited; },
      });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${kind} server exited (${code}) before it started`));
    });
  });
}

/** A known_hosts entry for host:port, in OpenSSH's [host]:port form for ports other than 22. */
function knownHostsLine(host, port, publicKeyLine) {
  const [keyType, key] = publicKeyLine.split(/\s+/);
  return `[${host}]:${port} ${keyType} ${key}\n`;
}

module.exports = { startServer, knownHostsLine };
