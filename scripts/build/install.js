#!/usr/bin/env node
// npm's install script. An installed package takes the prebuild made for this
// platform, libc and Node.js ABI when it loads (tried in a process of its own),
// and compiles nothing; otherwise, or with npm's --build-from-source, or for
// another runtime or version (Electron), or in a clone of the repository (whose
// build/ the loader prefers anyway), it builds from source with scripts/build/build.js.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { installed, prebuildFile } = require('../../lib/built');

const ROOT = path.resolve(__dirname, '..', '..');
const PLATFORM = `${process.platform}-${process.arch}`;

const flagSet = (value) => value !== undefined && value !== '' && value !== 'false';

// Why the prebuild cannot serve, or undefined when it loads.
function prebuildUnfit() {
  const file = prebuildFile();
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

// A runtime or version named in npm's settings (Electron's) is one no prebuild
// is for, though the prebuild would load in the node that runs this script.
const otherTarget = ['npm_config_runtime', 'npm_config_target', 'npm_config_disturl', 'npm_config_dist_url']
  .filter((name) => process.env[name]);
if (flagSet(process.env.npm_config_build_from_source)) {
  console.log('hivekit: building from source, as --build-from-source asks');
} else if (otherTarget.length > 0) {
  console.log(`hivekit: building from source for what ${otherTarget.join(', ')} name`);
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
