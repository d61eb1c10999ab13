'use strict';
// The README's examples run as written: each fenced block marked with the line
// <!-- test: run --> before it runs in a fresh process, from a project folder
// of its own that has this package installed (node_modules/hivekit, and the
// hivekit command in node_modules/.bin for npx), against a fresh store there,
// and must exit with status 0. JavaScript blocks run with node, sh blocks with
// bash -e -o pipefail.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const README = path.join(ROOT, 'README.md');
const MARKER = '<!-- test: run -->';

// Every marked block: its language, its first line's number and its text.
function markedBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim() !== MARKER) continue;
    const fence = lines[i + 1]?.match(/^```(js|sh)\s*$/);
    assert.ok(fence, `README.md:${i + 1}: the marker is not followed by a \`\`\`js or \`\`\`sh block`);
    const end = lines.indexOf('```', i + 2);
    assert.ok(end > i, `README.md:${i + 2}: the block is not closed`);
    blocks.push({ language: fence[1], line: i + 3, source: lines.slice(i + 2, end).join('\n') });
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

const blocks = markedBlocks(fs.readFileSync(README, 'utf8'));

test('the README marks examples to run', () => {
  assert.ok(blocks.length > 0, `no block of README.md is marked ${MARKER}`);
});

for (const block of blocks) {
  test(`README.md:${block.line}: the ${block.language} block runs`, { skip: COMMAND_ONLY }, (t) => {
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
    const result = spawnSync(program, args, { cwd: folder, encoding: 'utf8', timeout: 120000, env });
    assert.equal(result.error, undefined);
    assert.equal(result.status, 0, `the block failed:\n${result.stdout}${result.stderr}`);
  });
}
