'use strict';
// What a Linux prebuild must be, read from the ELF file itself with binutils:
// the machine it is for, the exports (the addon's registration for its ABI and
// nothing else), the newest glibc symbol version it needs, and the libraries it
// needs.
const { execFileSync } = require('node:child_process');
const LINUX_ARCHES = require('./linux-arches');

const GLIBC_FLOOR = [2, 28];
// Beside the architecture's loader.
const ALLOWED_LIBRARIES = ['libc.so.6', 'libm.so.6', 'libpthread.so.0', 'libdl.so.2'];

const readelf = (args) => execFileSync('readelf', ['-W', ...args], { encoding: 'utf8', maxBuffer: 64 << 20 });

// The symbols the file defines and exports, and the versions of those it needs.
function dynamicSymbols(file) {
  const defined = [];
  const versions = new Set();
  for (const line of readelf(['--dyn-syms', file]).split('\n')) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8 || !/^\d+:$/.test(fields[0])) continue;
    const [, , , , binding, visibility, section, name] = fields;
    const version = /@+(\S+)$/.exec(name);
    if (version) versions.add(version[1].replace(/\s*\(\d+\)$/, ''));
    if (section !== 'UND' && binding !== 'LOCAL' && visibility === 'DEFAULT') defined.push(name.replace(/@.*$/, ''));
  }
  return { defined, versions: [...versions] };
}

const neededLibraries = (file) => [...readelf(['--dynamic', file]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)]
  .map((match) => match[1]);

function newer(version, floor) {
  const parts = version.split('.').map(Number);
  for (let i = 0; i < Math.max(parts.length, floor.length); i += 1) {
    if ((parts[i] ?? 0) !== (floor[i] ?? 0)) return (parts[i] ?? 0) > (floor[i] ?? 0);
  }
  return false;
}

const machineOf = (file) => /^\s*Machine:\s*(.+?)\s*$/m.exec(readelf(['--file-header', file]))?.[1];

// The faults of one Linux prebuild for `arch` (x64, arm64); `abi` for an addon,
// undefined for the command.
function linuxFaults(file, abi, arch = 'x64') {
  const faults = [];
  const { machine, loader } = LINUX_ARCHES[arch];
  const found = machineOf(file);
  if (found !== machine) faults.push(`is for ${found ?? 'no machine readelf knows'}, not ${machine}`);
  const { defined, versions } = dynamicSymbols(file);
  if (abi !== undefined) {
    if (defined.join() !== `node_register_module_v${abi}`) {
      faults.push(`exports ${defined.join(', ') || 'nothing'}, not node_register_module_v${abi}`);
    }
  }
  const tooNew = versions.filter((v) => v.startsWith('GLIBC_') && newer(v.slice('GLIBC_'.length), GLIBC_FLOOR));
  if (tooNew.length > 0) faults.push(`needs ${tooNew.join(', ')}, newer than GLIBC_${GLIBC_FLOOR.join('.')}`);
  const cxx = versions.filter((v) => /^(GLIBCXX|CXXABI|GCC)_/.test(v));
  if (cxx.length > 0) faults.push(`needs the system's C++ runtime (${cxx.join(', ')})`);
  const strange = neededLibraries(file).filter((library) => ![...ALLOWED_LIBRARIES, loader].includes(library));
  if (strange.length > 0) faults.push(`needs ${strange.join(', ')}`);
  return faults;
}

module.exports = { linuxFaults, GLIBC_FLOOR, ALLOWED_LIBRARIES };
