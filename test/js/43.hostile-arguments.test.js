'use strict';
// Property-based tests with arbitrary JavaScript values as arguments: strings
// with NULs, lone surrogates and up to 16 MiB, numbers of every kind, BigInts,
// Symbols, objects whose conversions throw or return objects, Proxies, arrays.
// A model of the argument conversions (ECMAScript ToString and ToInt32, applied
// in order of position) predicts each call: either the host's own exception
// from the first conversion that throws, or a result of the function's kind.
// Whatever a setter accepts reads back as written.
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { registry } = require('./helpers/store');
const { testKey, cleanUpBeneath } = require('./helpers/host');

const BASE = testKey('hostile');
// The generated paths write beneath every root, as an elevated process may
// (settled at the first call; on Windows the process's own token decides).
cleanUpBeneath(BASE, ['HKLM', 'HKCR']);
process.env.HIVEKIT_ELEVATED = '1';
// Both properties run from this seed (the second works on what the first stored);
// HIVEKIT_FC_SEED replays a run.
const SEED = Number(process.env.HIVEKIT_FC_SEED) || Date.now() % 2 ** 31;
const MiB = 1024 * 1024;

// --- Recipes: each generated argument is a description and a maker, so that a
// counterexample prints readably and each call gets a fresh value.

class ConversionError extends Error {}

function recipe(describe, make) {
  return { describe, make, [fc.toStringMethod]: () => describe };
}

