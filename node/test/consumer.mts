// An ES module app's use of the package, checked by the TypeScript compiler in nodenext mode:
// named imports and the default import, resolved through the exports map.
import sftp, { connect, HostKeyUnknown, SftpError, type FileEntry, type Session } from 'tarnwick-sftp';

const session: Session = await connect({ host: 'files.example.org', user: 'ann', knownHosts: null });
const entries: FileEntry[] = await session.listDir('/srv');
try {
  await sftp.connect({ host: 'files.example.org', user: 'ann' });
} catch (error) {
  if (error instanceof HostKeyUnknown) console.log(error.fingerprintSha256);
  else if (error instanceof SftpError) console.log(error.message);
}
console.log(entries.length, sftp.version());
await session.disconnect();
