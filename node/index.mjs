// The ES module face of tarnwick-sftp: the CommonJS package's names, as named exports (Node
// cannot find them in index.js's export object by itself) and as the default export.
import tarnwick from './index.js';

export const {
  connect, listLocal, version, Session, DEFAULT_KNOWN_HOSTS, libraryPath, setSessionLimit,
  sessionLimit, SftpError,
  NotConnected, ConnectFailed, AuthenticationFailed, HostKeyError, HostKeyUnknown, HostKeyChanged,
  RemotePathError, LocalPathError, TransferCancelled, TransferFailed, ListingIncomplete,
  TooManySessions,
} = tarnwick;
export default tarnwick;