// Every unit outside printable ASCII is escaped: a C1 control such as U+0080
// prints as nothing, which once made a name that ended in one look like a
// path with a trailing backslash.
const quoted = (text) => JSON.stringify(text).replace(/[^\x20-\x7e]/g, (unit) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`);
const show = (text) => (text.length > 80 ? `${quoted(text.slice(0, 40))}…(${text.length} units)` : quoted(text));

const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c));
const AWKWARD_TEXTS = [
  '', '\0', 'a\0b', '\0tail', '\uD800', 'x\uDC00y', '\uDBFF\uDBFF', '\uD83D\uDE00', '\uFFFD', '\uFEFF',
  'é', 'É', 'ж', 'İ', 'ß', 'K', '\u212A', "'; DROP TABLE keys; --", '" OR 1=1 --', '%', '_', '%s%n',
  '\\', '\\\\', '\\a\\', 'a/b', ' ', '\r\n', '\u2028', 'undefined', 'null', '-0', '1e400',
];

const textArbitrary = fc.oneof(
  fc.string({ unit: codeUnit, maxLength: 40 }),
  fc.string({ unit: 'binary', maxLength: 40 }),
  fc.constantFrom(...AWKWARD_TEXTS),
  fc.tuple(fc.string({ maxLength: 8 }), fc.string({ unit: codeUnit, maxLength: 8 })).map(([a, b]) => `${a}\0${b}`),
  fc.string({ unit: codeUnit, minLength: 2000, maxLength: 2100 }),
  fc.constantFrom(254, 255, 256, 2047, 2048, 16383, 16384).map((n) => 'n'.repeat(n)),
);

const ROOTS = [
  'HKEY_CURRENT_USER\\', 'hkey_current_user\\', 'HKEY_LOCAL_MACHINE\\', 'Hkey_Local_Machine\\',
  'HKEY_CLASSES_ROOT\\', 'HKEY_USERS\\', 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER/', '',
];
const pathArbitrary = fc
  .tuple(fc.constantFrom(...ROOTS), fc.array(textArbitrary, { maxLength: 3 }), fc.constantFrom('', '\\', '\\\\'))
  .map(([root, parts, tail]) => [root + BASE, ...parts].join('\\') + tail);

const textRecipe = fc.oneof(textArbitrary, pathArbitrary).map((text) => recipe(show(text), () => text));

const NUMBERS = [0, -0, 1.9, -1.9, 2 ** 31, 2 ** 31 - 1, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32, 2 ** 32 + 5,
  4294967295, Number.MAX_SAFE_INTEGER, Number.MAX_VALUE, Number.MIN_VALUE, NaN, Infinity, -Infinity, 1e21];
const numberRecipe = fc
  .oneof(fc.double(), fc.integer(), fc.constantFrom(...NUMBERS))
  .map((n) => recipe(Object.is(n, -0) ? '-0' : String(n), () => n));
const bigintRecipe = fc.bigInt().map((n) => recipe(`${n}n`, () => n));
const symbolRecipe = fc.oneof(
  fc.string({ maxLength: 5 }).map((s) => recipe(`Symbol(${show(s)})`, () => Symbol(s))),
  fc.constant(recipe('Symbol.iterator', () => Symbol.iterator)),
);
const otherRecipe = fc.constantFrom(
  recipe('undefined', () => undefined),
  recipe('null', () => null),
  recipe('true', () => true),
  recipe('false', () => false),
  recipe('a function', () => function named() { return 1; }),
  recipe('a Date', () => new Date(0)),
  recipe('a RegExp', () => /a\0b/g),
  recipe('Object.create(null)', () => Object.create(null)),
  recipe('a plain object', () => ({})),
  recipe('a throwing toString', () => {
    const error = new ConversionError('toString');
    return { toString() { throw error; }, valueOf() { return 1; } };
  }),
  recipe('a throwing valueOf', () => {
    const error = new ConversionError('valueOf');
    return { toString() { return {}; }, valueOf() { throw error; } };
  }),
  recipe('conversions returning objects', () => ({ toString: () => ({}), valueOf: () => ({}) })),
  recipe('a throwing Symbol.toPrimitive', () => {
    const error = new ConversionError('toPrimitive');
    return { [Symbol.toPrimitive]() { throw error; } };
  }),
  recipe('a Proxy whose every get throws', () => {
    const error = new ConversionError('proxy get');
    return new Proxy({}, { get() { throw error; } });
  }),
  recipe('a Proxy answering toString', () =>
    new Proxy({}, { get: (target, key) => (key === 'toString' ? () => 'HKEY_CURRENT_USER\\proxied' : undefined) })),
  recipe('a revoked Proxy', () => {
    const { proxy, revoke } = Proxy.revocable({}, {});
    revoke();
    return proxy;
  }),
  recipe('an object whose toString calls the addon', () => ({
    toString() {
      registry.setString(`HKEY_CURRENT_USER\\${BASE}\\nested`, 'n', 'inner');
      registry.getKeyValues(`${BASE}\\nested`);
      return `HKEY_CURRENT_USER\\${BASE}\\outer`;
    },
  })),
);

// The 16 MiB arguments, shared, built once.
const BIG = [
  recipe("'x' × 16 MiB", () => BIG_TEXTS.ascii),
  recipe("'HKEY_CURRENT_USER\\\\' + 'k' × 16 MiB", () => BIG_TEXTS.path),
  recipe("lone '\\uDC00' × 16 MiB of UTF-8 then NUL", () => BIG_TEXTS.surrogates),
  recipe("'a\\0' + 'x' × 16 MiB", () => BIG_TEXTS.cut),
];
const BIG_TEXTS = {
  ascii: 'x'.repeat(16 * MiB),
  path: `HKEY_CURRENT_USER\\${'k'.repeat(16 * MiB)}`,
  surrogates: `${'\uDC00'.repeat(Math.floor((16 * MiB) / 3))}\0`,
  cut: `a\0${'x'.repeat(16 * MiB)}`,
};

const { value: valueRecipe } = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small' },
    { arbitrary: textRecipe, weight: 8 },
    { arbitrary: numberRecipe, weight: 3 },
    { arbitrary: bigintRecipe, weight: 1 },
    { arbitrary: symbolRecipe, weight: 1 },
    { arbitrary: otherRecipe, weight: 4 },
    { arbitrary: tie('wrapper'), weight: 2 },
    { arbitrary: tie('array'), weight: 1 },
  ),
  // Objects whose conversions hand on another arbitrary value.
  wrapper: fc.tuple(fc.constantFrom('toString', 'valueOf', 'toPrimitive'), tie('value')).map(([how, inner]) =>
    recipe(`{ ${how}: () => ${inner.describe} }`, () => {
      const value = inner.make();
      if (how === 'toString') return { toString: () => value };
      if (how === 'valueOf') return { toString: null, valueOf: () => value };
      return { [Symbol.toPrimitive]: () => value };
    })),
  array: fc.array(tie('value'), { maxLength: 3 }).map((items) =>
    recipe(`[${items.map((item) => item.describe).join(', ')}]`, () => items.map((item) => item.make()))),
}));

// --- The model of the calling convention.

// ECMAScript ToString, or the exception the host raises for it.
function toText(value) {
  try {
    return { text: `${value}` };
  } catch (error) {
    return { error };
  }
}

// ECMAScript ToInt32 (through ToNumber), or the exception.
function toInt32(value) {
  try {
    return { number: +value | 0 };
  } catch (error) {
    return { error };
  }
}

// The text the addon works on: cut before the first NUL.
const cut = (text) => (text.includes('\0') ? text.slice(0, text.indexOf('\0')) : text);

function hasRootPrefix(path) {
  const folded = path.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return ['hkey_current_user\\', 'hkey_local_machine\\', 'hkey_classes_root\\'].some((p) => folded.startsWith(p));
}

// djb2 in its XOR form over the UTF-8 bytes, each byte sign-extended.
function derivedName(name) {
  let hash = 5381;
  for (const byte of Buffer.from(name, 'utf8')) hash = (Math.imul(hash, 33) ^ ((byte << 24) >> 24)) >>> 0;
  return `${name.toWellFormed()}_h${hash}`;
}

const isInt32 = (n) => typeof n === 'number' && n === (n | 0) && !Object.is(n, -0);
const isStringArray = (array) => Array.isArray(array) && array.every((s) => typeof s === 'string' && s.isWellFormed());

// Each function: the kinds of its arguments in order, and the check of its result.
const FUNCTIONS = {
  getString: { args: ['text', 'text', 'text'], check: (r) => typeof r === 'string' && r.isWellFormed() },
  getKeyValues: {
    args: ['text'],
    check: (r) => Array.isArray(r) && r.length === 2 && isStringArray(r[0]) && isStringArray(r[1]) && r[0].length === r[1].length,
  },
  getUInt32: { args: ['text', 'text', 'int32'], check: isInt32 },
  setUInt32: { args: ['text', 'text', 'int32'], check: (r, [path]) => typeof r === 'boolean' && (r === false || hasRootPrefix(path)) },
  setString: { args: ['text', 'text', 'text'], check: (r, [path]) => typeof r === 'boolean' && (r === false || hasRootPrefix(path)) },
  getRegistryKeyName: { args: ['text'], check: (r, [name]) => r === derivedName(name) },
  setBinaryValue: { args: ['text', 'text', 'text'], check: (r, [path]) => typeof r === 'boolean' && (r === false || hasRootPrefix(path)) },
  deleteKey: { args: ['text', 'text'], check: (r, [path]) => typeof r === 'boolean' && (r === false || hasRootPrefix(path)) },
};
const NAMES = Object.keys(FUNCTIONS);

// What the model expects of a call: the exception of the first conversion that
// throws, or the converted arguments.
function expectation(name, values) {
  const converted = [];
  for (const [i, kind] of FUNCTIONS[name].args.entries()) {
    const outcome = kind === 'text' ? toText(values[i]) : toInt32(values[i]);
    if (outcome.error !== undefined) return { error: outcome.error };
    converted.push(kind === 'text' ? cut(outcome.text) : outcome.number);
  }
  return { converted };
}

// The call throws the very exception the conversion threw (ours), or the same
// kind of host error with the same message (the host makes a new one each time).
function sameException(thrown, expected) {
  if (expected instanceof ConversionError) return thrown === expected;
  return thrown instanceof Error && thrown.constructor === expected.constructor && thrown.message === expected.message;
}

const counts = { calls: 0, threw: 0, big: 0 };

function callAndCheck(name, recipes) {
  const values = recipes.map((r) => r.make());
  const expected = expectation(name, values);
  const fn = registry[name];
  counts.calls += 1;
  counts.big += recipes.filter((r) => BIG.includes(r)).length;
  let result;
  try {
    result = fn(...values);
  } catch (thrown) {
    counts.threw += 1;
    if (expected.error === undefined) throw new Error(`${name} threw ${thrown} where no conversion throws`);
    if (!sameException(thrown, expected.error)) throw new Error(`${name} threw ${thrown}, not ${expected.error}`);
    return;
  }
  if (expected.error !== undefined) throw new Error(`${name} returned where the conversion throws ${expected.error}`);
  if (!FUNCTIONS[name].check(result, expected.converted)) {
    throw new Error(`${name} returned ${show(String(result)).slice(0, 200)} (${typeof result}), not a result of its kind`);
  }
}

const callArbitrary = fc.tuple(fc.constantFrom(...NAMES), fc.array(valueRecipe, { maxLength: 4 }));

// Every function with every 16 MiB text at each position it reads.
const bigExamples = NAMES.flatMap((name) =>
  FUNCTIONS[name].args.flatMap((kind, i) =>
    kind === 'text' ? BIG.map((big) => [[name, [...Array(i).fill(recipe("''", () => '')), big]]]) : []));

test('every call answers a result of its kind or the host exception of its argument', (t) => {
  fc.assert(
    fc.property(callArbitrary, ([name, recipes]) => callAndCheck(name, recipes)),
    { numRuns: 3000, examples: bigExamples, seed: SEED, includeErrorInReport: true },
  );
  t.diagnostic(`seed ${SEED}: calls ${counts.calls}, host exceptions ${counts.threw}, 16 MiB arguments ${counts.big}`);
  assert.ok(counts.threw > 0 && counts.calls > counts.threw);
});

// --- Round trips: what a setter accepted reads back as the model says.

const KEY_FOR_LISTING = /^hkey_current_user\\/i;
// Names compare by the simple uppercase mapping of each UTF-16 unit.
const foldedName = (name) => name.replace(/[\s\S]/g, (unit) => {
  const upper = unit.toUpperCase();
  return upper.length === 1 ? upper : unit;
});
const convertible = valueRecipe.filter((r) => {
  const v = r.make();
  return toText(v).error === undefined && toInt32(v).error === undefined;
});
const roundTrip = fc.record({ path: fc.oneof(pathArbitrary.map((p) => recipe(show(p), () => p)), convertible), name: convertible, data: convertible });
const rounds = { stringsKept: 0, numbersKept: 0, binariesListed: 0, deleted: 0, refused: 0 };

function roundTripCheck({ path, name, data }) {
  const pathText = cut(`${path.make()}`);
  const nameText = cut(`${name.make()}`);
  const dataText = cut(`${data.make()}`).toWellFormed();
  const fallback = '\u0001default';

  if (registry.setString(path.make(), name.make(), data.make())) {
    rounds.stringsKept += 1;
    const expected = dataText.length <= 2047 ? dataText : fallback;
    assert.equal(registry.getString(pathText, nameText, fallback), expected, 'setString then getString');
  } else {
    rounds.refused += 1;
  }

  if (registry.setUInt32(path.make(), name.make(), data.make())) {
    rounds.numbersKept += 1;
    assert.equal(registry.getUInt32(pathText, nameText, 7), +data.make() | 0, 'setUInt32 then getUInt32');
  }

  if (registry.setBinaryValue(path.make(), name.make(), data.make())) {
    const subkey = pathText.replace(KEY_FOR_LISTING, '');
    const fits = Buffer.byteLength(subkey) < 260 && Buffer.byteLength(nameText) < 255 && Buffer.byteLength(dataText) < 8191;
    if (KEY_FOR_LISTING.test(pathText) && fits) {
      rounds.binariesListed += 1;
      const [names, values] = registry.getKeyValues(subkey);
      // An existing value of the same name in another case keeps its spelling.
      const at = names.map(foldedName).indexOf(foldedName(nameText.toWellFormed()));
      assert.ok(at >= 0, 'setBinaryValue then getKeyValues lists the name');
      assert.equal(values[at], dataText, 'setBinaryValue then getKeyValues lists the text');
    }
  }

  if (registry.deleteKey(path.make(), name.make())) {
    rounds.deleted += 1;
    assert.equal(registry.getString(pathText, nameText, fallback), fallback, 'deleted, the default');
    assert.equal(registry.deleteKey(pathText, nameText), false, 'deleted once only');
  }
}

test('whatever a setter accepts reads back as the conversions say', (t) => {
  fc.assert(fc.property(roundTrip, roundTripCheck), {
    numRuns: 800,
    seed: SEED + 1,
    includeErrorInReport: true,
    examples: [
      [{ path: recipe('key', () => `HKEY_CURRENT_USER\\${BASE}\\big`), name: recipe("'big'", () => 'big'), data: BIG[0] }],
      [{ path: recipe('key', () => `HKEY_CURRENT_USER\\${BASE}\\big`), name: BIG[2], data: BIG[3] }],
    ],
  });
  t.diagnostic(`round trips: ${JSON.stringify(rounds)}`);
  assert.ok(rounds.stringsKept + rounds.refused > 0);
});
