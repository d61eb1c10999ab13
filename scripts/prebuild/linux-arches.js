'use strict';
// The Linux architectures the prebuilds are made for, by Node.js's name for
// each (process.arch, the prebuilds/linux-<arch> folder): clang's target,
// Debian's architecture (the sysroot's packages, sysroot.sh), the loader its
// programs name and the machine readelf reports for its files.
module.exports = {
  x64: {
    target: 'x86_64-linux-gnu',
    flags: ['-m64'],
    debian: 'amd64',
    loader: 'ld-linux-x86-64.so.2',
    machine: 'Advanced Micro Devices X86-64',
  },
  arm64: {
    target: 'aarch64-linux-gnu',
    flags: [],
    debian: 'arm64',
    loader: 'ld-linux-aarch64.so.1',
    machine: 'AArch64',
  },
};
