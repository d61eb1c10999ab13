'use strict';
// A .reg file of four chains of keys 510 deep, each name 255 characters, each
// chain given by one header that names its deepest key (regedit makes the keys
// above it): the deepest tree the registry allows, in about 1 MB. What a deep
// tree costs the store and an export is measured with it.
const CHAINS = 4;
const DEPTH = 510;
const NAME_LENGTH = 255;

// The file's bytes: UTF-16LE with its BOM, as regedit writes.
function deepChainsReg() {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (let chain = 0; chain < CHAINS; chain++) {
    const names = [];
    for (let depth = 0; depth < DEPTH; depth++) {
      const label = `c${chain}d${depth}-`;
      names.push(label + 'x'.repeat(NAME_LENGTH - label.length));
    }
    lines.push(`[HKEY_CURRENT_USER\\${names.join('\\')}]`, `"v"=dword:0000000${chain}`, '');
  }
  return Buffer.from('\ufeff' + lines.join('\r\n'), 'utf16le');
}

module.exports = { deepChainsReg, CHAINS, DEPTH, NAME_LENGTH };
