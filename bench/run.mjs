// Runs every JavaScript trial group, each in a process of its own, reads the
// native reports that scripts/bench/run.sh left in the build folder, and prints
// one table: each row's median time per call and its ratio to the reference
// named in the row, with the target where there is one.
//
//   node bench/run.mjs [buildFolder]      (HIVEKIT_BENCH_ROUNDS: rounds, default 3;
//                                          HIVEKIT_BENCH_ONLY=embedded: section 6 alone)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, readNativeReport } from './lib/native.mjs';
import { hivekitCommand, layout, seedStore } from './lib/seed.mjs';
import { embeddedHeader, embeddedRows, measureEmbedded } from './lib/embedded.mjs';
import { mib, pick, ratioText, timedRow } from './lib/table.mjs';

const benchDirectory = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(benchDirectory, '..');
const build = path.resolve(root, process.argv[2] ?? 'build-bench');
const work = path.join(build, 'js');
const rounds = Math.max(1, Number(process.env.HIVEKIT_BENCH_ROUNDS ?? 3) | 0);
const embeddedOnly = process.env.HIVEKIT_BENCH_ONLY === 'embedded';
const kScaleSizes = [100, 10000, 1000000];
const kPeerSizes = [100, 10000];
const kMemoryFunctions = ['getString', 'getUInt32', 'setString', 'setUInt32', 'setBinaryValue',
  'deleteKey', 'getKeyValues', 'getRegistryKeyName'];
const kMiB = 1024 * 1024;

const progress = (text) => process.stderr.write(`bench: ${text}\n`);

// The memory group pins V8's young generation at its smallest size: left to
// itself it grows, by up to some 30 MiB, with the rate of allocation of the
// calling loop, and that would hide what the addon holds.
const kNodeFlags = { memory: ['--max-semi-space-size=1'] };

// node: the Node.js that runs the group (this one when not given).
function groupCommand(group, args, tag, node = process.execPath) {
  const out = path.join(work, `${tag}.json`);
  fs.rmSync(out, { force: true });
  const script = path.join(benchDirectory, 'groups', `${group}.mjs`);
  return {
    out,
    command: node,
    args: ['--expose-gc', ...(kNodeFlags[group] ?? []), script, ...args.map(String)],
  };
}

function outcome(out, status, stderr) {
  if (status === 0 && fs.existsSync(out)) return JSON.parse(fs.readFileSync(out, 'utf8'));
  const thrown = /^\w*Error: (.*)$/m.exec(String(stderr));
  return { error: thrown ? thrown[1] : `exit status ${status}` };
}

