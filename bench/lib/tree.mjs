// The store of 1,000,000 values that hivekit and the embedded stores it is
// compared with (bench/groups/embedded.mjs) each hold: 10,000 keys 1 level below
// HKEY_CURRENT_USER and 10,000 keys 5 levels below it (in 100 groups), 50 REG_SZ
// values each; and the reads that visit it: the keys of one depth in a fixed
// pseudo-random order, again and again, each time round the next value of each.

export const kTreeKeys = 10000;
export const kTreeValuesPerKey = 50;
export const kTreeDepths = [1, 5];
const kGroups = 100;

// The full path of key k (0 <= k < kTreeKeys) at depth, its root first.
export function treeKeyPath(depth, k) {
  const name = `k${String(k).padStart(5, '0')}`;
  if (depth === 1) return `HKEY_CURRENT_USER\\hivekit-bench-${name}`;
  const group = `g${String(k % kGroups).padStart(2, '0')}`;
  return `HKEY_CURRENT_USER\\Software\\hivekit-bench\\tree\\${group}\\${name}`;
}

export const treeValueName = (j) => `s${j}`;
export const treeData = (k, j) => `value ${k} ${j}`;

// The .reg text of the tree's key number index (0 <= index < 2 * kTreeKeys), or
// undefined past the last: for seedStoreWith.
export function treeRegSection(index) {
  if (index >= kTreeDepths.length * kTreeKeys) return undefined;
  const depth = kTreeDepths[Math.floor(index / kTreeKeys)];
  const k = index % kTreeKeys;
  const lines = [`[${treeKeyPath(depth, k)}]`];
  for (let j = 0; j < kTreeValuesPerKey; j++) lines.push(`"${treeValueName(j)}"="${treeData(k, j)}"`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// Every value of the tree, key by key: fn(path, name, data).
export function forEachTreeValue(fn) {
  for (const depth of kTreeDepths) {
    for (let k = 0; k < kTreeKeys; k++) {
      const path = treeKeyPath(depth, k);
      for (let j = 0; j < kTreeValuesPerKey; j++) fn(path, treeValueName(j), treeData(k, j));
    }
  }
}

// The reads of the keys of depth in turn, the same in every run: read(i) is the
// i-th, { path, name, data }. Each time round the keys it reads the next value of
// each, so that a value comes again only after kTreeKeys * kTreeValuesPerKey
// reads: no cache of fewer values answers any of them, while the keys read are
// the same kTreeKeys.
export function treeReads(depth) {
  const order = Array.from({ length: kTreeKeys }, (_, k) => k);
  let state = 0x9e3779b9;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state;
  };
  for (let i = order.length - 1; i > 0; i--) {
    const other = next() % (i + 1);
    [order[i], order[other]] = [order[other], order[i]];
  }
  const first = order.map(() => next() % kTreeValuesPerKey);
  const paths = order.map((k) => treeKeyPath(depth, k));
  const names = Array.from({ length: kTreeValuesPerKey }, (_, j) => treeValueName(j));
  return (i) => {
    const at = i % kTreeKeys;
    const j = (first[at] + Math.floor(i / kTreeKeys)) % kTreeValuesPerKey;
    return { path: paths[at], name: names[j], data: treeData(order[at], j) };
  };
}
