'use strict';
// The cross toolchain for the Windows addon, all from Debian's archive: clang
// for the MSVC ABI (node.exe's C++ ABI, which MinGW's g++ does not speak),
// lld-link, llvm-dlltool and gendef for node.exe's import library, libc++'s
// headers over Wine's msvcrt and Windows headers, and Wine's import libraries.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./sources');

const SHIMS = path.join(ROOT, 'src', 'addon', 'windows-cross-shims');
const WINE_HEADERS = '/usr/include/wine/wine';
const WINE_LIBRARIES = '/usr/lib/x86_64-linux-gnu/wine/x86_64-windows';
const LIBCXX_HEADERS = ['/usr/lib/llvm-14/include/c++/v1', '/usr/include/c++/v1'];

// Each tool by the names Debian gives it, with and without the version suffix.
const TOOLS = {
  clang: { names: ['clang++-14', 'clang++'], package: 'clang-14' },
  lldLink: { names: ['lld-link-14', 'lld-link'], package: 'lld-14' },
  dlltool: { names: ['llvm-dlltool-14', 'llvm-dlltool'], package: 'llvm-14' },
  readobj: { names: ['llvm-readobj-14', 'llvm-readobj'], package: 'llvm-14' },
  gendef: { names: ['gendef'], package: 'mingw-w64-tools' },
};

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return undefined;
}

// The toolchain, or the reason it cannot be had: { missing } names the Debian
// package to install.
function findToolchain() {
  const tools = {};
  for (const [key, { names, package: pkg }] of Object.entries(TOOLS)) {
    tools[key] = names.map(onPath).find(Boolean);
    if (!tools[key]) return { missing: `${names.at(-1)} is not installed (apt-get install ${pkg})` };
  }
  const libcxx = LIBCXX_HEADERS.find((dir) => fs.existsSync(path.join(dir, 'string')));
  if (!libcxx) return { missing: "libc++'s headers are not installed (apt-get install libc++-14-dev)" };
  const wineLibraries = ['msvcrt', 'kernel32', 'advapi32'].map((name) => path.join(WINE_LIBRARIES, `lib${name}.a`));
  if (!fs.existsSync(path.join(WINE_HEADERS, 'msvcrt', 'stdlib.h')) || !wineLibraries.every(fs.existsSync)) {
    return { missing: "Wine's headers and import libraries are not installed (apt-get install libwine-dev)" };
  }
  const resourceDir = execFileSync(tools.clang, ['-print-resource-dir'], { encoding: 'utf8' }).trim();
  return { ...tools, libcxx, builtinHeaders: path.join(resourceDir, 'include'), wineLibraries };
}

// Flags for every unit of the addon. The search order matters: the shims that
// stand in for whole libc++ headers come before libc++, those that complete
// Wine's C headers between libc++ and Wine.
function compileFlags(toolchain) {
  return [
    '--target=x86_64-pc-windows-msvc', '-O2', '-Wall', '-Wextra', '-Werror',
    '-fno-exceptions', '-fno-rtti', '-nostdinc',
    '-isystem', path.join(SHIMS, 'cxx'),
    '-isystem', toolchain.libcxx,
    '-isystem', path.join(SHIMS, 'crt'),
    '-isystem', toolchain.builtinHeaders,
    '-isystem', path.join(WINE_HEADERS, 'msvcrt'),
    '-isystem', path.join(WINE_HEADERS, 'windows'),
    '-include', path.join(SHIMS, 'crt', 'wine_windows.h'),
    // As node-gyp compiles an addon for Windows.
    '-DWIN32', '-D_HAS_EXCEPTIONS=0', '-D_CRT_SECURE_NO_DEPRECATE', '-D_CRT_NONSTDC_NO_DEPRECATE',
    '-DNOMINMAX', '-DWIN32_LEAN_AND_MEAN', '-DBUILDING_NODE_EXTENSION', '-DNODE_GYP_MODULE_NAME=registry',
    // A release build: NAN's assert and libc++'s checks are compiled out, so
    // that no path of the DLL ends in msvcrt's _assert.
    '-DNDEBUG',
    // libc++'s headers alone, linked into the addon: no vcruntime beneath it,
    // no DLL of its own to import from, and its templates instantiated here.
    '-D_LIBCPP_NO_VCRUNTIME', '-D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS', '-D_LIBCPP_DISABLE_EXTERN_TEMPLATE',
    '-I', path.join(ROOT, 'src'),
  ];
}

// The runtime pieces MSVC's libraries would give the DLL.
function runtimeSources() {
  const dir = path.join(SHIMS, 'runtime');
  return fs.readdirSync(dir).filter((name) => /\.(cc|S)$/.test(name)).sort().map((name) => path.join(dir, name));
}

module.exports = { findToolchain, compileFlags, runtimeSources };
