// Writes the .reg file of four chains of keys 510 deep with 255-character names
// (test/js/helpers/deep-chains.js), to see what a deep tree costs the store and
// an export.
//   node bench/deep-chains.mjs OUT.reg
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const { deepChainsReg } = createRequire(import.meta.url)('../test/js/helpers/deep-chains.js');
writeFileSync(process.argv[2], deepChainsReg());
