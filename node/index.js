'use strict';
// tarnwick-sftp: SFTP and SCP over SSH for Node and Electron, through the shared object in this
// package (or the one TARNWICK_SFTP_LIBRARY names), with a Promise API that never blocks the
// event loop.

const { LIBRARY_PATH } = require('./lib/native');
const errors = require('./lib/errors');
const { Session, connect, listLocal, version, DEFAULT_KNOWN_HOSTS } = require('./lib/session');
const { setSessionLimit, sessionLimit } = require('./lib/instances');

module.exports = {
  connect, listLocal, version, Session, DEFAULT_KNOWN_HOSTS, libraryPath: LIBRARY_PATH,
  setSessionLimit, sessionLimit,
  SftpError: errors.SftpError,
  NotConnected: errors.NotConnected,
  ConnectFailed: errors.ConnectFailed,
  AuthenticationFailed: errors.AuthenticationFailed,
  HostKeyError: errors.HostKeyError,
  HostKeyUnknown: errors.HostKeyUnknown,
  HostKeyChanged: errors.HostKeyChanged,
  RemotePathError: errors.RemotePathError,
  LocalPathError: errors.LocalPathError,
  TransferCancelled: errors.TransferCancelled,
  TransferFailed: errors.TransferFailed,
  ListingIncomplete: errors.ListingIncomplete,
  TooManySessions: errors.TooManySessions,
};
