// The runner's side of bench/groups/embedded.mjs: hivekit and the embedded
// stores a user would pick instead, filled with the same tree, their trials in
// alternating rounds (one process each), then several writer processes on a
// new store against one; and the table's rows for them.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { median } from './native.mjs';
import { seedStoreWith } from './seed.mjs';
import { ratioText, timedRow } from './table.mjs';
import { treeRegSection } from './tree.mjs';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const peersFolder = path.join(root, 'bench', 'peers');

export const kLibraries = ['hivekit', 'node:sqlite', 'better-sqlite3', 'lmdb'];
const kPeers = kLibraries.slice(1);
// Several writers against one, on a store none of them has made yet.
const kWriterCounts = [1, 8];
const kWriterLibraries = ['hivekit', 'node:sqlite', 'better-sqlite3'];
const kWriterLeadMs = 1500;     // for every writer to start and open the store
const kWriterDurationMs = 2000;
const kNodeSqliteLine = 24;

// The Node.js that has node:sqlite without a flag (22.13 and later): this one,
// or the project's pinned Node.js 24 (scripts/node-lines), fetched once.
function nodeWithSqlite() {
  const [major, minor] = process.versions.node.split('.').map(Number);
  if (major > 22 || (major === 22 && minor >= 13)) return { node: process.execPath };
  try {
    const { version } = require('../../scripts/node-lines/lines.js').find(({ line }) => line === kNodeSqliteLine);
    const node = require('../../scripts/node-lines/packages.js').nodeForLinux(version);
    return { node, version };
  } catch (error) {
    return { error: `no Node.js with node:sqlite: ${error.message}` };
  }
}

// How each library is run: { node } or { error }.
function runners() {
  const sqliteNode = nodeWithSqlite();
  const installed = (name) => fs.existsSync(path.join(peersFolder, 'node_modules', name, 'package.json'));
  const runner = {};
  for (const library of kLibraries) {
    if (library === 'node:sqlite') runner[library] = sqliteNode;
    else if (library === 'hivekit' || installed(library)) runner[library] = { node: process.execPath };
    else runner[library] = { error: `${library} is not installed in bench/peers (npm run bench installs it)` };
  }
  return runner;
}

// The figures of every library, { libraries: { name: { trials, writers, error } },
// nodeSqlite }: trials holds each round's results, writers each writer count's
// rounds, each round the results of its processes. runGroup, runGroupAsync and
// freshStore are the runner's.
export async function measureEmbedded({ runGroup, runGroupAsync, freshStore, work, rounds, progress }) {
  const runner = runners();
  const stores = {};
  const figures = { libraries: {}, nodeSqlite: runner['node:sqlite'].version };
  for (const library of kLibraries) {
    const { error, node } = runner[library];
    figures.libraries[library] = { trials: [], writers: {} };
    if (error) {
      figures.libraries[library].error = error;
      continue;
    }
    const store = freshStore(`embedded-${library.replace(/\W/g, '-')}`);
    stores[library] = store;
    progress(`filling the ${library} store with 1,000,000 values`);
    const filled = library === 'hivekit'
      ? fill(() => seedStoreWith(treeRegSection, store, path.join(work, 'embedded-tree.reg')))
      : runGroup('embedded', [library, 'seed', store], store, `embedded-seed-${library}`, node);
    if (filled.error) figures.libraries[library].error = filled.error;
  }

  progress(`embedded stores, ${rounds} rounds`);
  for (let round = 0; round < rounds; round++) {
    for (const library of kLibraries) {
      const entry = figures.libraries[library];
      if (entry.error) continue;
      entry.trials.push(runGroup('embedded', [library, 'trials', stores[library]], stores[library],
        `embedded-${library}-${round}`, runner[library].node));
    }
  }

  progress(`writer processes, ${kWriterCounts.join(' and ')} at once, ${rounds} rounds`);
  for (let round = 0; round < rounds; round++) {
    for (const library of kWriterLibraries) {
      const entry = figures.libraries[library];
      if (entry.error) continue;
      for (const count of kWriterCounts) {
        const store = freshStore(`writers-${library.replace(/\W/g, '-')}-${count}`);
        const start = Date.now() + kWriterLeadMs;
        const runs = await Promise.all(Array.from({ length: count }, (_, index) =>
          runGroupAsync('embedded', [library, 'writer', store, index, start, kWriterDurationMs], store,
            `writer-${library}-${count}-${index}`, runner[library].node)));
        (entry.writers[count] ??= []).push(runs);
      }
    }
  }
  return figures;
}

function fill(seed) {
  try {
    seed();
    return {};
  } catch (error) {
    return { error: error.message };
  }
}

// ---- the rows

