// ES module entry: the same eight functions as the CommonJS entry.
import registry from './index.js';

export const {
  getString,
  getKeyValues,
  getUInt32,
  setUInt32,
  setString,
  getRegistryKeyName,
  setBinaryValue,
  deleteKey,
} = registry;

export default registry;
