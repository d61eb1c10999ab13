#!/usr/bin/env node
'use strict';
// The module version an addon file registers (node_register_module_v<N>),
// checked against the headers it was built for: after every node-gyp build
// (binding.gyp's registration target runs
// `node scripts/build/registration.js FILE NODE_ROOT_DIR STAMP [RUNTIME TARGET]`),
// so that a file compiled against other headers than node-gyp chose, or for
// another runtime than node-gyp was asked for, fails its build instead of
// failing to load later; and by scripts/build/build.js against the headers of the
// runtime and version a build for another one was asked for.
const fs = require('node:fs');
const path = require('node:path');
const { abiOfFile, NODE_MAJOR } = require('../../lib/abi');
const { declaredBy } = require('./node-headers');
const { labelOf } = require('./build-target');

// A registration for a person: "node_register_module_v115 (Node.js 20's)".
const registration = (abi) => `node_register_module_v${abi}${NODE_MAJOR[abi] ? ` (Node.js ${NODE_MAJOR[abi]}'s)` : ''}`;

// Why `file` does not register the module version `headers` (declaredBy's
// answer for the headers it was compiled against) declare, or undefined.
function compiledAgainstFault(file, headers) {
  const abi = abiOfFile(file);
  if (abi === undefined) {
    return `${file} registers no single module version (no one node_register_module_v<N> symbol in it)`;
  }
  if (abi === headers.abi) return undefined;
  return `${file} registers ${registration(abi)}, but the headers it was compiled ` +
    `against, ${headers.include}, declare NODE_MODULE_VERSION ${headers.abi}: the compiler found another ` +
    "node.h first (look for -I or -isystem in CXX, CXXFLAGS, CPPFLAGS and CPATH)";
}

// Whose headers (declaredBy's answer) evidently are, when they are evidently
// not those of `version` of `runtime`: another Node.js version's for a Node.js
// target or, for another runtime, those of the very Node.js that runs this
// (an Electron's headers declare Electron's own module version). Undefined
// when they may be the target's.
function evidentlyNotFor(headers, runtime, version) {
  const own = headers.version === process.versions.node && headers.abi === Number(process.versions.modules);
  if (own) {
    return `the headers of the node that runs this, ${process.execPath} (Node.js ${headers.version}, ` +
      `NODE_MODULE_VERSION ${headers.abi})`;
  }
  if ((runtime || 'node') === 'node' && headers.version !== version) {
    return `the headers of Node.js ${headers.version} (NODE_MODULE_VERSION ${headers.abi})`;
  }
  return undefined;
}

// For a build for another runtime or version: why `file` is not for `target`
// ({ label, headers }, the headers being the target's own), or undefined.
// `compiledAgainst` names the headers node-gyp used, and `cause` says where
// node-gyp was told to take them from.
function targetFault(file, target, compiledAgainst, cause) {
  const abi = abiOfFile(file);
  if (abi === target.headers.abi) return undefined;
  const against = compiledAgainst
    ? `${compiledAgainst.include} (NODE_MODULE_VERSION ${compiledAgainst.abi})`
    : 'headers it did not record';
  return `${file} registers ${abi === undefined ? 'no single module version' : registration(abi)}, but this build ` +
    `is for ${target.label}, whose headers (${target.headers.include}) declare NODE_MODULE_VERSION ` +
    `${target.headers.abi}: node-gyp compiled it against ${against}${cause ? `, ${cause}` : ''}`;
}

// As binding.gyp runs it: checks the file, and on success writes the stamp
// that tells make it is done; on failure removes the file, so that nothing
// loads or ships it, and fails the build.
function main([file, nodeRootDir, stamp, runtime, version]) {
  const headers = declaredBy(nodeRootDir);
  const other = version && ((runtime && runtime !== 'node') || version !== process.versions.node);
  const whose = headers && other && evidentlyNotFor(headers, runtime, version);
  let fault;
  if (headers === undefined) {
    fault = `the headers node-gyp compiled ${file} against are not in ${nodeRootDir} (no include/node/node_version.h)`;
  } else if (whose) {
    fault = `node-gyp was asked to build ${file} for ${labelOf(runtime, version)}, but compiled it against ` +
      `${headers.include}, ${whose}, ` +
      'not that target\'s: node-gyp takes a nodedir (--nodedir, or npm_config_nodedir, which npm and npx set ' +
      'from npm\'s settings) over --target; build without one';
  } else {
    fault = compiledAgainstFault(file, headers);
  }
  if (fault !== undefined) {
    console.error(`hivekit: ${fault}`);
    fs.rmSync(file, { force: true });
    fs.rmSync(stamp, { force: true });
    process.exit(1);
  }
  console.log(`hivekit: ${path.basename(file)} registers node_register_module_v${headers.abi}, the ` +
    `NODE_MODULE_VERSION of the headers it was compiled against (${headers.include})`);
  fs.mkdirSync(path.dirname(stamp), { recursive: true });
  fs.writeFileSync(stamp, `${headers.abi}\n`);
}

if (require.main === module) main(process.argv.slice(2));

module.exports = { compiledAgainstFault, evidentlyNotFor, targetFault };
