// getString hits and setUInt32 writes in a store of a given number of values
// (seeded by the runner), each call at a different, pseudo-random place in it.
import { expect, medianNs, registry, report } from '../lib/trial.mjs';
import { layout, stringData, visits } from '../lib/seed.mjs';

const { getString, setUInt32 } = registry;
const valueCount = Number(process.argv[2]);
const shape = layout(valueCount, 'mixed');

const reads = visits(shape, 's', 4096);
const writes = visits(shape, 'n', 4096);

for (const { path, name, k, j } of reads.slice(0, 64)) {
  expect('getString in the seeded store', getString(path, name, 'default') === stringData(k, j));
}
expect('setUInt32 in the seeded store', setUInt32(writes[0].path, writes[0].name, 1));

let r = 0;
const getStringNs = await medianNs(() => {
  const visit = reads[r++ & 4095];
  return getString(visit.path, visit.name, 'default');
});
let w = 0;
const setUInt32Ns = await medianNs(() => {
  const visit = writes[w & 4095];
  return setUInt32(visit.path, visit.name, w++);
});
report({ [`getString${valueCount}`]: getStringNs, [`setUInt32${valueCount}`]: setUInt32Ns });
