// Downloads one file with a progress line; Ctrl-C cancels it (the partial file is removed).
//
//   node examples/transfer.mjs HOST USER PRIVATE_KEY REMOTE_FILE LOCAL_FILE [PORT]
//
// The host key is checked against ~/.ssh/known_hosts; KNOWN_HOSTS=FILE names another file.
import sftp from 'tarnwick-sftp';

const [host, user, privateKey, remote, local, port = '22'] = process.argv.slice(2);
if (!local) {
  console.error('usage: node transfer.mjs HOST USER PRIVATE_KEY REMOTE_FILE LOCAL_FILE [PORT]');
  process.exit(2);
}

const MIB = 1024 * 1024;
const controller = new AbortController();
process.once('SIGINT', () => controller.abort());

function showProgress({ name, transferred, total, percent, bytesPerSec }) {
  const line = `${name}  ${percent.toFixed(1).padStart(5)} %  ` +
               `${(transferred / MIB).toFixed(1)} of ${(total / MIB).toFixed(1)} MiB  ` +
               `${(bytesPerSec / MIB).toFixed(1)} MiB/s`;
  process.stdout.write(`\r${line.padEnd(70)}`);
}

const session = await sftp.connect({
  host, user, privateKey, port: Number(port), knownHosts: process.env.KNOWN_HOSTS,
});
try {
  await session.download(remote, local, { onProgress: showProgress, signal: controller.signal });
  process.stdout.write('\n');
} catch (error) {
  process.stdout.write('\n');
  console.error(error.name === 'AbortError' ? 'cancelled' : `${error.name}: ${error.message}`);
  process.exitCode = 1;
} finally {
  await session.disconnect();
}
