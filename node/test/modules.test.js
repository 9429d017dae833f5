'use strict';
// The package from both module systems: every value index.d.ts declares is a named export of the
// ES module and a member of the CommonJS one, and both are the same objects.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const DECLARED_VALUE = /^export (?:declare )?(?:class|function|const) (\w+)/gm;

test('every declared name is importable from ESM and from CommonJS', async () => {
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const names = [...declarations.matchAll(DECLARED_VALUE)].map((found) => found[1]);
  assert.ok(names.includes('HostKeyUnknown') && names.includes('connect'));
  // By the package's own name, so the exports map is what resolves it: import() takes its
  // "import" entry, require() its "require" entry.
  const esm = await import('tarnwick-sftp');
  const cjs = require('tarnwick-sftp');
  for (const name of names) {
    assert.notEqual(esm[name], undefined, `${name} is no named export of the ES module`);
    assert.equal(esm[name], cjs[name], name);
  }
  assert.equal(esm.default, cjs);
});
