#!/usr/bin/env node
// Builds the addon with node-gyp against the headers of the Node.js that runs
// this script when they are installed beside it (as Debian's nodejs package does),
// so that no header download is needed; otherwise against those of
// npm_config_nodedir, or of node-gyp's cache, downloaded first when not there.
// A runtime or version named in npm's settings (an Electron build) is node-gyp's
// to fetch. Compiles as many files at once as buildJobs says.
// First checks what the build needs from the system; `--check` does only that.
'use strict';
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const {
  missingPrerequisites,
  prerequisiteReport,
  nodeGypScript,
  headersBesideNode,
  missingHeaders,
} = require('./prerequisites');
const { buildJobs } = require('./jobs');

// On Windows node-gyp finds MSVC and says what is missing itself, and the
// addon needs no SQLite there.
if (process.platform !== 'win32') {
  const report = prerequisiteReport(missingPrerequisites());
  if (report !== undefined) {
    console.error(report);
    process.exit(1);
  }
}
if (process.argv.includes('--check')) process.exit(0);

// Runs node-gyp from the package's root; `stdio: 'pipe'` takes what it prints.
function nodeGyp(args, stdio) {
  const script = nodeGypScript();
  const result = spawnSync(script ? process.execPath : 'node-gyp', script ? [script, ...args] : args, {
    cwd: path.resolve(__dirname, '..'),
    stdio,
    encoding: 'utf8',
    shell: !script && process.platform === 'win32',
  });
  if (result.error) {
    console.error(`hivekit: could not run node-gyp: ${result.error.message}`);
    process.exit(1);
  }
  return result;
}

// What names another runtime, version or header source: set by the user, as
// Electron's instructions do, or by @electron/rebuild. node-gyp reads each from
// the environment, and a --nodedir of ours would override them.
const TARGET_SETTINGS = ['npm_config_runtime', 'npm_config_target', 'npm_config_disturl', 'npm_config_nodedir'];
const targetChosen = TARGET_SETTINGS.some((name) => process.env[name]);

const args = ['rebuild', `--jobs=${buildJobs()}`];
const headers = targetChosen ? undefined : headersBesideNode();
if (headers !== undefined) {
  args.push(`--nodedir=${headers}`);
} else if (!process.env.npm_config_nodedir) {
  // Into node-gyp's cache first, when not there yet, so that a download that
  // fails (without a network) is told as such, with what to do instead.
  const install = nodeGyp(['install', '--ensure'], 'pipe');
  if (install.status !== 0) {
    console.error(prerequisiteReport(missingHeaders(`${install.stderr}\n${install.stdout}`)));
    process.exit(1);
  }
}
if (process.env.HIVEKIT_DEBUG_BUILD) args.push('--debug');
process.exit(nodeGyp(args, 'inherit').status ?? 1);
