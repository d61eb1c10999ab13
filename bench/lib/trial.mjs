// What the trial groups of the addon share: the addon itself, and the timing
// and reporting of timing.mjs.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// The addon's eight functions, as the package exports them.
export const registry = require('../../lib/index.js');

export { expect, medianNs, report } from './timing.mjs';
