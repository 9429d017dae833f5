'use strict';
// The platforms the library is built for, and where the package keeps each one's library:
// lib/platforms/<name>/<file>, chosen at load time. Free of koffi, so the rule can be tested for
// every platform on any one.

const path = require('node:path');

const LIBRARY_STEM = 'tarnwick-libssh2-sftp-client-transfer';
// `${process.platform}-${process.arch}` -> the build's name of the platform.
const PLATFORM_NAMES = {
  'linux-x64': 'linux-x86_64',
  'linux-arm64': 'linux-arm64',
  'win32-x64': 'windows-x64',
};
const LIBRARY_FILES = {
  'linux-x86_64': `${LIBRARY_STEM}.so`,
  'linux-arm64': `${LIBRARY_STEM}.so`,
  'windows-x64': `${LIBRARY_STEM}.dll`,
};

/** The build's name of a platform as Node names it; null when the library is not built for it. */
function platformName(platform, arch) {
  return PLATFORM_NAMES[`${platform}-${arch}`] ?? null;
}

function unsupportedMessage(platform, arch) {
  return `tarnwick-sftp has no library for this platform (${platform} ${arch}): it is built ` +
         `for ${Object.keys(LIBRARY_FILES).join(', ')}`;
}

/** Where the package keeps the library of the platform called name. */
function packagedLibrary(name) {
  return path.join(__dirname, 'platforms', name, LIBRARY_FILES[name]);
}

module.exports = { LIBRARY_FILES, platformName, unsupportedMessage, packagedLibrary };
