// Reading the JSON report of the native trials (Google Benchmark's format, which
// the minimal runner of the Windows build prints too).
import fs from 'node:fs';

const kNsPerUnit = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// { trialName: { ns } | { error } } from the report at file: the median of the
// repetitions' wall-clock time per iteration. A missing file with a .skipped
// file beside it gives { skipped: reason }.
export function readNativeReport(file) {
  const skipped = file.replace(/\.json$/, '.skipped');
  if (fs.existsSync(skipped)) return { skipped: fs.readFileSync(skipped, 'utf8').trim() };
  if (!fs.existsSync(file)) return { skipped: `no report at ${file}` };
  let report;
  try {
    report = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    return { skipped: `unreadable report ${file}: ${error.message}` };
  }
  const times = new Map();
  const trials = {};
  for (const entry of report.benchmarks ?? []) {
    if (entry.run_type && entry.run_type !== 'iteration') continue;
    const name = entry.run_name ?? entry.name;
    if (entry.error_occurred) {
      trials[name] = { error: entry.error_message || 'failed' };
      continue;
    }
    if (!times.has(name)) times.set(name, []);
    times.get(name).push(entry.real_time * (kNsPerUnit[entry.time_unit] ?? 1));
  }
  for (const [name, values] of times) {
    if (!trials[name]) trials[name] = { ns: median(values), rounds: values.length };
  }
  return { trials };
}

export { median };
