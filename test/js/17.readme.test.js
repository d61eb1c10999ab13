'use strict';
// The examples of the README and of docs/ run as written: each fenced block
// marked with the line <!-- test: run --> before it runs in a fresh process,
// from a project folder of its own that has this package installed
// (node_modules/hivekit, and the hivekit command in node_modules/.bin for npx),
// against a fresh store there, and must exit with status 0. JavaScript blocks
// run with node, sh blocks with bash -e -o pipefail. Their relative links must
// reach a file, and a heading where they name one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { installed } = require('../../lib/built');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const MARKER = '<!-- test: run -->';

// README.md and every page of docs/, by their paths from the root.
const DOCUMENTS = [
  'README.md',
  ...fs.readdirSync(path.join(ROOT, 'docs')).filter((name) => name.endsWith('.md')).sort()
    .map((name) => `docs/${name}`),
];

// Every marked block: its language, its first line's number and its text.
function markedBlocks(document, text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim() !== MARKER) continue;
    const fence = lines[i + 1]?.match(/^```(js|sh)\s*$/);
    assert.ok(fence, `${document}:${i + 1}: the marker is not followed by a \`\`\`js or \`\`\`sh block`);
    const end = lines.indexOf('```', i + 2);
    assert.ok(end > i, `${document}:${i + 2}: the block is not closed`);
    blocks.push({ document, language: fence[1], line: i + 3, source: lines.slice(i + 2, end).join('\n') });
  }
  return blocks;
}

// A folder as a user's project has it, with this package installed.
function project() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-readme-'));
  fs.mkdirSync(path.join(folder, 'node_modules', '.bin'), { recursive: true });
  fs.symlinkSync(ROOT, path.join(folder, 'node_modules', 'hivekit'), 'dir');
  fs.symlinkSync(path.join(ROOT, 'bin', 'hivekit.js'), path.join(folder, 'node_modules', '.bin', 'hivekit'));
  return folder;
}

const texts = new Map(DOCUMENTS.map((document) => [document, fs.readFileSync(path.join(ROOT, document), 'utf8')]));
const blocks = DOCUMENTS.flatMap((document) => markedBlocks(document, texts.get(document)));

test('the README marks examples to run', () => {
  assert.ok(blocks.some((block) => block.document === 'README.md'), `no block of README.md is marked ${MARKER}`);
});

// The anchors of a page's headings, as GitHub makes them: lower case, the
// punctuation dropped, spaces as hyphens.
function anchorsOf(text) {
  const headings = text.replace(/^```[\s\S]*?^```/gm, '').match(/^#{1,6} .*$/gm) ?? [];
  return new Set(headings.map((heading) => heading.replace(/^#+ /, '').toLowerCase()
    .replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-')));
}

// An installed package carries the README and docs/ but not every file they
// link to (CONTRIBUTING.md): the links are checked in the clone.
const LINKS_SKIP = installed && 'the package does not carry every file the README links to';

test('the relative links of the README and docs reach a file, and a heading where they name one', { skip: LINKS_SKIP }, () => {
  const broken = [];
  for (const [document, text] of texts) {
    const prose = text.replace(/^```[\s\S]*?^```/gm, '');
    for (const [, target] of prose.matchAll(/\]\(([^)\s]+)\)/g)) {
      if (/^[a-z]+:/.test(target)) continue;
      const [file, anchor] = target.split('#');
      const linked = file === '' ? path.join(ROOT, document) : path.join(ROOT, path.dirname(document), file);
      if (!fs.existsSync(linked)) {
        broken.push(`${document}: ${target}: no such file`);
      } else if (anchor !== undefined && !anchorsOf(fs.readFileSync(linked, 'utf8')).has(anchor)) {
        broken.push(`${document}: ${target}: no such heading`);
      }
    }
  }
  assert.deepEqual(broken, []);
});

for (const block of blocks) {
  test(`${block.document}:${block.line}: the ${block.language} block runs`, { skip: COMMAND_ONLY }, (t) => {
    const folder = project();
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const file = path.join(folder, block.language === 'js' ? 'example.js' : 'example.sh');
    fs.writeFileSync(file, `${block.source}\n`);
    const [program, args] = block.language === 'js'
      ? [process.execPath, [file]]
      : ['bash', ['-e', '-o', 'pipefail', file]];
    // npx finds the command in node_modules/.bin, with no registry to ask; the
    // block runs as a user's process would, not elevated.
    const env = {
      ...process.env,
      HIVEKIT_STORE: path.join(folder, 'registry.db'),
      PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`,
      npm_config_offline: 'true',
    };
    delete env.HIVEKIT_ELEVATED;
    // Bounded generously: each npx starts node and npm, seconds apiece under
    // emulation.
    const result = spawnSync(program, args, { cwd: folder, encoding: 'utf8', timeout: 300000, env });
    assert.equal(result.error, undefined);
    assert.equal(result.status, 0, `the block failed:\n${result.stdout}${result.stderr}`);
  });
}
