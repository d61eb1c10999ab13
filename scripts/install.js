#!/usr/bin/env node
// npm's install script. An installed package takes the prebuild made for this
// platform, libc and Node.js ABI when it loads (tried in a process of its own),
// and compiles nothing; otherwise, or with npm's --build-from-source, or in a
// clone of the repository (whose build/ the loader prefers anyway), it builds
// from source with scripts/build.js.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { prebuildName } = require('../lib/built');

const ROOT = path.resolve(__dirname, '..');
const PLATFORM = `${process.platform}-${process.arch}`;

const flagSet = (value) => value !== undefined && value !== '' && value !== 'false';

// Why the prebuild cannot serve, or undefined when it loads.
function prebuildUnfit() {
  const file = path.join(ROOT, 'prebuilds', PLATFORM, prebuildName());
  if (!fs.existsSync(file)) return `there is no prebuild ${path.relative(ROOT, file)} for this platform and Node.js`;
  const probe = spawnSync(process.execPath, ['-e', 'require(process.argv[1])', file], {
    encoding: 'utf8',
    timeout: 60000,
  });
  if (probe.status === 0) return undefined;
  const why = (probe.stderr || probe.error?.message || `exit status ${probe.status}`).split('\n')
    .find((line) => /Error/.test(line)) ?? 'it does not load';
  return `the prebuild ${path.relative(ROOT, file)} does not load (${why.trim()})`;
}

const fromSource = flagSet(process.env.npm_config_build_from_source);
const installed = ROOT.split(path.sep).includes('node_modules');
if (fromSource) {
  console.log('hivekit: building from source, as --build-from-source asks');
} else if (installed) {
  const unfit = prebuildUnfit();
  if (unfit === undefined) {
    console.log(`hivekit: using the prebuilt addon for ${PLATFORM}, Node.js ${process.versions.node}`);
    process.exit(0);
  }
  console.log(`hivekit: ${unfit}; building from source`);
}
const build = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
process.exit(build.status ?? 1);
