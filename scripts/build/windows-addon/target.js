'use strict';
// The Windows addon for a version of another runtime, built here, as an
// Electron application built for Windows on Linux needs it:
// `npm run build:windows -- --target <version> [--dist-url <url>] [--runtime electron]`
// in the package, installed in the application. The headers and node.lib come
// from the runtime's header server (Electron's by default for --runtime
// electron, nodejs.org's otherwise) into node-gyp's cache (for Electron,
// ~/.electron-gyp, where Electron's tools keep theirs); where the server
// offers no node.lib, the import library holds just what the addon imports.
// The addon goes where the package's loader finds it on Windows,
// prebuilds/win32-x64/registry.abi<N>.node, N being the module version of
// those headers, which the file is checked to register.
const path = require('node:path');
const { buildTarget, headerServer } = require('../build-target');
const { fetchRelease } = require('../fetch-release');
const { declaredBy, nodeGypDevDir } = require('../node-headers');
const { ROOT } = require('./sources');

const ARCH = 'x64';
// The installVersion of the node-gyp whose cache layout this writes.
const INSTALL_VERSION = 11;

async function buildForTarget(argv) {
  const started = Date.now();
  const { build, OUT } = require('./build');
  // Only the command line names the target: npm's settings in the environment
  // are those of the package's own build.
  const target = buildTarget(argv, {});
  const release = {
    distUrl: headerServer(target),
    version: target.version,
    devDir: nodeGypDevDir(process.env, target.devdir),
    installVersion: INSTALL_VERSION,
  };
  const folder = await fetchRelease(release);
  let library;
  try {
    library = path.join(await fetchRelease({ ...release, libraryArch: ARCH }), ARCH, 'node.lib');
  } catch (error) {
    if (error.status !== 404) throw error;
    console.log(`Windows addon: ${error.message}: linking against an import library of the addon's own imports`);
  }
  const headers = declaredBy(folder);
  const out = path.join(OUT, `target-${target.version}`);
  const output = path.join(ROOT, 'prebuilds', `win32-${ARCH}`, `registry.abi${headers.abi}.node`);
  await build(ARCH, [{ version: target.version, name: target.label, dir: out, headers: headers.include, library, output }], out);
  console.log(`Windows addon: built ${path.relative(ROOT, output)} for ${target.label} in ` +
    `${((Date.now() - started) / 1000).toFixed(1)} s: it registers node_register_module_v${headers.abi}, the ` +
    `NODE_MODULE_VERSION of that target's headers (${headers.include})`);
}

module.exports = { buildForTarget };
