// `hivekit export` of one key of 100 values, a whole process each time, in a
// store of a given number of values (seeded by the runner): the store around the
// key should cost nothing.
import { spawnSync } from 'node:child_process';
import { expect, report } from '../lib/trial.mjs';
import { firstKeyPath, hivekitCommand } from '../lib/seed.mjs';
import { median } from '../lib/native.mjs';

const valueCount = Number(process.argv[2]);
const kWarmUps = 3;
const kTimed = 21;

function exportOnce() {
  const started = process.hrtime.bigint();
  const result = spawnSync(hivekitCommand, ['export', firstKeyPath]);
  const ns = Number(process.hrtime.bigint() - started);
  // UTF-16LE with its BOM: the key's header and its 100 values' lines.
  const text = result.status === 0 ? result.stdout.subarray(2).toString('utf16le') : '';
  expect('hivekit export of one key', text.includes(`[${firstKeyPath}]`) && text.includes('"n49"=dword:'));
  return ns;
}

for (let i = 0; i < kWarmUps; i++) exportOnce();
const times = Array.from({ length: kTimed }, exportOnce);
report({ [`exportOneKey${valueCount}`]: median(times) });
