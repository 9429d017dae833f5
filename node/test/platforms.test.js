'use strict';
// The library of each platform we build: which one the package loads, and what it says on a
// platform we do not build. The source tree carries no library, so the path it looked for shows
// the choice.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { platformName, packagedLibrary } = require('../lib/platforms');

const STEM = 'tarnwick-libssh2-sftp-client-transfer';
const PLATFORMS = [
  // process.platform, process.arch, the package's name, the library's path in the package
  ['linux', 'x64', 'linux-x86_64', `lib/platforms/linux-x86_64/${STEM}.so`],
  ['linux', 'arm64', 'linux-arm64', `lib/platforms/linux-arm64/${STEM}.so`],
  ['win32', 'x64', 'windows-x64', `lib/platforms/windows-x64/${STEM}.dll`],
];
const UNBUILT = [['darwin', 'arm64'], ['linux', 'riscv64'], ['win32', 'arm64'], ['freebsd', 'x64']];

/** The error the package raises when loaded as if on platform/arch, without a library. */
function loadAs(platform, arch) {
  // koffi picks its own native module by platform, so it loads first, as the real one.
  const code = `require('koffi');
    Object.defineProperty(process, 'platform', { value: ${JSON.stringify(platform)} });
    Object.defineProperty(process, 'arch', { value: ${JSON.stringify(arch)} });
    try { require('..'); } catch (error) { console.log(error.message); }`;
  const env = { ...process.env };
  delete env.TARNWICK_SFTP_LIBRARY;
  return execFileSync(process.execPath, ['-e', code], { cwd: __dirname, env, encoding: 'utf8' });
}

for (const [platform, arch, name, library] of PLATFORMS) {
  test(`${platform} ${arch} loads ${library}`, () => {
    assert.equal(platformName(platform, arch), name);
    assert.equal(packagedLibrary(name), path.join(__dirname, '..', ...library.split('/')));
    const message = loadAs(platform, arch);
    assert.ok(message.startsWith(`cannot find ${path.basename(library)} for ${name} at ` +
                                 `${packagedLibrary(name)}:`), message);
  });
}

test('a platform we do not build fails with a clear message', () => {
  for (const [platform, arch] of UNBUILT) {
    assert.equal(platformName(platform, arch), null);
    assert.equal(loadAs(platform, arch).trim(),
                 `tarnwick-sftp has no library for this platform (${platform} ${arch}): it is ` +
                 'built for linux-x86_64, linux-arm64, windows-x64');
  }
});
