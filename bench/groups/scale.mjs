// getString hits and setUInt32 writes in a store of a given number of values
// (seeded by the runner): at places of one key of 100 values, the same working
// set whatever the store's size, and at places spread over the whole store.
import { expect, medianNs, registry, report } from '../lib/trial.mjs';
import { layout, stringData, visits } from '../lib/seed.mjs';

const { getString, setUInt32 } = registry;
const valueCount = Number(process.argv[2]);
const shape = layout(valueCount, 'mixed');

const places = {
  OneKey: { reads: visits(shape, 's', 4096, 1), writes: visits(shape, 'n', 4096, 1) },
  Spread: { reads: visits(shape, 's', 4096), writes: visits(shape, 'n', 4096) },
};

// The process's first call opens the store: what a program pays once at start.
const opened = process.hrtime.bigint();
getString(places.OneKey.reads[0].path, places.OneKey.reads[0].name, 'default');
const results = { [`firstCall${valueCount}`]: Number(process.hrtime.bigint() - opened) };

for (const [where, { reads, writes }] of Object.entries(places)) {
  for (const { path, name, k, j } of reads.slice(0, 64)) {
    expect('getString in the seeded store', getString(path, name, 'default') === stringData(k, j));
  }
  expect('setUInt32 in the seeded store', setUInt32(writes[0].path, writes[0].name, 1));

  let r = 0;
  results[`getString${where}${valueCount}`] = await medianNs(() => {
    const visit = reads[r++ & 4095];
    return getString(visit.path, visit.name, 'default');
  });
  // Each call writes a number the place has not held before.
  let w = 0;
  results[`setUInt32${where}${valueCount}`] = await medianNs(() => {
    const visit = writes[w & 4095];
    return setUInt32(visit.path, visit.name, w++);
  });
}
report(results);
