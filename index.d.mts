// Type declarations for the ES module entry: the exports object as default
// export and its eight functions as named exports, typed in index.d.ts.
import hivekit from './index.js';

export default hivekit;
export type { RegistryPath } from './index.js';
export {
  getString,
  getKeyValues,
  getUInt32,
  setUInt32,
  setString,
  getRegistryKeyName,
  setBinaryValue,
  deleteKey,
} from './index.js';
