'use strict';
// Where the build left the addon and the hivekit command: build/Release, or
// build/Debug after a debug build (HIVEKIT_DEBUG_BUILD=1).
const fs = require('node:fs');
const path = require('node:path');

const BUILD = path.join(__dirname, '..', 'build');

// A release build wins over a debug one left beside it. With neither, the
// release path, so that the error of loading or running it names the file a
// plain `npm install` makes.
function builtFile(name) {
  const candidates = ['Release', 'Debug'].map((flavour) => path.join(BUILD, flavour, name));
  return candidates.find((candidate) => fs.existsSync(candidate)) ?? candidates[0];
}

module.exports = {
  // HIVEKIT_ADDON, for the project's own test runs only, names another
  // registry.node to load: the Windows runs under Wine point it at the addon
  // cross-built for their node.exe (build-win-addon/<line>/registry.node).
  addon: process.env.HIVEKIT_ADDON || builtFile('registry.node'),
  command: builtFile('hivekit'),
};
