'use strict';
// @electron/rebuild, the tool Electron Forge and electron-builder rebuild
// native modules with, installed once from the npm registry (its install
// scripts not run) into the cache folder beside the pinned Node.js lines.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CACHE } = require('../../../scripts/node-lines/packages');

const VERSION = '4.2.1';
const DONE = '.installed';

// { cli, version } for `node cli ...`, or { missing }: why it cannot be had.
function electronRebuild() {
  const folder = path.join(CACHE, `electron-rebuild-${VERSION}`);
  const cli = path.join(folder, 'node_modules', '@electron', 'rebuild', 'lib', 'cli.js');
  if (fs.existsSync(path.join(folder, DONE))) return { cli, version: VERSION };
  fs.mkdirSync(CACHE, { recursive: true });
  const work = fs.mkdtempSync(path.join(CACHE, '.fetch-electron-rebuild-'));
  try {
    fs.writeFileSync(path.join(work, 'package.json'), '{"private":true}\n');
    execFileSync('npm', ['install', '--ignore-scripts', '--no-audit', '--no-fund', '--no-save', `@electron/rebuild@${VERSION}`],
      { cwd: work, stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
    fs.writeFileSync(path.join(work, DONE), `@electron/rebuild@${VERSION}\n`);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.renameSync(work, folder);
    return { cli, version: VERSION };
  } catch (error) {
    fs.rmSync(work, { recursive: true, force: true });
    const why = String(error.stderr || error.message).trim().split('\n').pop();
    return { missing: `@electron/rebuild@${VERSION} could not be installed from the npm registry (${why})` };
  }
}

module.exports = { electronRebuild };