// The median over rounds of one trial: { ns } or { error }.
function trialFigure(entry, id) {
  if (entry.error) return { error: entry.error };
  const failed = entry.trials.find((run) => run.error);
  if (failed) return { error: failed.error };
  const values = entry.trials.map((run) => run[id]).filter((value) => value !== undefined);
  return values.length ? { ns: median(values) } : { error: 'no figure' };
}

// The writers' total rate per round (writes per second), its median, and how
// many of their opens of a new store failed.
function writerFigure(entry, count) {
  if (entry.error) return { error: entry.error };
  const rounds = entry.writers[count] ?? [];
  const failed = rounds.flat().find((run) => run.error);
  if (failed) return { error: failed.error };
  if (rounds.length === 0) return { error: 'no figure' };
  const rates = rounds.map((runs) => runs.reduce((sum, run) => sum + run.count, 0) / (kWriterDurationMs / 1000));
  const openFailures = rounds.flat().reduce((sum, run) => sum + run.openFailures, 0);
  const errors = [...new Set(rounds.flat().map((run) => run.lastError).filter(Boolean))];
  return { rate: median(rates), rates, opens: rounds.flat().length, openFailures, errors };
}

const perSecond = (rate) => `${Math.round(rate).toLocaleString('en-US')} /s`;

export function embeddedRows(figures) {
  const table = [];
  const of = (library) => figures.libraries[library];
  const within2 = { text: '<= 2x', met: (r) => r <= 2 };
  const trials = [
    ['committed 32-bit write (setUInt32)', 'write32'],
    ['read of one value again and again (getString, cached)', 'cachedRead'],
    ['read that misses the cache, keys 1 level deep (getString)', 'coldRead1', { lmdb: within2 }],
    ['read that misses the cache, keys 5 levels deep (getString)', 'coldRead5', { lmdb: within2 }],
    ['listing of a key of 10 values (getKeyValues)', 'list10'],
  ];
  for (const [name, id, targets] of trials) {
    const ours = trialFigure(of('hivekit'), id);
    for (const peer of kPeers) {
      table.push(timedRow('6', `${name}, hivekit`, ours, peer, trialFigure(of(peer), id), targets?.[peer]));
    }
  }

  for (const library of kWriterLibraries) {
    const one = writerFigure(of(library), 1);
    const eight = writerFigure(of(library), 8);
    const name = `8 writer processes on a new store, their total rate, ${library}`;
    const target = library === 'hivekit' ? '>= 0.9x' : '';
    if (one.error || eight.error) {
      table.push(['6', name, `not measured: ${one.error ?? eight.error}`, '1 writer', '', target,
        target ? 'not measured' : '']);
      continue;
    }
    const ratio = eight.rate / one.rate;
    table.push(['6', name, perSecond(eight.rate), `1 writer ${perSecond(one.rate)}`,
      `${ratioText(ratio)} the rate`, target, target ? (ratio >= 0.9 ? 'met' : 'MISSED') : '']);
  }
  for (const library of kWriterLibraries) {
    const eight = writerFigure(of(library), 8);
    const name = `opens that failed, 8 processes opening a new store at once, ${library}`;
    const target = library === 'hivekit' ? 'none' : '';
    if (eight.error) {
      table.push(['6', name, `not measured: ${eight.error}`, '', '', target, target ? 'not measured' : '']);
      continue;
    }
    const said = eight.errors.length ? ` ("${eight.errors.join('", "')}")` : '';
    table.push(['6', name, `${eight.openFailures} in ${eight.opens}${said}`, '', '', target,
      target ? (eight.openFailures === 0 ? 'met' : 'MISSED') : '']);
  }
  return table;
}

// The header's line for this section.
export function embeddedHeader(figures) {
  const version = (name) => {
    try {
      return require(path.join(peersFolder, 'node_modules', name, 'package.json')).version;
    } catch {
      return 'not installed';
    }
  };
  const sqliteNode = figures.nodeSqlite ? `Node.js ${figures.nodeSqlite}` : `Node.js ${process.versions.node}`;
  return `Embedded stores (6): node:sqlite (under ${sqliteNode}), better-sqlite3 ${version('better-sqlite3')}` +
    ` and lmdb ${version('lmdb')} (noSync), the SQLite ones in WAL mode with synchronous = NORMAL and` +
    ' one prepared upsert per write; each holds the same 1,000,000 values (10,000 keys 1 level and 10,000' +
    ' keys 5 levels below HKEY_CURRENT_USER, 50 each); the reads that miss the cache go through the 10,000' +
    ' keys of a depth in turn, each time round reading the next value of each, so that no value comes again' +
    ' within 500,000 reads;' +
    ` ratio: hivekit's time divided by the peer's. Writers: ${kWriterDurationMs / 1000} s of committed` +
    ' writes, each process its own value, opened together on a store none had made.';
}
