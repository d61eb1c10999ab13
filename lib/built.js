'use strict';
// Where the build left the addon and the hivekit command: build/Release, or
// build/Debug after a debug build (HIVEKIT_DEBUG_BUILD=1); and the loading of
// the addon, whose failure says what to do about it.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const BUILD = path.join(ROOT, 'build');

// A release build wins over a debug one left beside it. With neither, the
// release path, so that the error of loading or running it names the file a
// plain `npm install` makes.
function builtFile(name) {
  const candidates = ['Release', 'Debug'].map((flavour) => path.join(BUILD, flavour, name));
  return candidates.find((candidate) => fs.existsSync(candidate)) ?? candidates[0];
}

// HIVEKIT_ADDON, for the project's own test runs only, names another
// registry.node to load: the Windows runs under Wine point it at the addon
// cross-built for their node.exe (build-win-addon/<line>/registry.node).
const addon = process.env.HIVEKIT_ADDON || builtFile('registry.node');
const command = builtFile('hivekit');

// The command that builds the addon and the command again: npm's rebuild for an
// installed package, told to run the install script even where npm's
// configuration says to ignore scripts, and after approval where an allowScripts
// policy holds the script back (otherwise it silently builds nothing); the
// build script in a clone of the repository.
function rebuildHint() {
  const installed = ROOT.split(path.sep).includes('node_modules');
  return installed
    ? 'run `npm rebuild hivekit --ignore-scripts=false` to build it ' +
        '(first `npm install-scripts approve hivekit` where npm holds back its install script)'
    : `run \`npm run build\` in ${ROOT} to build it`;
}

// The addon's exports object. When it is missing or does not load (built for
// another Node.js, a library missing), an Error that names the file, says why
// and how to rebuild it, with the loader's own error as its cause.
function loadAddon() {
  if (!fs.existsSync(addon)) {
    throw new Error(
      `hivekit: the native addon is not built: there is no ${addon} nor a debug build in ` +
        `${path.join(BUILD, 'Debug')}, as when the install script did not run; ${rebuildHint()}`,
    );
  }
  try {
    return require(addon);
  } catch (cause) {
    // Node.js breaks its message for another ABI over several lines.
    const why = String(cause.message).replace(/\s+/g, ' ').trim();
    throw new Error(`hivekit: the native addon ${addon} does not load: ${why}; ${rebuildHint()}`, {
      cause,
    });
  }
}

module.exports = { addon, command, rebuildHint, loadAddon };
