// JavaScript calls on the stand-in store, each kind of call the addon offers,
// beside getRegistryKeyName('abc'): the cost of crossing into the addon and back.
import { expect, medianNs, registry, report } from '../lib/trial.mjs';

const {
  getString, getUInt32, setString, setUInt32, setBinaryValue, deleteKey, getKeyValues,
  getRegistryKeyName,
} = registry;

const key = 'Software\\hivekit-bench\\calls';
const userKey = `HKEY_CURRENT_USER\\${key}`;
// Found by the bare-path search only at its third root, HKEY_CLASSES_ROOT, in
// the machine's classes: seeded there by a process that may write them (settled
// at its first call).
const classesKey = 'hivekit-bench.calls\\shell';
process.env.HIVEKIT_ELEVATED = '1';

function seed() {
  expect('seeding', setString(userKey, 'text', 'a registry text value'));
  expect('seeding', setUInt32(userKey, 'number', 42));
  expect('seeding', setString(`HKEY_CLASSES_ROOT\\${classesKey}`, 'text', 'a class text value'));
  for (const count of [10, 100, 1000]) {
    const listed = `HKEY_CURRENT_USER\\${key}\\list${count}`;
    for (let i = 0; i < count; i++) expect('seeding', setString(listed, `value${i}`, `data ${i}`));
  }
}

// Texts that differ from call to call, made before the timing.
const texts = Array.from({ length: 64 }, (_, i) => `text number ${i}`);

async function main() {
  seed();
  const results = {};
  const time = async (id, check, fn) => {
    expect(id, check());
    results[id] = await medianNs(fn);
  };

  await time('keyName', () => getRegistryKeyName('abc').startsWith('abc_h'),
    () => getRegistryKeyName('abc'));
  await time('getStringPrefix', () => getString(userKey, 'text', 'default') === 'a registry text value',
    () => getString(userKey, 'text', 'default'));
  await time('getStringThirdRoot', () => getString(classesKey, 'text', 'default') === 'a class text value',
    () => getString(classesKey, 'text', 'default'));
  await time('getStringMiss', () => getString(userKey, 'missing', 'default') === 'default',
    () => getString(userKey, 'missing', 'default'));
  await time('getStringMissBare', () => getString(key, 'missing', 'default') === 'default',
    () => getString(key, 'missing', 'default'));
  await time('getUInt32', () => getUInt32(userKey, 'number', 0) === 42,
    () => getUInt32(userKey, 'number', 0));

  let n = 0;
  await time('setString', () => setString(userKey, 'written', 'x'),
    () => setString(userKey, 'written', texts[n++ & 63]));
  await time('setUInt32', () => setUInt32(userKey, 'written number', 1),
    () => setUInt32(userKey, 'written number', n++));
  await time('setBinaryValue', () => setBinaryValue(userKey, 'written binary', 'x'),
    () => setBinaryValue(userKey, 'written binary', texts[n++ & 63]));

  // Every timed call deletes a value that exists: mitata makes each one, untimed,
  // before the batch of calls that deletes it.
  const deleted = `${userKey}\\deleted`;
  await time('deleteKey', () => setString(deleted, 'probe', 'x') && deleteKey(deleted, 'probe'),
    function* () {
      yield {
        [0]() {
          const name = `value${n++}`;
          setString(deleted, name, 'to be deleted');
          return name;
        },
        bench(name) {
          return deleteKey(deleted, name);
        },
      };
    });

  for (const count of [10, 100, 1000]) {
    const listed = `${key}\\list${count}`;
    await time(`getKeyValues${count}`, () => getKeyValues(listed)[0].length === count,
      () => getKeyValues(listed));
  }
  report(results);
}

await main();
