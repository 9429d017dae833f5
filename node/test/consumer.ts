// An app's use of the package, checked by the TypeScript compiler against index.d.ts.
import * as sftp from '..';

async function main(): Promise<void> {
  const session: sftp.Session = await sftp.connect({
    host: 'files.example.org', user: 'ann', privateKey: '/home/ann/.ssh/id_ed25519',
    knownHosts: null, timeoutMs: 5000,
  });
  const entries: sftp.FileEntry[] = await session.listDir(null, { incomplete: 'raise' });
  const sizes: number[] = entries.filter((entry) => !entry.isDir).map((entry) => entry.size);
  const abort = new AbortController();
  const final: sftp.Progress = await session.upload('a.bin', 'b.bin', {
    protocol: 'scp', mode: 0o640, signal: abort.signal,
    onProgress: (progress) => console.log(progress.percent, progress.bytesPerSec),
  });
  const info: sftp.SessionInfo = await session.info();
  const lines: string[] = (await session.log()).map((entry) => entry.line);
  console.log(sizes, final.transferred, info.fingerprintSha256 ?? info.fingerprint, lines,
              sftp.version(), (await sftp.listLocal('/tmp')).length, session.isConnected);
  try {
    await session.stat('missing');
  } catch (error) {
    if (error instanceof sftp.HostKeyError) console.log(error.keyType, error.fingerprintSha256);
    else if (error instanceof sftp.ListingIncomplete) console.log(error.total, error.entries);
    else if (error instanceof sftp.SftpError) console.log(error.message);
  }
  await session.disconnect();
}

void main();
