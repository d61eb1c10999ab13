// Writes a .reg file of four chains of keys 510 deep, each name 255 characters,
// each chain given by one header that names its deepest key (regedit makes the
// keys above it): the deepest tree the registry allows, in about 1 MB. Used to
// see what a deep tree costs the store and an export.
//   node bench/deep-chains.mjs OUT.reg
import { writeFileSync } from 'node:fs';

const kChains = 4;
const kDepth = 510;
const kNameLength = 255;

const lines = ['Windows Registry Editor Version 5.00', ''];
for (let chain = 0; chain < kChains; chain++) {
  const names = [];
  for (let depth = 0; depth < kDepth; depth++) {
    const label = `c${chain}d${depth}-`;
    names.push(label + 'x'.repeat(kNameLength - label.length));
  }
  lines.push(`[HKEY_CURRENT_USER\\${names.join('\\')}]`, `"v"=dword:0000000${chain}`, '');
}
// UTF-16LE with its BOM, as regedit writes.
writeFileSync(process.argv[2], Buffer.from('\ufeff' + lines.join('\r\n'), 'utf16le'));
