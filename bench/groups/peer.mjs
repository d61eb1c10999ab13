// The settings-store peer: conf (one JSON file per store) beside the addon's
// getString and setString, both holding the same number of text settings and
// reached at pseudo-random places.
import fs from 'node:fs';
import Conf from 'conf';
import { expect, medianNs, registry, report } from '../lib/trial.mjs';
import { layout, stringData, visits } from '../lib/seed.mjs';

const { getString, setString } = registry;
const valueCount = Number(process.argv[2]);
const confDirectory = process.argv[3];
const shape = layout(valueCount, 'strings');
const places = visits(shape, 's', 4096);

// conf gets the same settings under flat names, in one write, untimed.
fs.rmSync(confDirectory, { recursive: true, force: true });
const conf = new Conf({ cwd: confDirectory, configName: 'settings' });
const confName = ({ k, j }) => `k${k}-s${j}`;
const settings = {};
for (let k = 0; k < shape.keyCount; k++) {
  for (let j = 0; j < shape.stringsPerKey; j++) settings[confName({ k, j })] = stringData(k, j);
}
conf.store = settings;

const names = places.map(confName);
const texts = Array.from({ length: 64 }, (_, i) => `new text ${i}`);
expect('conf get', conf.get(names[0]) === stringData(places[0].k, places[0].j));
expect('getString', getString(places[0].path, places[0].name, 'default') ===
  stringData(places[0].k, places[0].j));

let i = 0;
const results = {};
results[`confGet${valueCount}`] = await medianNs(() => conf.get(names[i++ & 4095]));
results[`getString${valueCount}`] = await medianNs(() => {
  const place = places[i++ & 4095];
  return getString(place.path, place.name, 'default');
});
results[`confSet${valueCount}`] = await medianNs(() => conf.set(names[i & 4095], texts[i++ & 63]));
results[`setString${valueCount}`] = await medianNs(() => {
  const place = places[i & 4095];
  return setString(place.path, place.name, texts[i++ & 63]);
});
report(results);
fs.rmSync(confDirectory, { recursive: true, force: true });
