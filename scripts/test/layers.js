#!/usr/bin/env node
'use strict';
// The include graph of src/: which folder may include which, checked. Each
// folder is a layer and includes only the folders below it (LAYERS); no file,
// module (a header and its sources, one name) or folder may reach itself
// through its includes. Exits 1 naming each include that runs back up and each
// cycle; with --figures it also prints the graph's size.
//
//   node scripts/test/layers.js [--figures] [ROOT]
const fs = require('fs');
const path = require('path');

// folder: the folders its files may include, besides its own. A folder not
// named here is refused, so that a new one is placed on purpose.
const STORE_BELOW = ['store/names', 'store/files', 'store/wal_index', 'store/sqlite', 'store/schema',
  'store/integrity'];
const LAYERS = {
  'common': [],
  'regfile': ['common'],
  'store/names': ['common'],
  'store/files': ['common'],
  'store/wal_index': ['common'],
  'store/sqlite': ['common', 'store/files', 'store/wal_index'],
  'store/schema': ['common', 'store/names', 'store/sqlite'],
  'store/integrity': ['common', 'store/names', 'store/schema', 'store/sqlite'],
  'store': ['common', 'regfile', ...STORE_BELOW],
  'platform': ['common'],
  'platform/windows': ['common', 'platform'],
  'platform/standin': ['common', 'platform', 'store', ...STORE_BELOW],
  'core': ['common', 'platform'],
  'addon': ['common', 'core', 'platform'],
  'tools': ['common', 'regfile', 'store', ...STORE_BELOW],
};
// Compiled only into the Windows addon's runtime, or run by hand: outside the layers.
const OUTSIDE = ['addon/windows-cross-shims/', 'store/names/gen/'];

function sourcesOf(src) {
  const files = new Map();
  (function walk(folder) {
    for (const entry of fs.readdirSync(path.join(src, folder), { withFileTypes: true })) {
      const relative = folder === '' ? entry.name : `${folder}/${entry.name}`;
      if (entry.isDirectory()) walk(relative);
      else if (/\.(cc|h|inc)$/.test(entry.name)) files.set(relative, fs.readFileSync(path.join(src, relative), 'utf8'));
    }
  })('');
  return files;
}

// Each file's includes of other files of src/, as include paths from src/ or from the file's folder.
function includesOf(files) {
  const edges = new Map();
  for (const [file, text] of files) {
    const targets = new Set();
    for (const [, name] of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
      const beside = path.posix.normalize(path.posix.join(path.posix.dirname(file), name));
      const target = [name, beside].find((candidate) => files.has(candidate));
      if (target !== undefined && target !== file) targets.add(target);
    }
    edges.set(file, targets);
  }
  return edges;
}

// The strongly connected parts of more than one node (Tarjan), each sorted.
function cycles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  function visit(node) {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const target of graph.get(node) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(node, Math.min(low.get(node), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(node, Math.min(low.get(node), index.get(target)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1) found.push(part.sort());
  }
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

// The graph of groups that keyOf puts the nodes in, with no group's edge to itself.
function grouped(edges, keyOf) {
  const graph = new Map();
  for (const [file, targets] of edges) {
    const from = keyOf(file);
    if (!graph.has(from)) graph.set(from, new Set());
    for (const target of targets) if (keyOf(target) !== from) graph.get(from).add(keyOf(target));
  }
  return graph;
}

function main() {
  const args = process.argv.slice(2);
  const figures = args.includes('--figures');
  const root = args.find((arg) => !arg.startsWith('--')) ?? path.join(__dirname, '..', '..');
  const all = sourcesOf(path.join(root, 'src'));
  const files = new Map([...all].filter(([file]) => !OUTSIDE.some((prefix) => file.startsWith(prefix))));
  const edges = includesOf(files);
  const folderOf = (file) => path.posix.dirname(file);
  const moduleOf = (file) => file.replace(/\.(cc|h)$/, '');

  const faults = [];
  let crossing = 0;
  for (const [file, targets] of edges) {
    const folder = folderOf(file);
    const allowed = LAYERS[folder];
    if (allowed === undefined) {
      faults.push(`${file}: its folder ${folder} has no place among the layers (scripts/test/layers.js)`);
      continue;
    }
    for (const target of targets) {
      const to = folderOf(target);
      if (to === folder) continue;
      ++crossing;
      if (!allowed.includes(to)) faults.push(`${file} includes ${target}: ${folder} may not include ${to}`);
    }
  }
  const fileCycles = cycles(edges);
  const moduleCycles = cycles(grouped(edges, moduleOf));
  const folderCycles = cycles(grouped(edges, folderOf));
  for (const part of fileCycles) faults.push(`files that include each other: ${part.join(', ')}`);
  for (const part of moduleCycles) faults.push(`modules that include each other: ${part.join(', ')}`);
  for (const part of folderCycles) faults.push(`folders that include each other: ${part.join(', ')}`);

  if (figures) {
    const folders = new Map();
    for (const file of files.keys()) folders.set(folderOf(file), (folders.get(folderOf(file)) ?? 0) + 1);
    const includeCount = [...edges.values()].reduce((sum, targets) => sum + targets.size, 0);
    console.log(`files ${files.size} (and ${all.size - files.size} outside the layers), folders ${folders.size}`);
    console.log(`include edges ${includeCount}, across folders ${crossing}`);
    console.log(`cycles: of files ${fileCycles.length}, of modules ${moduleCycles.length}, of folders ${folderCycles.length}`);
    for (const [folder, count] of [...folders].sort()) console.log(`  ${folder}: ${count} files`);
  }
  for (const fault of faults) console.error(`layers: ${fault}`);
  if (faults.length > 0) process.exit(1);
  console.log(`layers: ${files.size} files, every include runs down a layer, no cycle`);
}

main();
