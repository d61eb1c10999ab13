'use strict';
// How many compilations a build runs at once: npm_config_jobs (npm's --jobs, a
// number or "max") where it is set, otherwise one per core of the machine.
const os = require('node:os');

function buildJobs(env = process.env) {
  const cores = os.availableParallelism();
  const asked = env.npm_config_jobs;
  if (asked === undefined || asked === '' || asked === 'max') return cores;
  const jobs = Number(asked);
  return Number.isInteger(jobs) && jobs > 0 ? jobs : cores;
}

// Runs the async tasks, at most `jobs` at a time; rejects with the first failure.
async function pool(tasks, jobs) {
  const queue = [...tasks];
  await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length > 0) await queue.shift()();
  }));
}

module.exports = { buildJobs, pool };
