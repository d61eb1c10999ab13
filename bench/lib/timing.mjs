// The timing of one trial with mitata, and the hand-over of a group's figures
// to the runner: what every trial group shares, the addon aside (trial.mjs), so
// that a group may also run under a Node.js the addon was not built for.
import fs from 'node:fs';
import { measure } from 'mitata';

// Long enough for a stable median on a shared machine, short enough that a
// full run stays within minutes.
const kMinCpuTimeNs = 300e6;

// The median time of one call of fn, in nanoseconds: mitata runs batches of
// calls for at least kMinCpuTimeNs and at least 12 batches, and gives the
// median of the batches' per-call times. fn may be a generator in mitata's
// form for per-call arguments computed outside the timing.
export async function medianNs(fn) {
  const stats = await measure(fn, { min_cpu_time: kMinCpuTimeNs });
  return stats.p50;
}

// Calls check once before timing, so that a trial of a failing call reports
// the failure instead of timing it.
export function expect(what, condition) {
  if (!condition) throw new Error(`${what} did not give the expected result`);
}

// Writes the group's results where the runner asked for them.
export function report(results) {
  const out = process.env.HIVEKIT_BENCH_OUT;
  const text = `${JSON.stringify(results, null, 1)}\n`;
  if (out) fs.writeFileSync(out, text);
  else process.stdout.write(text);
}
