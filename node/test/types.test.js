'use strict';
// The TypeScript declarations compile and describe what an app uses, under strict checks.

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

test('an app written against index.d.ts type-checks strictly', () => {
  const compiler = require.resolve('typescript/bin/tsc');
  const typeRoots = path.join(path.dirname(require.resolve('@types/node/package.json')), '..');
  execFileSync(process.execPath, [
    compiler, '--noEmit', '--strict', '--target', 'es2022', '--module', 'commonjs',
    '--typeRoots', typeRoots, '--types', 'node', path.join(__dirname, 'consumer.ts'),
  ], { stdio: ['ignore', 'inherit', 'inherit'] });
});
