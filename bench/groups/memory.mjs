// Resident memory after 10^4 and after 10^6 calls of one function, in one
// process: what a leak per call, or a cache without bound, would show. The
// counted calls follow 10^5 uncounted ones: until then the process itself
// still grows as V8 optimises the loop (pages of node's own code, a larger
// young generation), some 5 MiB that no call of the addon holds.
import { expect, registry, report } from '../lib/trial.mjs';

const {
  getString, getUInt32, setString, setUInt32, setBinaryValue, deleteKey, getKeyValues,
  getRegistryKeyName,
} = registry;

const fnName = process.argv[2];
const key = 'Software\\hivekit-bench\\memory';
const userKey = `HKEY_CURRENT_USER\\${key}`;
const texts = Array.from({ length: 64 }, (_, i) => `text number ${i}`);
const names = Array.from({ length: 64 }, (_, i) => `value${i}`);

expect('seeding', setString(userKey, 'text', 'a registry text value'));
expect('seeding', setUInt32(userKey, 'number', 42));
for (let i = 0; i < 10; i++) expect('seeding', setString(`${userKey}\\list10`, `value${i}`, `data ${i}`));

// Readers alternate a hit with a miss of a name never asked for before, so that
// remembering misses without bound would show; writers cycle over a few names,
// so the store keeps its size.
const calls = {
  getString: (i) => (i & 1 ? getString(userKey, `missing${i}`, 'x') === 'x'
    : getString(userKey, 'text', 'default') === 'a registry text value'),
  getUInt32: (i) => (i & 1 ? getUInt32(userKey, `missing${i}`, 7) === 7
    : getUInt32(userKey, 'number', 0) === 42),
  setString: (i) => setString(userKey, names[i & 63], texts[(i >> 6) & 63]),
  setUInt32: (i) => setUInt32(userKey, names[i & 63], i),
  setBinaryValue: (i) => setBinaryValue(userKey, names[i & 63], texts[(i >> 6) & 63]),
  // Each deletion removes a value that exists: it is made again first.
  deleteKey: (i) => setString(`${userKey}\\deleted`, names[i & 63], 'x') &&
    deleteKey(`${userKey}\\deleted`, names[i & 63]),
  getKeyValues: () => getKeyValues(`${key}\\list10`)[0].length === 10,
  getRegistryKeyName: (i) => getRegistryKeyName(texts[i & 63]),
};
const call = calls[fnName];
if (!call) throw new Error(`no memory trial for ${fnName}`);
expect(fnName, call(0));

function residentBytes() {
  globalThis.gc();
  globalThis.gc();
  return process.memoryUsage().rss;
}

let i = 0;
for (; i < 1e5; i++) call(i);
for (; i < 1e5 + 1e4; i++) call(i);
const after1e4 = residentBytes();
const peak1e4 = process.resourceUsage().maxRSS * 1024;
for (; i < 1e5 + 1e6; i++) call(i);
const after1e6 = residentBytes();
const peak1e6 = process.resourceUsage().maxRSS * 1024;
report({ fnName, after1e4, after1e6, peak1e4, peak1e6 });
