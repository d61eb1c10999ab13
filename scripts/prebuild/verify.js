#!/usr/bin/env node
'use strict';
// Checks what prebuilds/ holds against what its names promise: every pinned
// line has its Linux addon for each architecture and its Windows addon, each
// file registers for the ABI its name tags; the Linux files are for the machine
// of their folder and need at most the glibc floor and no library beyond libc,
// libm, libpthread, libdl and the loader; the Windows files, of each
// architecture the package ships, are of its machine type and hardened, import
// each function from the DLL Windows has it in and delay-load only what their
// line's node.exe exports (the Windows build's own checks). Prints one line,
// or the faults and exits with status 1.
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('../build/gyp-files');
const LINES = require('../node-lines/lines');
const { headersFor, moduleVersion } = require('../node-lines/packages');
const { linuxFaults, GLIBC_FLOOR } = require('./checks');
const LINUX_ARCHES = require('./linux-arches');

const PREBUILDS = path.join(ROOT, 'prebuilds');
const faults = [];
const fault = (file, why) => faults.push(`${path.relative(ROOT, file)}: ${why}`);

const abis = LINES.map(({ version }) => moduleVersion(headersFor(version)));
const linuxArch = (platform) => (platform.startsWith('linux-') && LINUX_ARCHES[platform.slice('linux-'.length)] ? platform.slice('linux-'.length) : undefined);
const expected = Object.keys(LINUX_ARCHES).flatMap((arch) =>
  [...abis.map((abi) => `linux-${arch}/registry.abi${abi}.glibc.node`), `linux-${arch}/hivekit`]);

const { findToolchain } = require('../build/windows-addon/toolchain');
const { ARCHITECTURES, windowsHosts } = require('../build/windows-addon/architectures');
const { windowsFaults } = require('../build/windows-addon/checks');
// For each architecture shipped: its toolchain, and the node.exe of each ABI.
const windows = new Map(Object.entries(ARCHITECTURES).filter(([, { shipped }]) => shipped).map(([arch]) => {
  const toolchain = findToolchain(arch);
  const hosts = toolchain.missing ? [] : windowsHosts(arch);
  expected.push(...hosts.map(({ abi }) => `win32-${arch}/registry.abi${abi}.node`));
  return [`win32-${arch}`, { toolchain, hosts }];
}));
const windowsMissing = [...windows.values()].find(({ toolchain }) => toolchain.missing)?.toolchain.missing;

for (const name of expected) {
  if (!fs.existsSync(path.join(PREBUILDS, name))) fault(path.join(PREBUILDS, name), 'missing');
}
for (const platform of fs.existsSync(PREBUILDS) ? fs.readdirSync(PREBUILDS) : []) {
  for (const name of fs.readdirSync(path.join(PREBUILDS, platform))) {
    const file = path.join(PREBUILDS, platform, name);
    const tag = /^registry\.abi(\d+)(\.glibc)?\.node$/.exec(name);
    const arch = linuxArch(platform);
    if (arch && name === 'hivekit') {
      for (const why of linuxFaults(file, undefined, arch)) fault(file, why);
    } else if (arch && tag && tag[2]) {
      // Its exports must be the registration for the ABI of its name, and only that.
      for (const why of linuxFaults(file, Number(tag[1]), arch)) fault(file, why);
    } else if (windows.has(platform) && tag && !tag[2]) {
      const { toolchain, hosts } = windows.get(platform);
      if (toolchain.missing) {
        fault(file, `cannot be checked: ${toolchain.missing}`);
        continue;
      }
      const host = hosts.find(({ abi }) => abi === Number(tag[1]))?.exe;
      if (host === undefined) fault(file, `is for an ABI no node.exe built for ${platform} has`);
      for (const why of windowsFaults(toolchain, file, Number(tag[1]), host)) fault(file, why);
    } else {
      fault(file, 'is no prebuild the loader looks for');
    }
  }
}

if (faults.length > 0) {
  console.log(`Prebuild checks: FAILED:\n  ${faults.join('\n  ')}`);
  process.exit(1);
}
console.log(`Prebuild checks: ${expected.length} files register for the ABI of their names; the Linux files ` +
  `are for the machine of their folder (${Object.keys(LINUX_ARCHES).join(', ')}), need at most GLIBC_${GLIBC_FLOOR.join('.')}, only libc, libm, libpthread, libdl and the loader` +
  `${windowsMissing ? `; Windows files not built (${windowsMissing})` : `; the Windows files (${[...windows.keys()].join(', ')}) ` +
    'are of their machine type and hardened, import each function from its DLL and delay-load only what node.exe exports'}`);
