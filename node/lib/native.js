'use strict';
// Loads the shared object through koffi and declares its 23 functions. Texts cross as UTF-8
// `const char *`; koffi copies a returned text into a JS string before our callback runs.

const fs = require('node:fs');
const koffi = require('koffi');
const { LIBRARY_FILES, packagedLibrary, platformName, unsupportedMessage } = require('./platforms');

const LIBRARY_PATH_VARIABLE = 'TARNWICK_SFTP_LIBRARY';

const PROTOTYPES = {
  version: 'const char *sftp_client_version()',
  lastError: 'const char *sftp_client_last_error()',
  getLog: 'const char *sftp_client_get_log()',
  clearLog: 'int32_t sftp_client_clear_log()',
  connect: 'int32_t sftp_client_connect(const char *config_json)',
  disconnect: 'int32_t sftp_client_disconnect()',
  isConnected: 'int32_t sftp_client_is_connected()',
  sessionInfo: 'const char *sftp_client_session_info()',
  listDir: 'const char *sftp_client_list_dir(const char *path)',
  stat: 'const char *sftp_client_stat(const char *path)',
  realpath: 'const char *sftp_client_realpath(const char *path)',
  mkdir: 'int32_t sftp_client_mkdir(const char *path)',
  rmdir: 'int32_t sftp_client_rmdir(const char *path)',
  delete: 'int32_t sftp_client_delete(const char *path)',
  rename: 'int32_t sftp_client_rename(const char *source, const char *destination)',
  chmod: 'int32_t sftp_client_chmod(const char *path, int32_t mode)',
  progress: 'const char *sftp_transfer_progress()',
  cancel: 'int32_t sftp_transfer_cancel()',
  sftpDownload: 'int32_t sftp_client_download(const char *remote_path, const char *local_path)',
  sftpUpload: 'int32_t sftp_client_upload(const char *local_path, const char *remote_path)',
  scpDownload: 'int32_t scp_client_download(const char *remote_path, const char *local_path)',
  scpUpload: 'int32_t scp_client_upload(const char *local_path, const char *remote_path, int32_t mode)',
  listLocal: 'const char *sftp_client_list_local(const char *path)',
};

/** The path given by the environment variable, else this platform's file inside the package. */
function libraryPath() {
  const configured = process.env[LIBRARY_PATH_VARIABLE];
  if (configured) {
    if (!fs.statSync(configured, { throwIfNoEntry: false })?.isFile()) {
      throw new Error(`${LIBRARY_PATH_VARIABLE} names '${configured}', which is not a file`);
    }
    return configured;
  }
  const name = platformName(process.platform, process.arch);
  if (name === null) throw new Error(unsupportedMessage(process.platform, process.arch));
  const packaged = packagedLibrary(name);
  if (!fs.existsSync(packaged)) {
    throw new Error(`cannot find ${LIBRARY_FILES[name]} for ${name} at ${packaged}: install the ` +
                    `package built for this platform or set ${LIBRARY_PATH_VARIABLE} to its path`);
  }
  return packaged;
}

/** Loads the shared object at file: its functions by name, and unload(). */
function declare(file) {
  const library = koffi.load(file);
  const functions = Object.fromEntries(
    Object.entries(PROTOTYPES).map(([name, prototype]) => [name, library.func(prototype)]));
  return { ...functions, unload: () => library.unload() };
}

const LIBRARY_PATH = libraryPath();
const native = declare(LIBRARY_PATH);

module.exports = { LIBRARY_PATH, native, declare };
