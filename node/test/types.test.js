'use strict';
// The TypeScript declarations compile and describe what an app uses, under strict checks.

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

// Each module mode with the sample written for it: CommonJS, and ES modules as Node runs them.
const MODES = [
  ['commonjs', ['--module', 'commonjs'], 'consumer.ts'],
  ['ES module', ['--module', 'nodenext', '--moduleResolution', 'nodenext'], 'consumer.mts'],
];

for (const [mode, options, sample] of MODES) {
  test(`an app written against index.d.ts type-checks strictly as ${mode}`, () => {
    const compiler = require.resolve('typescript/bin/tsc');
    const typeRoots = path.join(path.dirname(require.resolve('@types/node/package.json')), '..');
    execFileSync(process.execPath, [
      compiler, '--noEmit', '--strict', '--target', 'es2022', ...options,
      '--typeRoots', typeRoots, '--types', 'node', path.join(__dirname, sample),
    ], { stdio: ['ignore', 'inherit', 'inherit'] });
  });
}
