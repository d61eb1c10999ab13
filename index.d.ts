// Type declarations for hivekit. Every argument is converted the way the addon
// converts it (text by ECMAScript ToString, numbers by ToInt32), so any value is
// accepted; the declared types are the ones that make sense to pass.

/** A registry path: "HKEY_CURRENT_USER\\…", "HKEY_LOCAL_MACHINE\\…", "HKEY_CLASSES_ROOT\\…" or a bare subkey path. */
export type RegistryPath = string;

/**
 * Reads a REG_SZ, REG_MULTI_SZ or REG_EXPAND_SZ value (at most 4096 bytes). A bare
 * path is searched beneath HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT.
 * Returns the default (the text "undefined" when omitted) when no value is found.
 */
export function getString(path: RegistryPath | unknown, valueName: string | unknown, defaultText?: string | unknown): string;

/**
 * Lists the names and data of every value of a key beneath HKEY_CURRENT_USER.
 * Root prefixes are not recognised. Returns [names, data], index-aligned.
 */
export function getKeyValues(path: string | unknown): [string[], string[]];

/**
 * Reads a 4-byte REG_DWORD or REG_BINARY value as a signed 32-bit number. A bare
 * path is searched beneath HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE.
 */
export function getUInt32(path: RegistryPath | unknown, valueName: string | unknown, defaultValue?: number | unknown): number;

/** Stores a REG_DWORD (ToInt32 of value). Needs a root prefix; answers whether it was written. */
export function setUInt32(path: RegistryPath | unknown, valueName: string | unknown, value?: number | unknown): boolean;

/** Stores a REG_SZ. Needs a root prefix; answers whether it was written. */
export function setString(path: RegistryPath | unknown, valueName: string | unknown, data?: string | unknown): boolean;

/** The name, "_h" and a 32-bit hash of the name in decimal. Touches no key. */
export function getRegistryKeyName(name?: string | unknown): string;

/** Stores the UTF-8 bytes of a text and one zero byte as REG_BINARY. Needs a root prefix. */
export function setBinaryValue(path: RegistryPath | unknown, valueName: string | unknown, data?: string | unknown): boolean;

/** Deletes one value (never a key). True only when the value existed and was deleted. */
export function deleteKey(path: RegistryPath | unknown, valueName?: string | unknown): boolean;

declare const registry: {
  getString: typeof getString;
  getKeyValues: typeof getKeyValues;
  getUInt32: typeof getUInt32;
  setUInt32: typeof setUInt32;
  setString: typeof setString;
  getRegistryKeyName: typeof getRegistryKeyName;
  setBinaryValue: typeof setBinaryValue;
  deleteKey: typeof deleteKey;
};
export default registry;