// Runs one group in a process of its own on store; its results, or { error }.
function runGroup(group, args, store, tag, node) {
  const { out, command, args: argv } = groupCommand(group, args, tag, node);
  const result = spawnSync(command, argv, {
    env: { ...process.env, HIVEKIT_STORE: store, HIVEKIT_BENCH_OUT: out },
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  return outcome(out, result.status, result.stderr);
}

function runGroupAsync(group, args, store, tag, node) {
  const { out, command, args: argv } = groupCommand(group, args, tag, node);
  return new Promise((resolve) => {
    const child = spawn(command, argv, {
      env: { ...process.env, HIVEKIT_STORE: store, HIVEKIT_BENCH_OUT: out },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (data) => { stderr += data; });
    child.on('close', (status) => resolve(outcome(out, status, stderr)));
  });
}

const freshStore = (name) => {
  const store = path.join(work, 'stores', `${name}.db`);
  for (const suffix of ['', '-wal', '-shm', '-journal']) fs.rmSync(store + suffix, { force: true });
  return store;
};

// The median over rounds of each figure, or { error } from the first failed round.
function overRounds(runs) {
  const failed = runs.find((run) => run.error);
  if (failed) return { error: failed.error };
  const figures = {};
  for (const id of Object.keys(runs[0])) figures[id] = median(runs.map((run) => run[id]));
  return figures;
}

function seeded(name, shape) {
  const store = freshStore(name);
  let imported;
  try {
    imported = seedStore(shape, store, path.join(work, `${name}.reg`));
  } catch (error) {
    return { error: error.message };
  }
  if (imported.seconds >= 1) {
    progress(`seeded ${shape.valueCount.toLocaleString('en-US')} values in ${imported.seconds.toFixed(1)} s`);
  }
  return { store, imported };
}

async function measureAll() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(path.join(work, 'stores'), { recursive: true });
  const figures = {};
  const embedded = () => measureEmbedded({ runGroup, runGroupAsync, freshStore, work, rounds, progress });
  if (embeddedOnly) return { embedded: await embedded() };

  progress(`JavaScript calls, ${rounds} rounds`);
  const callRuns = [];
  for (let round = 0; round < rounds; round++) {
    callRuns.push(runGroup('calls', [], freshStore(`calls-${round}`), `calls-${round}`));
  }
  figures.calls = overRounds(callRuns);

  progress('scale');
  figures.scale = {};
  figures.imports = {};
  for (const size of kScaleSizes) {
    const { store, imported, error } = seeded(`scale-${size}`, layout(size, 'mixed'));
    figures.imports[size] = error ? { error } : imported;
    const runs = [];
    for (let round = 0; round < rounds && !error; round++) {
      // The export first, while the store is as the import left it.
      const exported = runGroup('export', [size], store, `export-${size}-${round}`);
      const scale = runGroup('scale', [size], store, `scale-${size}-${round}`);
      runs.push(exported.error ? exported : scale.error ? scale : { ...exported, ...scale });
    }
    Object.assign(figures.scale, error ? { [`error${size}`]: error } : overRounds(runs));
  }

  // Seeded anew for every round: the rounds' setString calls change the texts.
  progress('conf');
  figures.peer = {};
  for (const size of kPeerSizes) {
    const runs = [];
    for (let round = 0; round < rounds; round++) {
      const { store, error } = seeded(`peer-${size}`, layout(size, 'strings'));
      runs.push(error ? { error } : runGroup('peer', [size, path.join(work, `conf-${size}`)], store,
        `peer-${size}-${round}`));
    }
    Object.assign(figures.peer, overRounds(runs));
  }

  progress('memory, 10^6 calls of each function, in parallel processes');
  const memory = await Promise.all(kMemoryFunctions.map((fn) =>
    runGroupAsync('memory', [fn], freshStore(`memory-${fn}`), `memory-${fn}`)));
  figures.memory = Object.fromEntries(kMemoryFunctions.map((fn, i) => [fn, memory[i]]));

  figures.embedded = await embedded();

  figures.standin = readNativeReport(path.join(build, 'results', 'native-standin.json'));
  figures.wine = readNativeReport(path.join(build, 'results', 'native-wine.json'));
  figures.winePinned = readNativeReport(path.join(build, 'results', 'native-wine-pinned.json'));
  figures.wineNode = readGroupReport(path.join(build, 'results', 'wine-node.json'));
  return figures;
}

// A group's figures left by scripts/bench/run.sh (the calls under node.exe), or
// { error } with why there are none.
function readGroupReport(file) {
  const skipped = file.replace(/\.json$/, '.skipped');
  if (fs.existsSync(skipped)) return { error: `skipped: ${fs.readFileSync(skipped, 'utf8').trim()}` };
  if (!fs.existsSync(file)) return { error: `no report at ${path.relative(root, file)}` };
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// ---- the table

function rows(figures) {
  if (embeddedOnly) return embeddedRows(figures.embedded);
  const table = [];
  const calls = (id) => pick(figures.calls, id);
  const keyNameRef = calls('keyName');
  const callRows = [
    ['getRegistryKeyName(\'abc\')', 'keyName'],
    ['getString hit, HKEY_CURRENT_USER\\ prefix', 'getStringPrefix', { text: '<= 3x', met: (r) => r <= 3 }],
    ['getString hit, bare path, at the third root', 'getStringThirdRoot'],
    ['getString miss, prefix, value absent', 'getStringMiss'],
    ['getString miss, bare path, under all three roots', 'getStringMissBare'],
    ['getUInt32 hit, prefix', 'getUInt32'],
    ['setString, committed', 'setString'],
    ['setUInt32, committed', 'setUInt32'],
    ['setBinaryValue, committed', 'setBinaryValue'],
    ['deleteKey of an existing value, committed', 'deleteKey'],
    ['getKeyValues, key of 10 values', 'getKeyValues10', { text: '<= 15x', met: (r) => r <= 15 }],
    ['getKeyValues, key of 100 values', 'getKeyValues100'],
    ['getKeyValues, key of 1,000 values', 'getKeyValues1000'],
  ];
  for (const [name, id, target] of callRows) {
    const figure = id === 'keyName' ? keyNameRef : calls(id);
    table.push(timedRow('1', name, figure, 'getRegistryKeyName', keyNameRef, target));
  }

  const within2 = { text: '<= 2x', met: (r) => r <= 2 };
  // The target holds the working set fixed (one key of 100 values) while the
  // store grows; the spread rows add a working set that grows with the store.
  const scaleRows = [
    ['getString hit', 'getString', 'OneKey', 'in one key'],
    ['setUInt32', 'setUInt32', 'OneKey', 'in one key'],
    ['getString hit', 'getString', 'Spread', 'spread over the store'],
    ['setUInt32', 'setUInt32', 'Spread', 'spread over the store'],
  ];
  for (const [label, fn, where, places] of scaleRows) {
    const reference = pick(figures.scale, `${fn}${where}100`);
    for (const size of kScaleSizes) {
      if (where === 'Spread' && size === 100) continue;  // the same places as the one-key rows
      const figure = size === 100 ? reference : pick(figures.scale, `${fn}${where}${size}`);
      table.push(timedRow('2', `${label} ${places}, store of ${size.toLocaleString('en-US')} values`,
        figure, 'at 100', reference, where === 'OneKey' && size === 1000000 ? within2 : undefined));
    }
  }
  // One call, or one command, per process: the first call's figure is the
  // median of the rounds alone.
  const perProcessRows = [
    ['first call of a process', 'firstCall'],
    ['hivekit export of one key of 100 values', 'exportOneKey'],
  ];
  for (const [label, id] of perProcessRows) {
    const reference = pick(figures.scale, `${id}100`);
    for (const size of kScaleSizes) {
      const figure = size === 100 ? reference : pick(figures.scale, `${id}${size}`);
      table.push(timedRow('2', `${label}, store of ${size.toLocaleString('en-US')} values`,
        figure, 'at 100', reference, size === 1000000 ? within2 : undefined));
    }
  }
  table.push(...importRows(figures.imports));

  const nativeRows = [
    ['open + query + close', 'openQueryClose', 20],
    ['open + query + close in one step', 'queryInOneStep', 20],
    ['create + set + close', 'createSetClose', 5],
    ['open + delete + close', 'openDeleteClose'],
    ['listing of 10 values', 'listTenValues', 10],
  ];
  const nativeFigure = (side, id) => {
    if (side.skipped) return { error: `skipped: ${side.skipped}` };
    return side.trials[id] ?? { error: 'no figure' };
  };
  const fasterBy = (faster, stretch) => ({
    text: `<= ${(1 / faster).toFixed(2)}x (${faster}x faster${stretch ? `; stretch ${stretch}x` : ''})`,
    met: (r) => r <= 1 / faster,
  });
  for (const [name, id, faster] of nativeRows) {
    const wine = nativeFigure(figures.wine, id);
    const target = faster ? fasterBy(faster) : undefined;
    table.push(timedRow('3', `native ${name}, Wine`, wine, 'Wine', wine));
    table.push(timedRow('3', `native ${name}, stand-in`, nativeFigure(figures.standin, id), 'Wine', wine, target));
  }
  // Committed writes from JavaScript against Wine at its best, the program and
  // its wineserver pinned to one CPU.
  const pinned = nativeFigure(figures.winePinned, 'createSetClose');
  table.push(timedRow('3', 'native create + set + close, Wine on one CPU', pinned, 'Wine on one CPU', pinned));
  table.push(timedRow('3', 'native create + set + close, stand-in', nativeFigure(figures.standin, 'createSetClose'),
    'Wine on one CPU', pinned));
  for (const [name, id] of [['setUInt32', 'setUInt32'], ['setString', 'setString']]) {
    table.push(timedRow('3', `${name} from JavaScript, committed`, calls(id), 'Wine on one CPU', pinned,
      fasterBy(5)));
  }
  // Windows: the addon under node.exe in Wine, pinned as the program was, against
  // the program's own calls of the registry.
  const windowsRows = [
    ['setUInt32', 'setUInt32', 'createSetClose', 'create + set + close'],
    ['setString', 'setString', 'createSetClose', 'create + set + close'],
    ['getString hit, prefix', 'getStringPrefix', 'queryInOneStep', 'open + query + close in one step'],
    ['getKeyValues, key of 10 values', 'getKeyValues10', 'listTenValues', 'listing of 10 values'],
  ];
  for (const [name, id, nativeId, nativeName] of windowsRows) {
    const program = nativeFigure(figures.winePinned, nativeId);
    table.push(timedRow('3', `Windows: ${name} from JavaScript, node.exe under Wine on one CPU`,
      pick(figures.wineNode, id), `native ${nativeName}, Wine on one CPU`, program));
  }

  const peerRows = [
    ['get', 'confGet', 'getString', { 100: { text: '<= 2x', met: (r) => r <= 2 }, 10000: { text: '< 1x', met: (r) => r < 1 } }],
    ['set', 'confSet', 'setString', { 10000: { text: '< 1x', met: (r) => r < 1 } }],
  ];
  for (const [verb, confId, ourId, targets] of peerRows) {
    for (const size of kPeerSizes) {
      const reference = pick(figures.peer, `${confId}${size}`);
      const count = size.toLocaleString('en-US');
      table.push(timedRow('4', `conf ${verb}, ${count} keys`, reference, 'conf', reference));
      table.push(timedRow('4', `${ourId}, ${count} values`, pick(figures.peer, `${ourId}${size}`),
        `conf ${verb}`, reference, targets[size]));
    }
  }

  for (const fn of kMemoryFunctions) {
    const m = figures.memory[fn];
    const name = `${fn}: resident size after 10^6 calls`;
    if (!m || m.error) {
      table.push(['5', name, `not measured: ${m?.error ?? 'no figure'}`, 'after 10^4', '', '<= +1 MiB',
        'not measured']);
      continue;
    }
    const growth = m.after1e6 - m.after1e4;
    table.push(['5', name, `${mib(m.after1e6)} (peak ${mib(m.peak1e6)})`,
      `after 10^4 ${mib(m.after1e4)} (peak ${mib(m.peak1e4)})`,
      `${growth >= 0 ? '+' : ''}${mib(growth)}`, '<= +1 MiB', growth <= kMiB ? 'met' : 'MISSED']);
  }
  table.push(...embeddedRows(figures.embedded));
  return table;
}

// The import that seeds each scale store, a whole process: its rate per value
// against the import of 10,000 values, and its peak resident size above that of
// the 100-value import (the command's fixed cost) per MiB of .reg file.
function importRows(imports) {
  const table = [];
  const failed = (size) => imports[size]?.error ?? (imports[size] ? null : 'no figure');
  const rateReference = imports[10000];
  for (const size of [10000, 1000000]) {
    const name = `hivekit import of ${size.toLocaleString('en-US')} values, values per second`;
    const error = failed(size) ?? failed(10000);
    if (error) {
      table.push(['2', name, `not measured: ${error}`, 'at 10,000', '', '', '']);
      continue;
    }
    const rate = (imported, count) => Math.round(count / imported.seconds).toLocaleString('en-US');
    // Time per value, as every other ratio here is of times: below 1 is faster.
    const ratio = (imports[size].seconds / size) / (rateReference.seconds / 10000);
    table.push(['2', name, `${rate(imports[size], size)} /s`,
      size === 10000 ? 'reference' : `at 10,000 ${rate(rateReference, 10000)} /s`,
      size === 10000 ? '1.00x' : `${ratioText(ratio)} per value`, '', '']);
  }
  const name = 'hivekit import of 1,000,000 values, peak resident size';
  const error = failed(1000000) ?? failed(100);
  if (error || imports[1000000].peakBytes === null || imports[100].peakBytes === null) {
    table.push(['2', name, `not measured: ${error ?? 'python3 is missing'}`, 'at 100', '',
      '<= 1 MiB per MiB', 'not measured']);
    return table;
  }
  const big = imports[1000000];
  const perMiB = (big.peakBytes - imports[100].peakBytes) / big.fileBytes;
  table.push(['2', name, `${mib(big.peakBytes)} for a file of ${mib(big.fileBytes)}`,
    `at 100 ${mib(imports[100].peakBytes)}`, `+${perMiB.toFixed(2)} MiB per MiB of file`,
    '<= 1 MiB per MiB', perMiB <= 1 ? 'met' : 'MISSED']);
  return table;
}

function printTable(table, header) {
  const columns = ['#', 'Trial', 'Figure', 'Reference', 'Ratio', 'Target', 'Result'];
  const widths = columns.map((title, i) => Math.max(title.length, ...table.map((row) => row[i].length)));
  const line = (cells) => `| ${cells.map((cell, i) => cell.padEnd(widths[i])).join(' | ')} |`;
  const output = [
    ...header,
    '',
    line(columns),
    `|${widths.map((width) => '-'.repeat(width + 2)).join('|')}|`,
    ...table.map(line),
  ];
  const count = (result) => table.filter((row) => row[6] === result).length;
  const unmeasured = count('not measured');
  output.push('', `Targets met: ${count('met')} of ${count('met') + count('MISSED') + unmeasured}` +
    `${unmeasured ? ` (${unmeasured} not measured)` : ''}.`);
  process.stdout.write(`${output.join('\n')}\n`);
}

function sqliteVersion() {
  const result = spawnSync('pkg-config', ['--modversion', 'sqlite3'], { encoding: 'utf8' });
  return result.status === 0 ? result.stdout.trim() : '(version unknown)';
}

function header(figures) {
  const cpu = os.cpus()[0]?.model ?? 'unknown processor';
  const wine = spawnSync(process.env.HIVEKIT_BENCH_WINE ?? 'true', ['--version'], { encoding: 'utf8' });
  return [
    `hivekit benchmarks, ${new Date().toISOString()}`,
    `${os.cpus().length} x ${cpu}, Node.js ${process.versions.node}, SQLite ${sqliteVersion()}, large stores seeded by` +
      ` ${path.relative(root, hivekitCommand)} import` +
      `${process.env.HIVEKIT_BENCH_WINE ? `, ${wine.stdout.trim()}` : ''}`,
    `Figures are times per call. JavaScript: median over ${rounds} rounds (one process each) of mitata's median;` +
      ' native figures: median of 5 Google Benchmark repetitions (the Windows build: the same trials on a minimal runner).',
    'Ratio: this row\'s time divided by the reference\'s; below 1 is faster. Resident sizes: one process per' +
      ' function (V8\'s young generation pinned at 1 MiB), after 10^5 uncounted warm-up calls, then after 10^4' +
      ' and 10^6 counted calls (peak: the most ever resident).',
    `Wine on one CPU: the trials under Wine again, the program and its wineserver pinned with taskset -c ${process.env.HIVEKIT_BENCH_WINE_CPU ?? '(not run)'}` +
      ' (Wine is fastest so: spread by the scheduler, each request waits for a wake-up on another CPU);' +
      ' the rows marked Windows are the addon built for Windows, under node.exe of the same line in Wine,' +
      ' pinned so too (one round); every other row is the stand-in store.',
    'Scale: 4,096 pseudo-random places of one key of 100 values, or spread over every key of the store' +
      ' (100 values per key); the first call of a process opens the store.',
    embeddedHeader(figures.embedded),
  ];
}

const started = Date.now();
const figures = await measureAll();
printTable(rows(figures), header(figures));
progress(`done in ${((Date.now() - started) / 1000).toFixed(0)} s`);
